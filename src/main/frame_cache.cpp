#include "main/frame_cache.hpp"

#include <imgui_impl_opengl3.h>
#include <utility>

#include "main/frame_reuse.hpp"
#include "main/gl.hpp"

namespace vhm {

namespace {

void draw_direct(ImDrawData& draw_data, int width, int height) {
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(&draw_data);
}

} // namespace

FrameCache FrameCache::load() { return FrameCache(gl_framebuffers()); }

FrameCache::FrameCache(FrameCache&& other) noexcept
    : gl_(std::exchange(other.gl_, nullptr)), framebuffer_(std::exchange(other.framebuffer_, 0)),
      texture_(std::exchange(other.texture_, 0)), width_(other.width_), height_(other.height_),
      kept_(std::exchange(other.kept_, false)), kept_frame_(other.kept_frame_),
      last_full_(other.last_full_) {}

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
  texture_ = make_texture(width, height, nullptr);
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

void FrameCache::draw(ImDrawData& draw_data, std::span<const ImTextureID> picture_textures,
                      bool input) {
  const int width = static_cast<int>(draw_data.DisplaySize.x * draw_data.FramebufferScale.x);
  const int height = static_cast<int>(draw_data.DisplaySize.y * draw_data.FramebufferScale.y);
  if (gl_ == nullptr || width <= 0 || height <= 0) return draw_direct(draw_data, width, height);
  const DrawDigest digest = digest_draw_data(draw_data, picture_textures);
  const Shown shown{.digest = digest.value, .atlas = atlas_mark(*ImGui::GetIO().Fonts)};
  const bool size_changed = width != width_ || height != height_;
  const FrameKind kind = choose_frame_kind({
      .frame_kept = kept_,
      .input = input,
      .size_changed = size_changed,
      .atlas_changed = shown.atlas != kept_frame_.atlas,
      .picture_covered = digest.picture_covered,
      .digest = shown.digest,
      .kept_digest = kept_frame_.digest,
  });
  if (kind == FrameKind::Full) {
    // Only a frame that shows again what the one before it showed is worth keeping; one
    // that differs goes straight onto the window. So the first frame after start makes
    // no framebuffer object and compiles nothing for the copy.
    const bool seen_before = !input && !digest.picture_covered && shown == last_full_;
    last_full_ = shown;
    if (!seen_before || (size_changed && !make_target(width, height)))
      return draw_direct(draw_data, width, height);
    gl_->bind_framebuffer(GL_FRAMEBUFFER, framebuffer_);
    draw_direct(draw_data, width, height);
    gl_->bind_framebuffer(GL_FRAMEBUFFER, 0);
    kept_ = true;
    kept_frame_ = shown;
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
