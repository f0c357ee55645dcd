// Preloaded by window_test.sh: refuses to open "libGL.so.1" by that name, while the
// library itself stays reachable by its full path. The window's SDL is told the full path
// (SDL_OPENGL_LIBRARY) and gets its OpenGL context; the toolkit's own OpenGL loader, which
// asks by name, is refused, as on a system without a usable OpenGL library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

void* dlopen(const char* file, int mode) {
  static void* (*real_dlopen)(const char*, int);
  if (real_dlopen == NULL) real_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  if (file != NULL && strcmp(file, "libGL.so.1") == 0) return NULL;
  return real_dlopen(file, mode);
}
