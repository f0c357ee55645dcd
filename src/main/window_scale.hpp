#pragma once
// The window on a scaled screen: its size in screen pixels, the toolkit's logical display
// and mouse, and pixel-exact drawing of glyphs and art.

#include <SDL.h>
#include <imgui.h>

#include "look/pixel_art.hpp"

namespace vhm {

// How the window's logical pixels meet the screen.
struct ScreenScale {
  // Screen pixels per logical pixel.
  double scale = 1.0;
  // Nothing but the compositor gave the scale: follow its ratio as it changes.
  bool from_compositor = true;
  // Window coordinates per logical pixel; the compositor's ratio does the rest.
  double window_units = 1.0;
};

// The scale for a window just made (hidden, so that it can still take its size): from
// VHM_SCALE, the Xft.dpi of the X server SDL opened, or the compositor's drawable ratio.
[[nodiscard]] ScreenScale choose_window_scale(SDL_Window* window);

// Sizes the window and its minimum to width by height logical pixels in window coordinates.
void size_window(SDL_Window* window, double window_units, int width, int height);

// After the toolkit's SDL back end has read the window: its display size becomes the
// logical size, the framebuffer scale what the screen gives each logical pixel, and the
// mouse is in logical pixels. A change of the compositor's ratio (the window moved to
// another output) resizes the window (width by height logical) to keep the scale asked for.
void apply_screen_scale(SDL_Window* window, ScreenScale& screen, int width, int height);

// The renderer callbacks that switch the font atlas between nearest and smooth sampling.
[[nodiscard]] AtlasSampling atlas_sampling_callbacks();

} // namespace vhm
