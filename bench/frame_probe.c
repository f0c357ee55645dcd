// Preloaded into a window program by bench/run: notes the monotonic time of every frame
// the program presents (each SDL_GL_SwapWindow), without changing the program.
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

void SDL_GL_SwapWindow(void* window) {
  static void (*real)(void*) = NULL;
  if (real == NULL) real = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  real(window);
  const uint64_t at = now_ns();
  if (swap_count == 0) {
    const char* first = getenv("VHM_PROBE_FIRST");
    if (first != NULL) write_line_file(first, at);
  }
  if (swap_count < MAX_SWAPS) swaps[swap_count++] = at;
}

__attribute__((destructor)) static void write_swaps(void) {
  const char* path = getenv("VHM_PROBE_SWAPS");
  if (path == NULL) return;
  FILE* out = fopen(path, "w");
  if (out == NULL) return;
  for (size_t i = 0; i < swap_count; ++i) fprintf(out, "%llu\n", (unsigned long long)swaps[i]);
  fclose(out);
}
