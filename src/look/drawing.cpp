// ImVec2 arithmetic.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <imgui_internal.h>
#include <limits>
#include <vector>

#include "look/controls.hpp"
#include "look/drawing.hpp"
#include "look/fonts.hpp"
#include "look/pixel_art.hpp"
#include "look/theme.hpp"
#include "platform/embedded.hpp"

VHM_EMBEDDED(vhm_hall_frames)

namespace vhm {

namespace {

// The stripes from the outer edge in, each a frame from its inset to the next one's: its
// inset and colour. The last is the black inside. Frames rather than filled rectangles one
// over the other: a software renderer fills every pixel of each.
struct Stripe {
  float inset;
  ImU32 colour;
};

constexpr Stripe STRIPES[] = {{0.0f, GOLD},       {3.0f, PALE_GOLD}, {6.0f, CREAM},
                              {10.0f, PALE_GOLD}, {13.0f, GOLD},     {WINDOW_BORDER, BLACK}};

void gem(ImDrawList* list, ImVec2 at) {
  list->AddRectFilled(at, at + ImVec2(16.0f, 16.0f), rgb(0, 96, 0));
  list->AddRectFilled(at + ImVec2(2.0f, 2.0f), at + ImVec2(14.0f, 14.0f), rgb(0, 170, 0));
  const float highlight = 0.45f * 16.0f;
  list->AddRectFilled(at + ImVec2(3.0f, 3.0f), at + ImVec2(3.0f + highlight, 3.0f + highlight),
                      rgb(125, 255, 125));
  list->AddRectFilled(at + ImVec2(3.0f, 3.0f), at + ImVec2(6.0f, 6.0f), rgb(255, 255, 255));
}

constexpr int FRAME_SIDE = 88;
constexpr std::size_t FRAME_BYTES = FRAME_SIDE * FRAME_SIDE;
// The order of the frames, one entry a tick of 15/91 seconds.
constexpr std::size_t HALL_SEQUENCE[8] = {0, 2, 1, 3, 2, 0, 3, 1};
using HallTicks = std::chrono::duration<std::int64_t, std::ratio<15, 91>>;
constexpr double TICK_SECONDS = std::chrono::duration<double>(HallTicks{1}).count();
// The size of the image inside the frame.
constexpr int IMAGE_WIDTH = 150;
constexpr int IMAGE_HEIGHT = 180;
const ImVec2 HALL_IMAGE_SIZE{IMAGE_WIDTH, IMAGE_HEIGHT};

// A frame's pixels as RGBA at width by height, each pixel in the palette colour of the
// frame's pixel under its centre: the frame itself at its own size, and at the image size
// stretched as an unscaled screen shows it.
std::vector<std::uint8_t> frame_rgba(std::span<const std::uint8_t> art, std::size_t frame,
                                     int width, int height) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(width * height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int from_y = (2 * y + 1) * FRAME_SIDE / (2 * height);
      const int from_x = (2 * x + 1) * FRAME_SIDE / (2 * width);
      const std::size_t at =
          frame * FRAME_BYTES + static_cast<std::size_t>(from_y * FRAME_SIDE + from_x);
      // A short asset leaves the rest black rather than reading past its end.
      const ImU32 colour = EGA_PALETTE[at < art.size() ? art[at] & 15 : 0];
      for (const int shift :
           {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT, IM_COL32_A_SHIFT})
        rgba.push_back(static_cast<std::uint8_t>(colour >> shift));
    }
  return rgba;
}

} // namespace

void paint_window_border(ImDrawList* list, ImVec2 min, ImVec2 max) {
  for (std::size_t i = 0; i + 1 < std::size(STRIPES); ++i)
    add_frame(list, min + ImVec2(STRIPES[i].inset, STRIPES[i].inset),
              max - ImVec2(STRIPES[i].inset, STRIPES[i].inset),
              STRIPES[i + 1].inset - STRIPES[i].inset, STRIPES[i].colour);
  const Stripe& inside = STRIPES[std::size(STRIPES) - 1];
  list->AddRectFilled(min + ImVec2(inside.inset, inside.inset),
                      max - ImVec2(inside.inset, inside.inset), inside.colour);
  gem(list, min);
  gem(list, ImVec2(max.x - WINDOW_BORDER, min.y));
  gem(list, ImVec2(min.x, max.y - WINDOW_BORDER));
  gem(list, ImVec2(max.x - WINDOW_BORDER, max.y - WINDOW_BORDER));
}

bool close_mark(ImVec2 at) {
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const ImVec2 end = at + ImVec2(WINDOW_BORDER, WINDOW_BORDER);
  // The window clips its items to the area inside the border.
  ImGui::PushClipRect(at, end, false);
  ImGui::SetCursorScreenPos(at);
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const bool clicked = ImGui::InvisibleButton("##close", end - at);
  ImGui::PopItemFlag();
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(at, end, ImGui::IsItemHovered() ? SELECTION_BLUE : BLACK);
  // An X of 2-pixel squares, crisp at every scale.
  for (float step = 3.0f; step < 13.0f; step += 1.0f) {
    list->AddRectFilled(at + ImVec2(step, step), at + ImVec2(step + 2.0f, step + 2.0f), CREAM);
    list->AddRectFilled(at + ImVec2(WINDOW_BORDER - step - 2.0f, step),
                        at + ImVec2(WINDOW_BORDER - step, step + 2.0f), CREAM);
  }
  ImGui::PopClipRect();
  ImGui::SetCursorScreenPos(cursor);
  return clicked;
}

void draw_title(int size) {
  static constexpr const char* TITLE = "VARDENHOLM";
  ImFont* face = font(Face::Monospace, size);
  const float font_size = static_cast<float>(size);
  const ImVec2 text = face->CalcTextSizeA(font_size, FLT_MAX, 0.0f, TITLE);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect rect(at, at + text + ImVec2(4.0f, 4.0f));
  ImGui::ItemSize(rect);
  if (!ImGui::ItemAdd(rect, 0)) return;
  // The letters are pixel art: their glyphs, rasterised as on an unscaled screen, are
  // magnified by a whole number from a screen pixel, sampled nearest where that number is
  // above 1.
  const float scale = screen_scale();
  const int factor = pixel_art_factor(scale);
  const float pixel = static_cast<float>(factor) / scale;
  const ImVec2 origin = snap_to_screen_pixel(at, scale);
  const float art_size = font_size * pixel;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const AtlasSampling& sampling = atlas_sampling;
  const bool magnified = factor > 1 && sampling.nearest != nullptr;
  if (magnified) list->AddCallback(sampling.nearest, nullptr);
  // Shadow, second shadow, the letters, and the letters again a little to the right so
  // that their strokes look thicker.
  list->AddText(face, art_size, origin + ImVec2(4.0f, 4.0f) * pixel, rgb(160, 0, 0), TITLE);
  list->AddText(face, art_size, origin + ImVec2(2.0f, 2.0f) * pixel, rgb(0, 160, 160), TITLE);
  list->AddText(face, art_size, origin, rgb(232, 232, 244), TITLE);
  // ImGui puts text on whole pixels, so the last pass is moved by its fraction of a pixel
  // afterwards; magnified and sampled nearest, a fraction would split the art's pixels, so
  // there it moves by a whole one.
  const float shift = magnified ? pixel : 0.8f * pixel;
  const int first = list->VtxBuffer.Size;
  list->AddText(face, art_size, origin, rgb(200, 200, 224), TITLE);
  for (int v = first; v < list->VtxBuffer.Size; ++v) list->VtxBuffer[v].pos.x += shift;
  if (magnified) list->AddCallback(sampling.smooth, nullptr);
}

void key_table(const char* id, std::span<const KeyRow> rows) {
  ImFont* strong = font(Face::Strong, 13);
  float key_width = INTERACT_SIZE.x;
  for (const KeyRow& row : rows)
    key_width = std::max(
        key_width,
        std::ceil(strong->CalcTextSizeA(logical_size(strong), FLT_MAX, 0.0f, row.key.c_str()).x));
  // Cell padding lies on both sides of a cell: 8 and 8 make 16 between the columns, and
  // 1.5 above and below make 3 between the rows. A row's least height includes its
  // padding, so it is the least height of a control plus those 3.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 1.5f));
  if (ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed, key_width);
    ImGui::TableSetupColumn("meaning", ImGuiTableColumnFlags_WidthStretch);
    for (const KeyRow& row : rows) {
      ImGui::TableNextRow(ImGuiTableRowFlags_None, INTERACT_SIZE.y + 3.0f);
      ImGui::TableNextColumn();
      label(row.key, LIGHT_CYAN, strong, Wrap::No);
      ImGui::TableNextColumn();
      label(row.meaning, TEXT_YELLOW);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

HallPicture load_hall_picture(Shell& shell, double now, float scale) {
  HallPicture picture{.started_at = now};
  // On a scaled screen the frames are stretched here once, so that the screen shows the
  // unscaled picture with every pixel a square of whole screen pixels: the renderer's own
  // stretch would give the frame's pixels uneven sizes when magnified, and would sample
  // other texels than on an unscaled screen where its pixel centres meet texel edges.
  const int width = scale != 1.0f ? IMAGE_WIDTH : FRAME_SIDE;
  const int height = scale != 1.0f ? IMAGE_HEIGHT : FRAME_SIDE;
  for (std::size_t frame = 0; frame < picture.frames.size(); ++frame)
    picture.frames[frame] = shell.create_texture(
        frame_rgba(vhm_hall_frames_bytes(), frame, width, height), width, height);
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
  shell.request_repaint_after(std::chrono::round<std::chrono::nanoseconds>(HallTicks{1}));
}

} // namespace vhm
