// ImVec2 arithmetic.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <cmath>
#include <imgui_internal.h>
#include <limits>
#include <vector>

#include "look/drawing.hpp"
#include "look/pixel_art.hpp"
#include "look/theme.hpp"
#include "platform/embedded.hpp"

VHM_EMBEDDED(vhm_hall_frames)

namespace vhm {

namespace {

constexpr int FRAME_SIDE = 88;
constexpr std::size_t FRAME_BYTES = FRAME_SIDE * FRAME_SIDE;
constexpr double TICK_SECONDS = std::chrono::duration<double>(HallTicks{1}).count();
constexpr int IMAGE_WIDTH = static_cast<int>(HALL_IMAGE_SIZE_X);
constexpr int IMAGE_HEIGHT = static_cast<int>(HALL_IMAGE_SIZE_Y);

// A frame's pixels as RGBA, each of the built-in frame's palette indices in its colour.
std::vector<std::uint8_t> frame_rgba(std::span<const std::uint8_t> art, std::size_t frame) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(FRAME_BYTES * 4);
  for (std::size_t pixel = 0; pixel < FRAME_BYTES; ++pixel) {
    const std::size_t at = frame * FRAME_BYTES + pixel;
    // A short asset leaves the rest black rather than reading past its end.
    const ImU32 colour = EGA_PALETTE[at < art.size() ? art[at] & 15 : 0];
    for (const int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT, IM_COL32_A_SHIFT})
      rgba.push_back(static_cast<std::uint8_t>(colour >> shift));
  }
  return rgba;
}

// The frame stretched to the image size as an unscaled screen shows it, each screen
// pixel taking the frame's pixel under its centre.
std::vector<std::uint8_t> stretched(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(IMAGE_WIDTH * IMAGE_HEIGHT) * 4);
  for (int y = 0; y < IMAGE_HEIGHT; ++y) {
    const int from_y = (2 * y + 1) * FRAME_SIDE / (2 * IMAGE_HEIGHT);
    for (int x = 0; x < IMAGE_WIDTH; ++x) {
      const int from_x = (2 * x + 1) * FRAME_SIDE / (2 * IMAGE_WIDTH);
      const auto from = static_cast<std::size_t>(from_y * FRAME_SIDE + from_x) * 4;
      const auto to = static_cast<std::size_t>(y * IMAGE_WIDTH + x) * 4;
      std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>(from), 4,
                  out.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return out;
}

} // namespace

HallPicture load_hall_picture(Shell& shell, double now, float scale) {
  const std::span<const std::uint8_t> art = vhm_hall_frames_bytes();
  HallPicture picture;
  picture.started_at = now;
  // On a scaled screen the frames are stretched here once, so that the screen shows the
  // unscaled picture with every pixel a square of whole screen pixels: the renderer's own
  // stretch would give the frame's pixels uneven sizes when magnified, and would sample
  // other texels than on an unscaled screen where its pixel centres meet texel edges.
  const bool scaled = scale != 1.0f;
  for (std::size_t frame = 0; frame < picture.frames.size(); ++frame) {
    const std::vector<std::uint8_t> rgba = frame_rgba(art, frame);
    picture.frames[frame] = scaled
                                ? shell.create_texture(stretched(rgba), IMAGE_WIDTH, IMAGE_HEIGHT)
                                : shell.create_texture(rgba, FRAME_SIDE, FRAME_SIDE);
  }
  return picture;
}

std::size_t hall_frame_at(double started_at, double now) {
  const double ticks = (now - started_at) / TICK_SECONDS;
  std::uint64_t whole = 0;
  // Negative and not-a-number both fail this test and stay at tick 0.
  if (ticks >= 18446744073709551616.0)
    whole = std::numeric_limits<std::uint64_t>::max();
  else if (ticks > 0.0)
    whole = static_cast<std::uint64_t>(ticks);
  return HALL_SEQUENCE[whole & 7];
}

void draw_hall_picture(const HallPicture& picture, Shell& shell) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect rect(at, at + HALL_PICTURE_SIZE);
  ImGui::ItemSize(rect);
  if (!ImGui::ItemAdd(rect, 0)) return;
  // The framed picture is pixel art: the unscaled one with every pixel a square of whole
  // screen pixels, centred in the room laid out for it and begun on a screen pixel.
  const float scale = screen_scale();
  const float pixel = static_cast<float>(pixel_art_factor(scale)) / scale;
  const ImVec2 min =
      snap_to_screen_pixel(rect.GetCenter() - HALL_PICTURE_SIZE * (pixel * 0.5f), scale);
  const ImVec2 max = min + HALL_PICTURE_SIZE * pixel;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(min, max, GOLD);
  list->AddRectFilled(min + ImVec2(pixel, pixel), max - ImVec2(pixel, pixel), PALE_GOLD);
  list->AddRectFilled(min + ImVec2(2.0f, 2.0f) * pixel, max - ImVec2(2.0f, 2.0f) * pixel, BLACK);
  const std::size_t frame = hall_frame_at(picture.started_at, shell.input_time());
  const ImVec2 margin = (HALL_PICTURE_SIZE - HALL_IMAGE_SIZE) * (pixel * 0.5f);
  // ImGui's OpenGL renderer takes the GL texture name as its texture id.
  const auto texture =
      reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(picture.frames[frame]));
  list->AddImage(texture, min + margin, max - margin, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                 IM_COL32_WHITE);
  shell.request_repaint_after(HALL_TICK);
}

} // namespace vhm
