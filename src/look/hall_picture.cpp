// ImVec2 arithmetic.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <cmath>
#include <imgui_internal.h>
#include <limits>
#include <vector>

#include "look/drawing.hpp"
#include "look/theme.hpp"
#include "platform/embedded.hpp"

VHM_EMBEDDED(vhm_hall_frames)

namespace vhm {

namespace {

constexpr int FRAME_SIDE = 88;
constexpr std::size_t FRAME_BYTES = FRAME_SIDE * FRAME_SIDE;
constexpr double TICK_SECONDS = std::chrono::duration<double>(HallTicks{1}).count();

} // namespace

HallPicture load_hall_picture(Shell& shell, double now) {
  const std::span<const std::uint8_t> art = vhm_hall_frames_bytes();
  HallPicture picture;
  picture.started_at = now;
  std::vector<std::uint8_t> rgba(FRAME_BYTES * 4);
  for (std::size_t frame = 0; frame < picture.frames.size(); ++frame) {
    for (std::size_t pixel = 0; pixel < FRAME_BYTES; ++pixel) {
      const std::size_t at = frame * FRAME_BYTES + pixel;
      // A short asset leaves the rest black rather than reading past its end.
      const std::uint8_t index = at < art.size() ? art[at] & 15 : 0;
      const ImU32 colour = EGA_PALETTE[index];
      rgba[pixel * 4 + 0] = static_cast<std::uint8_t>(colour >> IM_COL32_R_SHIFT);
      rgba[pixel * 4 + 1] = static_cast<std::uint8_t>(colour >> IM_COL32_G_SHIFT);
      rgba[pixel * 4 + 2] = static_cast<std::uint8_t>(colour >> IM_COL32_B_SHIFT);
      rgba[pixel * 4 + 3] = 255;
    }
    picture.frames[frame] = shell.create_texture(rgba, FRAME_SIDE, FRAME_SIDE);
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
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(rect.Min, rect.Max, GOLD);
  list->AddRectFilled(rect.Min + ImVec2(1.0f, 1.0f), rect.Max - ImVec2(1.0f, 1.0f), PALE_GOLD);
  list->AddRectFilled(rect.Min + ImVec2(2.0f, 2.0f), rect.Max - ImVec2(2.0f, 2.0f), BLACK);
  const std::size_t frame = hall_frame_at(picture.started_at, shell.input_time());
  const ImVec2 centre = rect.GetCenter();
  // ImGui's OpenGL renderer takes the GL texture name as its texture id.
  const auto texture =
      reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(picture.frames[frame]));
  list->AddImage(texture, centre - HALL_IMAGE_SIZE * 0.5f, centre + HALL_IMAGE_SIZE * 0.5f,
                 ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), IM_COL32_WHITE);
  shell.request_repaint_after(HALL_TICK);
}

} // namespace vhm
