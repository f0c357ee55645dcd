#pragma once
// OpenGL as the window uses it, through the toolkit's loader: textures and the frame cache.

#include <cstdint>
#include <imgui.h>
#include <imgui_impl_opengl3_loader.h>
#include <span>
#include <string>

#include "look/pixel_art.hpp"

namespace vhm {

// A texture of width x height RGBA pixels (left undefined when rgba is null), sampled
// nearest and clamped to its edges.
[[nodiscard]] GLuint make_texture(int width, int height, const void* rgba);

// The OpenGL driver of the current context, as it names itself; empty where it gives nothing.
struct GlDriver {
  std::string renderer; // GL_RENDERER: "llvmpipe (LLVM 15.0.6, 256 bits)"
  std::string version;  // GL_VERSION: "4.5 (Compatibility Profile) Mesa 22.3.6"
};
[[nodiscard]] GlDriver gl_driver();

// The renderer callbacks that switch the font atlas between nearest and smooth sampling.
[[nodiscard]] AtlasSampling atlas_sampling_callbacks();

// Draws the toolkit's frames through an offscreen copy of the last full frame, so that a
// frame in which only the Hall picture changed costs a copy of that image and the picture.
class FrameCache {
public:
  // With the framebuffer-object functions of the current OpenGL context; without them
  // every frame is drawn in full.
  FrameCache();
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

  // Makes the kept texture and its framebuffer object at width x height; false (and the
  // cache given up) when the framebuffer object cannot be made.
  bool make_target(int width, int height);
  void release_target();
  void draw_kept(const ImDrawData& draw_data) const;

  bool usable_ = false; // framebuffer objects work; else every frame is drawn in full
  unsigned framebuffer_ = 0;
  unsigned texture_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool kept_ = false;
  Shown kept_frame_;
  Shown last_full_; // the last full frame drawn
};

} // namespace vhm
