// For libraries preloaded into a window program to stand in for some of its OpenGL. SDL and
// the toolkit's loader find OpenGL's functions with dlsym, or through glXGetProcAddressARB
// found with dlsym, so the shim stands in for dlsym. The including file defines _GNU_SOURCE
// before any include, and these two:
//   static int hooked(const char* name);
//     true for a name that dlsym itself is to hand out a stand-in for;
//   static void* stand_in(const char* name, void* real);
//     what to hand out instead of real (null when the library has none) for such a name
//     and for every function found through glXGetProcAddress.
#include <dlfcn.h>
#include <stddef.h>

// The sanitizers' run-time looks its functions up with dlsym before it has set up its own
// strcmp, so names are compared without the C library.
static int same_name(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

static int hooked(const char* name);
static void* stand_in(const char* name, void* real);

static void* (*real_get_proc)(const unsigned char*);

static void* get_proc(const unsigned char* name) {
  return stand_in((const char*)name, real_get_proc(name));
}

static int is_get_proc(const char* name) {
  return same_name(name, "glXGetProcAddressARB") || same_name(name, "glXGetProcAddress");
}

void* dlsym(void* handle, const char* name) {
  static void* (*real_dlsym)(void*, const char*) = NULL;
  if (real_dlsym == NULL) {
    real_dlsym = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (real_dlsym == NULL)
      real_dlsym = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
  }
  // Every other look-up is a tail call, so that dlsym still sees its real caller: a
  // look-up with RTLD_NEXT (as the sanitizers' run-time makes) depends on who asks.
  if (!is_get_proc(name) && !hooked(name)) return real_dlsym(handle, name);
  void* symbol = real_dlsym(handle, name);
  if (symbol == NULL) return NULL;
  if (!is_get_proc(name)) return stand_in(name, symbol);
  real_get_proc = (void* (*)(const unsigned char*))symbol;
  return (void*)get_proc;
}
