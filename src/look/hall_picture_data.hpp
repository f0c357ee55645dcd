#pragma once
// The Hall picture's textures, kept by the application state. Texture handles are the
// renderer's texture names, so this header needs no GUI types.

#include <array>
#include <cstdint>

namespace vhm {

struct HallPicture {
  std::array<std::uint64_t, 4> frames{}; // frame 0 to 3
  double started_at = 0.0;               // input clock in seconds when they were made
};

} // namespace vhm
