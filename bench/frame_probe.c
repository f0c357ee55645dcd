// Preloaded into a window program by bench/run: notes the monotonic time of every frame
// the program presents, without changing the program. SDL is linked into the program and
// finds the buffer swap of the system's GL library with dlsym (eglSwapBuffers) or through
// glXGetProcAddressARB found with dlsym (glXSwapBuffers), so the probe stands in for dlsym
// and hands out a swap that notes the time.
//   VHM_PROBE_FIRST  file that gets the time of the first frame, in nanoseconds, at once
//   VHM_PROBE_SWAPS  file that gets the time of every frame, one a line, when the
//                    program exits
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

enum { MAX_SWAPS = 1 << 20 };
static uint64_t swaps[MAX_SWAPS];
static size_t swap_count;

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static void write_line_file(const char* path, uint64_t value) {
  char line[32];
  const int length = snprintf(line, sizeof line, "%llu\n", (unsigned long long)value);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, line, (size_t)length);
  close(fd);
}

static void note_frame(void) {
  const uint64_t at = now_ns();
  if (swap_count == 0) {
    const char* first = getenv("VHM_PROBE_FIRST");
    if (first != NULL) write_line_file(first, at);
  }
  if (swap_count < MAX_SWAPS) swaps[swap_count++] = at;
}

// The sanitizers' run-time looks its functions up with dlsym before it has set up its own
// strcmp, so the probe compares names without the C library.
static int same_name(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

static void (*real_glx_swap)(void*, unsigned long);
static unsigned (*real_egl_swap)(void*, void*);

static void probe_glx_swap(void* display, unsigned long drawable) {
  real_glx_swap(display, drawable);
  note_frame();
}

static unsigned probe_egl_swap(void* display, void* surface) {
  const unsigned result = real_egl_swap(display, surface);
  note_frame();
  return result;
}

static void* (*real_glx_get_proc)(const unsigned char*);

static void* probe_glx_get_proc(const unsigned char* name) {
  void* symbol = real_glx_get_proc(name);
  if (symbol != NULL && same_name((const char*)name, "glXSwapBuffers")) {
    real_glx_swap = (void (*)(void*, unsigned long))symbol;
    return (void*)probe_glx_swap;
  }
  return symbol;
}

static int is_swap_lookup(const char* name) {
  return same_name(name, "glXGetProcAddressARB") || same_name(name, "glXGetProcAddress") ||
         same_name(name, "eglSwapBuffers");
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
  if (!is_swap_lookup(name)) return real_dlsym(handle, name);
  void* symbol = real_dlsym(handle, name);
  if (symbol == NULL) return NULL;
  if (same_name(name, "eglSwapBuffers")) {
    real_egl_swap = (unsigned (*)(void*, void*))symbol;
    return (void*)probe_egl_swap;
  }
  real_glx_get_proc = (void* (*)(const unsigned char*))symbol;
  return (void*)probe_glx_get_proc;
}

__attribute__((destructor)) static void write_swaps(void) {
  const char* path = getenv("VHM_PROBE_SWAPS");
  if (path == NULL) return;
  FILE* out = fopen(path, "w");
  if (out == NULL) return;
  for (size_t i = 0; i < swap_count; ++i) fprintf(out, "%llu\n", (unsigned long long)swaps[i]);
  fclose(out);
}
