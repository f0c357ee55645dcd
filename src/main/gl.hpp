#pragma once
// OpenGL as the window uses it: the toolkit's loader, which finds at run time the
// functions its renderer calls, and what the window needs beyond those.

#include <imgui_impl_opengl3_loader.h>

// The loader's header names only the constants of the toolkit's renderer.
#define GL_NEAREST 0x2600
#define GL_TEXTURE_WRAP_S 0x2802
#define GL_TEXTURE_WRAP_T 0x2803
#define GL_CLAMP_TO_EDGE 0x812F
#define GL_UNPACK_ALIGNMENT 0x0CF5
#define GL_RGBA8 0x8058
#define GL_FRAMEBUFFER 0x8D40
#define GL_READ_FRAMEBUFFER 0x8CA8
#define GL_DRAW_FRAMEBUFFER 0x8CA9
#define GL_COLOR_ATTACHMENT0 0x8CE0
#define GL_FRAMEBUFFER_COMPLETE 0x8CD5

namespace vhm {

// A texture of width x height RGBA pixels (left undefined when rgba is null), sampled
// nearest and clamped to its edges.
[[nodiscard]] GLuint make_texture(int width, int height, const void* rgba);

// Samples the texture with filter (GL_NEAREST or GL_LINEAR) both ways.
void set_texture_filter(GLuint texture, GLint filter);

// Framebuffer objects (OpenGL 3.0), which the loader does not load.
struct GlFramebuffers {
  void(APIENTRY* gen_framebuffers)(GLsizei, GLuint*) = nullptr;
  void(APIENTRY* delete_framebuffers)(GLsizei, const GLuint*) = nullptr;
  void(APIENTRY* bind_framebuffer)(GLenum, GLuint) = nullptr;
  void(APIENTRY* framebuffer_texture_2d)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
  GLenum(APIENTRY* check_framebuffer_status)(GLenum) = nullptr;
  void(APIENTRY* blit_framebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint,
                                   GLbitfield, GLenum) = nullptr;
};

// The framebuffer functions of the current context, found on the first call; null when its
// OpenGL lacks any of them. The program makes one context for its life, so they stay valid.
[[nodiscard]] const GlFramebuffers* gl_framebuffers();

} // namespace vhm
