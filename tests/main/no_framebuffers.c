// Preloaded by idle_frames_check.py: an OpenGL without framebuffer objects. SDL and the
// toolkit's loader find OpenGL functions through glXGetProcAddressARB, which they look up
// with dlsym; the shim stands in for dlsym and hands out a glXGetProcAddressARB that finds
// no glGenFramebuffers. When it has refused one, it creates the file named by
// VHM_REFUSED_MARK, so that the test knows the refusal took effect.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

// The sanitizers' run-time looks its functions up with dlsym before it has set up its own
// strcmp, so names are compared without the C library.
static int same_name(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

static void* (*real_get_proc)(const unsigned char*);

static void* refusing_get_proc(const unsigned char* name) {
  if (same_name((const char*)name, "glGenFramebuffers")) {
    const char* mark = getenv("VHM_REFUSED_MARK");
    if (mark != NULL) close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    return NULL;
  }
  return real_get_proc(name);
}

void* dlsym(void* handle, const char* name) {
  static void* (*real_dlsym)(void*, const char*) = NULL;
  if (real_dlsym == NULL) {
    real_dlsym = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (real_dlsym == NULL)
      real_dlsym = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
  }
  // Every other look-up is a tail call, so that dlsym still sees its real caller.
  if (!same_name(name, "glXGetProcAddressARB") && !same_name(name, "glXGetProcAddress"))
    return real_dlsym(handle, name);
  void* symbol = real_dlsym(handle, name);
  if (symbol == NULL) return NULL;
  real_get_proc = (void* (*)(const unsigned char*))symbol;
  return (void*)refusing_get_proc;
}
