#pragma once
// What the window shell offers the frame loop. The SDL window implements it; tests use a
// window-less stand-in. Free of GUI types, as the application state includes it.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace vhm {

// The Hall picture's textures (the renderer's texture names), kept by the application state.
struct HallPicture {
  std::array<std::uint64_t, 4> frames{}; // frame 0 to 3
  double started_at = 0.0;               // input clock in seconds when they were made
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
  // A texture of width x height RGBA pixels, sampled nearest, without mipmaps.
  [[nodiscard]] virtual std::uint64_t create_texture(std::span<const std::uint8_t> rgba, int width,
                                                     int height) = 0;
};

} // namespace vhm
