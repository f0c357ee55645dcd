#include "main/gl.hpp"

#include <SDL.h>

namespace vhm {

namespace {

template <typename F>
bool load_function(F& function, const char* name) {
  function = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
  return function != nullptr;
}

} // namespace

GLuint make_texture(int width, int height, const void* rgba) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

void set_texture_filter(GLuint texture, GLint filter) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

const GlFramebuffers* gl_framebuffers() {
  static GlFramebuffers functions;
  static const bool loaded =
      load_function(functions.gen_framebuffers, "glGenFramebuffers") &&
      load_function(functions.delete_framebuffers, "glDeleteFramebuffers") &&
      load_function(functions.bind_framebuffer, "glBindFramebuffer") &&
      load_function(functions.framebuffer_texture_2d, "glFramebufferTexture2D") &&
      load_function(functions.check_framebuffer_status, "glCheckFramebufferStatus") &&
      load_function(functions.blit_framebuffer, "glBlitFramebuffer");
  return loaded ? &functions : nullptr;
}

} // namespace vhm
