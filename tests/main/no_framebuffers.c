// Preloaded by idle_frames_check.py: an OpenGL without framebuffer objects, whose
// glXGetProcAddressARB finds no glGenFramebuffers. When it has refused one, it creates the
// file named by VHM_REFUSED_MARK, so that the test knows the refusal took effect.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "../support/gl_lookup_shim.h"

static int hooked(const char* name) {
  (void)name;
  return 0;
}

static void* stand_in(const char* name, void* real) {
  if (!same_name(name, "glGenFramebuffers")) return real;
  const char* mark = getenv("VHM_REFUSED_MARK");
  if (mark != NULL) close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  return NULL;
}
