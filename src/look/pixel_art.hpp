#pragma once
// Pixel art on a scaled screen: every pixel of the art becomes a square of whole screen
// pixels, placed on screen pixels, so that nothing of it is blurred or doubled unevenly.

#include <imgui.h>

namespace vhm {

// The screen pixels per logical pixel in the current frame (the renderer's framebuffer
// scale; 1 without a scaled screen).
[[nodiscard]] float screen_scale();

// The side in screen pixels of one pixel of the art at a screen scale: the largest whole
// number not above the scale, so that the art fits the room laid out for it; at least 1.
[[nodiscard]] int pixel_art_factor(float scale);

// The logical position of the screen pixel corner at or up and left of position, at that
// scale.
[[nodiscard]] ImVec2 snap_to_screen_pixel(ImVec2 position, float scale);

// On a screen scale that is not a whole number a logical pixel's edges fall inside screen
// pixels: every corner of the frame's drawing moves to the nearest screen pixel's, so that
// glyphs drawn from the atlas one screen pixel per texel are not blurred across two.
// Drawing for whole scales is left as it is.
void snap_to_screen_pixels(ImDrawData* data, float scale);

// The renderer's draw callbacks that make the font atlas sampled nearest (for glyphs
// magnified by whole numbers) and smooth again. The window sets them; while they are
// unset, magnified glyphs are drawn with the atlas as it is.
struct AtlasSampling {
  ImDrawCallback nearest = nullptr;
  ImDrawCallback smooth = nullptr;
};
inline constinit AtlasSampling atlas_sampling;

} // namespace vhm
