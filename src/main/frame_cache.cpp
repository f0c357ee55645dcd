#include "main/frame_cache.hpp"

#include <SDL.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_opengl3_loader.h>
#include <utility>

#include "main/frame_reuse.hpp"

// The toolkit's OpenGL loader holds only what its renderer uses; framebuffer objects
// (OpenGL 3.0) are loaded here.
#ifndef GL_FRAMEBUFFER
#define GL_FRAMEBUFFER 0x8D40
#endif
#ifndef GL_READ_FRAMEBUFFER
#define GL_READ_FRAMEBUFFER 0x8CA8
#define GL_DRAW_FRAMEBUFFER 0x8CA9
#endif
#ifndef GL_COLOR_ATTACHMENT0
#define GL_COLOR_ATTACHMENT0 0x8CE0
#endif
#ifndef GL_FRAMEBUFFER_COMPLETE
#define GL_FRAMEBUFFER_COMPLETE 0x8CD5
#endif
#ifndef GL_RGBA8
#define GL_RGBA8 0x8058
#endif
#ifndef GL_NEAREST
#define GL_NEAREST 0x2600
#endif

namespace vhm {

struct FrameCache::Functions {
  void(APIENTRY* gen_framebuffers)(GLsizei, GLuint*) = nullptr;
  void(APIENTRY* delete_framebuffers)(GLsizei, const GLuint*) = nullptr;
  void(APIENTRY* bind_framebuffer)(GLenum, GLuint) = nullptr;
  void(APIENTRY* framebuffer_texture_2d)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
  GLenum(APIENTRY* check_framebuffer_status)(GLenum) = nullptr;
  void(APIENTRY* blit_framebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint,
                                   GLbitfield, GLenum) = nullptr;
};

namespace {

template <typename F>
bool load_function(F& function, const char* name) {
  function = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
  return function != nullptr;
}

} // namespace

FrameCache FrameCache::load() {
  // One context for the program's life: the functions stay valid as long as it.
  static Functions functions;
  static const bool loaded =
      load_function(functions.gen_framebuffers, "glGenFramebuffers") &&
      load_function(functions.delete_framebuffers, "glDeleteFramebuffers") &&
      load_function(functions.bind_framebuffer, "glBindFramebuffer") &&
      load_function(functions.framebuffer_texture_2d, "glFramebufferTexture2D") &&
      load_function(functions.check_framebuffer_status, "glCheckFramebufferStatus") &&
      load_function(functions.blit_framebuffer, "glBlitFramebuffer");
  return FrameCache(loaded ? &functions : nullptr);
}

FrameCache::FrameCache(FrameCache&& other) noexcept
    : gl_(std::exchange(other.gl_, nullptr)), framebuffer_(std::exchange(other.framebuffer_, 0)),
      texture_(std::exchange(other.texture_, 0)), width_(other.width_), height_(other.height_),
      kept_(std::exchange(other.kept_, false)), kept_digest_(other.kept_digest_),
      kept_atlas_(other.kept_atlas_), shown_digest_(other.shown_digest_),
      shown_atlas_(other.shown_atlas_) {}

FrameCache::~FrameCache() { release_target(); }

void FrameCache::release_target() {
  if (framebuffer_ != 0) gl_->delete_framebuffers(1, &framebuffer_);
  if (texture_ != 0) glDeleteTextures(1, &texture_);
  framebuffer_ = 0;
  texture_ = 0;
  width_ = 0;
  height_ = 0;
  kept_ = false;
}

bool FrameCache::make_target(int width, int height) {
  release_target();
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_->gen_framebuffers(1, &framebuffer_);
  gl_->bind_framebuffer(GL_FRAMEBUFFER, framebuffer_);
  gl_->framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  const bool complete = gl_->check_framebuffer_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  gl_->bind_framebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) {
    // This driver cannot draw into a texture: every frame is drawn in full from now on.
    release_target();
    gl_ = nullptr;
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

void FrameCache::draw_direct(ImDrawData& draw_data, int width, int height) {
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(&draw_data);
}

void FrameCache::draw(ImDrawData& draw_data, std::span<const ImTextureID> picture_textures,
                      bool input) {
  const int width = static_cast<int>(draw_data.DisplaySize.x * draw_data.FramebufferScale.x);
  const int height = static_cast<int>(draw_data.DisplaySize.y * draw_data.FramebufferScale.y);
  if (gl_ == nullptr || width <= 0 || height <= 0) {
    draw_direct(draw_data, width, height);
    return;
  }
  const DrawDigest digest = digest_draw_data(draw_data, picture_textures);
  const std::uint64_t atlas = atlas_mark(*ImGui::GetIO().Fonts);
  const FrameKind kind = choose_frame_kind({
      .frame_kept = kept_,
      .input = input,
      .size_changed = width != width_ || height != height_,
      .atlas_changed = atlas != kept_atlas_,
      .picture_covered = digest.picture_covered,
      .digest = digest.value,
      .kept_digest = kept_digest_,
  });
  if (kind == FrameKind::Full) {
    // Only a frame that shows again what the one before it showed is worth keeping; one
    // that differs goes straight onto the window. So the first frame after start makes
    // no framebuffer object and compiles nothing for the copy.
    const bool seen_before =
        !input && !digest.picture_covered && digest.value == shown_digest_ && atlas == shown_atlas_;
    shown_digest_ = digest.value;
    shown_atlas_ = atlas;
    if (!seen_before) {
      draw_direct(draw_data, width, height);
      return;
    }
    if ((width != width_ || height != height_) && !make_target(width, height)) {
      draw_direct(draw_data, width, height);
      return;
    }
    gl_->bind_framebuffer(GL_FRAMEBUFFER, framebuffer_);
    draw_direct(draw_data, width, height);
    gl_->bind_framebuffer(GL_FRAMEBUFFER, 0);
    kept_ = true;
    kept_digest_ = digest.value;
    kept_atlas_ = atlas;
  }
  // The kept frame onto the window. The copy is clipped by the scissor test, which must be
  // off for it to cover the whole window.
  glDisable(GL_SCISSOR_TEST);
  gl_->bind_framebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  gl_->bind_framebuffer(GL_DRAW_FRAMEBUFFER, 0);
  gl_->blit_framebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  gl_->bind_framebuffer(GL_FRAMEBUFFER, 0);
  if (kind == FrameKind::Full) return;
  keep_picture_only(draw_data, picture_textures);
  ImGui_ImplOpenGL3_RenderDrawData(&draw_data);
}

} // namespace vhm
