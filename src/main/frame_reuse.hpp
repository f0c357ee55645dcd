#pragma once
// Whether a frame can reuse the last full frame: when nothing but the Hall picture changed,
// the window is drawn from the kept image with only the picture drawn again on it.

#include <cstdint>
#include <imgui.h>
#include <span>

namespace vhm {

enum class FrameKind {
  Full,        // draw everything, and keep the result for the frames after it
  PictureOnly, // draw the kept image and only the picture on it
};

// What the frame loop knows about a frame before drawing it, set against the kept one.
struct FrameFacts {
  bool frame_kept = false;      // a full frame is kept (not so before the first one)
  bool input = false;           // input or a window event came since the last frame
  bool size_changed = false;    // the framebuffer's size is not the kept frame's
  bool atlas_changed = false;   // the font atlas is not the one the kept frame used
  bool picture_covered = false; // something drawn after the picture lies over it
  std::uint64_t digest = 0;     // of this frame's draw data
  std::uint64_t kept_digest = 0;
};

[[nodiscard]] FrameKind choose_frame_kind(const FrameFacts& facts);

struct DrawDigest {
  // Everything the draw data draws, but which of the picture's textures it draws with.
  std::uint64_t value = 0;
  // A triangle drawn after a picture quad overlaps it, so that drawing only the picture
  // again would paint over it.
  bool picture_covered = false;
};

// The digest of what draw_data draws; commands with a texture of picture_textures count
// as the same whichever of them they use.
[[nodiscard]] DrawDigest digest_draw_data(const ImDrawData& draw_data,
                                          std::span<const ImTextureID> picture_textures);

// A mark of the font atlas that changes when it is built again with other glyphs or made
// into another texture.
[[nodiscard]] std::uint64_t atlas_mark(const ImFontAtlas& atlas);

// Leaves in draw_data only the commands that draw with a texture of picture_textures: the
// others keep their place but draw nothing (an empty clip rectangle).
void keep_picture_only(ImDrawData& draw_data, std::span<const ImTextureID> picture_textures);

} // namespace vhm
