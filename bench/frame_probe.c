// Preloaded into a window program by bench/run: notes the monotonic time of every frame
// the program presents, without changing the program. SDL is linked into the program and
// finds the buffer swap of the system's GL library with dlsym (eglSwapBuffers) or through
// glXGetProcAddressARB (glXSwapBuffers), and the probe hands out a swap that notes the time.
//   VHM_PROBE_FIRST  file that gets the time of the first frame, in nanoseconds, at once
//   VHM_PROBE_SWAPS  file that gets the time of every frame, one a line, when the
//                    program exits
//   VHM_PROBE_COUNT  file that holds the number of frames presented so far, rewritten at
//                    every frame: a test that gave input waits for frames after it. The
//                    count is the drawing process's alone: from its first frame on, the
//                    variable and LD_PRELOAD are out of the environment its children get.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "../tests/support/gl_lookup_shim.h"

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

// The count file, opened at the first frame; -1 when none is asked for.
static int count_fd = -1;
static uint64_t frames_presented;

static void note_count(void) {
  if (frames_presented++ == 0) {
    // Only the process that draws counts: the programs that started it (a shell, a
    // chroot) had the probe too but drew nothing, and the ones it starts from now on do
    // not get it.
    const char* path = getenv("VHM_PROBE_COUNT");
    if (path != NULL) {
      count_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      unsetenv("VHM_PROBE_COUNT");
      unsetenv("LD_PRELOAD");
    }
  }
  if (count_fd < 0) return;
  // A line of fixed width rewritten in place: a reader never sees a shorter number.
  char line[32];
  const int length = snprintf(line, sizeof line, "%20llu\n", (unsigned long long)frames_presented);
  (void)!pwrite(count_fd, line, (size_t)length, 0);
}

static void note_frame(void) {
  const uint64_t at = now_ns();
  if (swap_count == 0) {
    const char* first = getenv("VHM_PROBE_FIRST");
    if (first != NULL) write_line_file(first, at);
  }
  if (swap_count < MAX_SWAPS) swaps[swap_count++] = at;
  note_count();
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

static int hooked(const char* name) { return same_name(name, "eglSwapBuffers"); }

static void* stand_in(const char* name, void* real) {
  if (real == NULL) return NULL;
  if (same_name(name, "eglSwapBuffers")) {
    real_egl_swap = (unsigned (*)(void*, void*))real;
    return (void*)probe_egl_swap;
  }
  if (same_name(name, "glXSwapBuffers")) {
    real_glx_swap = (void (*)(void*, unsigned long))real;
    return (void*)probe_glx_swap;
  }
  return real;
}

__attribute__((destructor)) static void write_swaps(void) {
  const char* path = getenv("VHM_PROBE_SWAPS");
  if (path == NULL) return;
  FILE* out = fopen(path, "w");
  if (out == NULL) return;
  for (size_t i = 0; i < swap_count; ++i) fprintf(out, "%llu\n", (unsigned long long)swaps[i]);
  fclose(out);
}
