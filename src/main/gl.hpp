#pragma once
// OpenGL as the window uses it: the toolkit's loader, which finds at run time the
// functions its renderer calls, the window's textures, and the frame cache, which draws
// the toolkit's frames through an offscreen copy of the last full frame, so that a frame
// in which only the Hall picture changed costs a copy of that image and the picture.

#include <cstdint>
#include <imgui.h>
#include <imgui_impl_opengl3_loader.h>
#include <span>

// The loader's header names only the constants of the toolkit's renderer.
#define GL_NEAREST 0x2600
#define GL_TEXTURE_WRAP_S 0x2802
#define GL_TEXTURE_WRAP_T 0x2803
#define GL_CLAMP_TO_EDGE 0x812F
#define GL_UNPACK_ALIGNMENT 0x0CF5
#define GL_RGBA8 0x8058

namespace vhm {

// A texture of width x height RGBA pixels (left undefined when rgba is null), sampled
// nearest and clamped to its edges.
[[nodiscard]] GLuint make_texture(int width, int height, const void* rgba);

// Samples the texture with filter (GL_NEAREST or GL_LINEAR) both ways.
void set_texture_filter(GLuint texture, GLint filter);

struct GlFramebuffers;

class FrameCache {
public:
  // The framebuffer-object functions of the current OpenGL context. Without them every
  // frame is drawn in full.
  [[nodiscard]] static FrameCache load();
  FrameCache(const FrameCache&) = delete;
  FrameCache& operator=(const FrameCache&) = delete;
  ~FrameCache();

  // Draws draw_data onto the window's framebuffer, from the kept frame when nothing but
  // the commands with picture_textures changed since it (see choose_frame_kind); input
  // says that input or a window event came since the last frame. May clear the other
  // commands of draw_data.
  void draw(ImDrawData& draw_data, std::span<const ImTextureID> picture_textures, bool input);

private:
  // What a frame showed: the digest of its commands and the mark of the font atlas.
  struct Shown {
    std::uint64_t digest = 0;
    std::uint64_t atlas = 0;
    bool operator==(const Shown&) const = default;
  };

  explicit FrameCache(const GlFramebuffers* gl) : gl_(gl) {}
  // Makes the kept texture and its framebuffer object at width x height; false (and the
  // cache given up) when the framebuffer object cannot be made.
  bool make_target(int width, int height);
  void release_target();
  void draw_kept(const ImDrawData& draw_data) const;

  const GlFramebuffers* gl_ = nullptr; // null: no framebuffer objects, every frame in full
  unsigned framebuffer_ = 0;
  unsigned texture_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool kept_ = false;
  Shown kept_frame_;
  Shown last_full_; // the last full frame drawn
};

} // namespace vhm
