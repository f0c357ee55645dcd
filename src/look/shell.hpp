#pragma once
// What the window shell offers the frame loop. The SDL window implements it; tests use a
// window-less stand-in. Free of GUI types, as the application state includes it.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace vhm {

// The Hall picture's textures (the renderer's texture names), kept by the application state.
struct HallPicture {
  std::array<std::uint64_t, 4> frames{}; // frame 0 to 3
  double started_at = 0.0;               // input clock in seconds when they were made
};

// What the window knows of the desktop it is on, in words, for the report for support.
struct WindowFacts {
  std::string video_driver; // SDL's: "wayland", "x11"
  std::string screen_scale; // the scale and its source: "2 (VHM_SCALE)"
  std::string gl_renderer;
  std::string gl_version;
};

class Shell {
public:
  virtual ~Shell() = default;
  // Draw again within delay; of several requests the earliest wins.
  virtual void request_repaint_after(std::chrono::nanoseconds delay) = 0;
  // Close the window after this frame; the program then ends.
  virtual void close() = 0;
  // True where the window's own border must move and close it: on Wayland, while neither
  // the compositor nor libdecor's plugin draws a title bar for it.
  [[nodiscard]] virtual bool border_closes() const { return false; }
  // The input clock in seconds.
  [[nodiscard]] virtual double input_time() const = 0;
  // Paths dropped onto the window since the last frame, in drop order.
  [[nodiscard]] virtual std::vector<std::filesystem::path> take_dropped_files() = 0;
  // The window's facts for the report for support; nothing known by default.
  [[nodiscard]] virtual WindowFacts window_facts() const { return {}; }
  // Puts the text on the desktop's clipboard; why not when it could not.
  [[nodiscard]] virtual Status put_on_clipboard(const std::string& text) = 0;
  // A texture of width x height RGBA pixels, sampled nearest, without mipmaps.
  [[nodiscard]] virtual std::uint64_t create_texture(std::span<const std::uint8_t> rgba, int width,
                                                     int height) = 0;
};

} // namespace vhm
