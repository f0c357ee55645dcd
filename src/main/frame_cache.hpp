#pragma once
// Draws the toolkit's frames through an offscreen copy of the last full frame, so that a
// frame in which only the Hall picture changed costs a copy of that image and the picture.

#include <cstdint>
#include <imgui.h>
#include <span>

namespace vhm {

class FrameCache {
public:
  // The framebuffer-object functions of the current OpenGL context. Without them every
  // frame is drawn in full.
  [[nodiscard]] static FrameCache load();
  FrameCache(const FrameCache&) = delete;
  FrameCache& operator=(const FrameCache&) = delete;
  FrameCache(FrameCache&& other) noexcept;
  FrameCache& operator=(FrameCache&&) = delete;
  ~FrameCache();

  // Draws draw_data onto the window's framebuffer, from the kept frame when nothing but
  // the commands with picture_textures changed since it (see choose_frame_kind); input
  // says that input or a window event came since the last frame. May clear the other
  // commands of draw_data.
  void draw(ImDrawData& draw_data, std::span<const ImTextureID> picture_textures, bool input);

private:
  struct Functions;
  explicit FrameCache(const Functions* functions) : gl_(functions) {}
  // Makes the kept texture and its framebuffer object at width x height; false (and the
  // cache given up) when the framebuffer object cannot be made.
  bool make_target(int width, int height);
  void release_target();
  void draw_direct(ImDrawData& draw_data, int width, int height);

  const Functions* gl_ = nullptr; // null: no framebuffer objects, every frame in full
  unsigned framebuffer_ = 0;
  unsigned texture_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool kept_ = false;
  std::uint64_t kept_digest_ = 0;
  std::uint64_t kept_atlas_ = 0;
  // What the last full frame drawn showed.
  std::uint64_t shown_digest_ = 0;
  std::uint64_t shown_atlas_ = 0;
};

} // namespace vhm
