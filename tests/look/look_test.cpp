// ImVec2 arithmetic.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>

#include "look/controls.hpp"
#include "look/drawing.hpp"
#include "look/fonts.hpp"
#include "look/theme.hpp"
#include "support/gui_fixture.hpp"

namespace vhm {
namespace {

using test::FakeShell;
using test::GuiTest;

// The length of one tick in seconds, about 0.1648. A round of eight ticks takes 120/91 s, about
// 1.32 s.
constexpr double TICK = 15.0 / 91.0;

// --- Hall picture -------------------------------------------------------------------

TEST(HallFrameSequence, EightTicksShowTheSequenceThenItRepeats) {
  // The frame shown in each tick of a round. The loop below runs two rounds, so tick 11 must show
  // the same frame as tick 3, which is frame 3.
  const std::size_t expected[8] = {0, 2, 1, 3, 2, 0, 3, 1};
  const double start = 12.5;
  for (int tick = 0; tick < 16; ++tick) {
    SCOPED_TRACE(tick);
    // Inside each tick, near its start and near its end.
    EXPECT_EQ(hall_frame_at(start, start + (tick + 0.02) * TICK), expected[tick % 8]);
    // The samples at 0.02 and 0.98 of a tick stay clear of its edges, where rounding in the
    // division could put the time into the neighbouring tick.
    EXPECT_EQ(hall_frame_at(start, start + (tick + 0.98) * TICK), expected[tick % 8]);
  }
}

// The clock is a double, and converting a NaN or an out-of-range double to an integer is undefined
// in C++. These inputs hold the function to a fixed answer for each.
TEST(HallFrameSequence, OddClocksGiveTickZeroOrTheLargestTick) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Earlier than the start, or not a number: tick 0, frame 0.
  EXPECT_EQ(hall_frame_at(10.0, 9.0), 0u);
  // Half a tick early would become tick 0 by truncation but tick -1 by rounding down; either way
  // the answer has to be frame 0.
  EXPECT_EQ(hall_frame_at(10.0, 10.0 - 0.5 * TICK), 0u);
  EXPECT_EQ(hall_frame_at(10.0, nan), 0u);
  EXPECT_EQ(hall_frame_at(nan, 10.0), 0u);
  EXPECT_EQ(hall_frame_at(10.0, -inf), 0u);
  // Beyond the largest 64-bit tick: that largest tick, whose lowest bits are 7 (frame 1).
  EXPECT_EQ(hall_frame_at(0.0, inf), 1u);
  EXPECT_EQ(hall_frame_at(0.0, 1e300), 1u);
}

// Reads the frames from the source tree, to compare with what the loader made. A file that can't
// be opened gives an empty vector, which the size check in the test below catches.
std::vector<std::uint8_t> hall_asset() {
  std::ifstream in(std::string(VHM_SOURCE_DIR) + "/assets/hall-frames.bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares each texture with the asset pixel by pixel: one byte for a pixel in the asset, four
// bytes (red, green, blue, alpha) in the texture.
TEST(HallPictureLoad, MakesFourPaletteTexturesFromTheBuiltInFrames) {
  FakeShell shell;
  const HallPicture picture = load_hall_picture(shell, 3.25, 1.0f);
  EXPECT_EQ(picture.started_at, 3.25);
  ASSERT_EQ(shell.textures.size(), 4u);
  const auto asset = hall_asset();
  ASSERT_EQ(asset.size(), 4u * 88 * 88);
  for (std::size_t frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(frame);
    const auto& texture = shell.textures[frame];
    // The picture must keep the names the shell gave out, in frame order: 101 for frame 0 up to
    // 104 for frame 3.
    EXPECT_EQ(picture.frames[frame], 101 + frame);
    ASSERT_EQ(texture.width, 88);
    ASSERT_EQ(texture.height, 88);
    ASSERT_EQ(texture.rgba.size(), 88u * 88 * 4);
    // Mismatches are counted and checked once, so a wrong palette gives one failure for a frame
    // instead of up to 7744.
    std::size_t mismatches = 0;
    for (std::size_t pixel = 0; pixel < 88 * 88; ++pixel) {
      // The low four bits of the byte pick one of 16 palette colours. Pixel 5 of frame 2 is byte 2
      // * 7744 + 5 = 15493 of the asset.
      const ImU32 colour = EGA_PALETTE[asset[frame * 88 * 88 + pixel] & 15];
      const auto* rgba = &texture.rgba[pixel * 4];
      if (IM_COL32(rgba[0], rgba[1], rgba[2], rgba[3]) != colour) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

// Runs frames with a fake clock and reports which texture each frame drew and where.
class HallPictureDraw : public GuiTest {
protected:
  // What one frame left behind: the texture and the box of its vertices, and the item rectangle
  // the layout set aside. A null texture means that no picture was drawn.
  struct Drawn {
    ImTextureID texture = nullptr;
    ImVec2 min, max;
    ImRect reserved;
  };
  // Draws the picture at a fixed place, then finds it again in the window's draw list. The item
  // rectangle has to be read inside the frame, straight after the call, while the picture is still
  // the last item.
  Drawn draw_once() {
    Drawn drawn;
    frame([&] {
      ImGui::SetCursorScreenPos(ImVec2(50.0f, 60.0f));
      draw_hall_picture(picture, shell);
      drawn.reserved = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    });
    const ImDrawList* list = ImGui::FindWindowByName("test")->DrawList;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      // Borders and text use the font atlas texture, so a command with another texture is the
      // picture. Empty commands are passed over because they have no index to read below.
      if (cmd.TextureId == ImGui::GetIO().Fonts->TexID || cmd.ElemCount == 0) continue;
      drawn.texture = cmd.TextureId;
      const ImDrawVert* first =
          &list->VtxBuffer[static_cast<int>(cmd.VtxOffset) + list->IdxBuffer[cmd.IdxOffset]];
      drawn.min = first->pos;
      drawn.max = first->pos;
      // Vertices are reached through the index buffer, with the command's own vertex offset added,
      // so that only those of this command widen the box.
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        const ImVec2 p =
            list->VtxBuffer[static_cast<int>(cmd.VtxOffset) + list->IdxBuffer[cmd.IdxOffset + i]]
                .pos;
        drawn.min = ImMin(drawn.min, p);
        drawn.max = ImMax(drawn.max, p);
      }
    }
    return drawn;
  }
  static ImTextureID texture_of(std::uint64_t name) {
    // Texture names are integers to the shell but pointers to the toolkit; this makes the same
    // conversion so that the two can be compared.
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name));
  }

  FakeShell shell;
  // The frames have names that differ from their indices, and the start is not zero, so mixing up
  // either one shows in the test.
  HallPicture picture{{11, 12, 13, 14}, 100.0};
};

// Each tick is sampled at its middle. For tick 3 the clock is 100 + 3.5 * 15/91, about 100.577;
// the sequence gives frame 3 there, so texture 14 is expected.
TEST_F(HallPictureDraw, DrawsTheFrameOfTheTickStretchedTo150By180AndAsksForOneRedraw) {
  const std::size_t expected[8] = {0, 2, 1, 3, 2, 0, 3, 1};
  for (int tick = 0; tick < 8; ++tick) {
    SCOPED_TRACE(tick);
    shell.now = 100.0 + (tick + 0.5) * TICK;
    // Cleared before each frame, so that the count of one below belongs to this frame alone.
    shell.repaints.clear();
    const Drawn drawn = draw_once();
    EXPECT_EQ(drawn.texture, texture_of(picture.frames[expected[tick]]));
    ASSERT_EQ(shell.repaints.size(), 1u);
    // A whole tick, 15/91 s, rounded to the nanosecond. It is the same at mid-tick as anywhere
    // else: the delay is not cut down to what is left of the tick.
    EXPECT_EQ(shell.repaints[0], std::chrono::nanoseconds(164'835'165));
    EXPECT_EQ(drawn.reserved.Min, ImVec2(50.0f, 60.0f));
    EXPECT_EQ(drawn.reserved.GetSize(), ImVec2(156.0f, 186.0f));
    // The picture of 150 by 180 lies 3 pixels inside the reserved 156 by 186 on every side.
    EXPECT_EQ(drawn.min, ImVec2(50.0f + 3.0f, 60.0f + 3.0f));
    EXPECT_EQ(drawn.max, ImVec2(50.0f + 153.0f, 60.0f + 183.0f));
  }
  // A clock one second before the start still draws the first frame.
  shell.now = 99.0;
  EXPECT_EQ(draw_once().texture, texture_of(picture.frames[0]));
}

// --- Border -------------------------------------------------------------------------

// Paints the filled rectangles of a draw list in order into a pixel grid, sampling each
// pixel at its centre: what a renderer would show for square, unrounded rectangles.
std::vector<ImU32> rasterise(const ImDrawList& list, int width, int height) {
  // Pixels that no rectangle covers stay 0. Four vertices in a row are taken as one rectangle,
  // with the first and third as opposite corners and the first one's colour for all of it. A later
  // rectangle overwrites an earlier one without blending, so the result depends on paint order
  // just as the border does.
  std::vector<ImU32> pixels(static_cast<std::size_t>(width * height), 0);
  for (int v = 0; v + 3 < list.VtxBuffer.Size; v += 4) {
    const ImVec2 a = list.VtxBuffer[v].pos;
    const ImVec2 c = list.VtxBuffer[v + 2].pos;
    const ImU32 colour = list.VtxBuffer[v].col;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (x + 0.5f > a.x && x + 0.5f < c.x && y + 0.5f > a.y && y + 0.5f < c.y)
          pixels[static_cast<std::size_t>(y * width + x)] = colour;
  }
  return pixels;
}

class WindowBorder : public GuiTest {};

TEST_F(WindowBorder, StripesAndGemsLieOnTheirPixels) {
  // A list of its own keeps the border apart from what the test window draws. It is filled inside
  // a frame, after a reset and with a clip rectangle and a texture pushed, because a bare
  // ImDrawList has no draw command to add shapes to.
  ImDrawList list(ImGui::GetDrawListSharedData());
  frame([&] {
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    paint_window_border(&list, ImVec2(0.0f, 0.0f), ImVec2(640.0f, 540.0f));
  });
  // Only four-corner rectangles: nothing rounded, no outlines.
  ASSERT_EQ(list.VtxBuffer.Size % 4, 0);
  // Two triangles, so six indices, for every four vertices. Anti-aliased edges or rounded corners
  // would break this ratio, and rasterise would then read the wrong corners.
  ASSERT_EQ(list.IdxBuffer.Size, list.VtxBuffer.Size / 4 * 6);
  const auto pixels = rasterise(list, 640, 540);
  const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * 640 + x)]; };
  const ImU32 dark_gem = rgb(0, 96, 0), gem = rgb(0, 170, 0), highlight = rgb(125, 255, 125);
  const ImU32 white = rgb(255, 255, 255);
  struct Case {
    int x, y;
    ImU32 colour;
  };
  // A band is 16 pixels deep, in stripes of 3, 3, 4, 3 and 3. The far bands start at 640 - 16 =
  // 624 and 540 - 16 = 524, so the glint 3 pixels into a gem is at 627 on the right. The highlight
  // ends at 10.2: pixel 9 has its centre at 9.5 and is covered, while pixel 10, at 10.5, is not.
  const Case cases[] = {
      // The top band, across its five stripes, then the inside.
      {320, 0, GOLD},
      {320, 2, GOLD},
      {320, 3, PALE_GOLD},
      {320, 5, PALE_GOLD},
      {320, 6, CREAM},
      {320, 9, CREAM},
      {320, 10, PALE_GOLD},
      {320, 12, PALE_GOLD},
      {320, 13, GOLD},
      {320, 15, GOLD},
      {320, 16, BLACK},
      {320, 270, BLACK},
      {100, 100, BLACK},
      {17, 17, BLACK},
      {622, 522, BLACK},
      // The bottom band, measured from 540 - 16.
      {320, 523, BLACK},
      {320, 524, GOLD},
      {320, 527, PALE_GOLD},
      {320, 530, CREAM},
      {320, 533, CREAM},
      {320, 534, PALE_GOLD},
      {320, 537, GOLD},
      {320, 539, GOLD},
      // The left and right bands.
      {0, 270, GOLD},
      {4, 270, PALE_GOLD},
      {8, 270, CREAM},
      {11, 270, PALE_GOLD},
      {14, 270, GOLD},
      {16, 270, BLACK},
      {623, 270, BLACK},
      {624, 270, GOLD},
      {628, 270, PALE_GOLD},
      {631, 270, CREAM},
      {635, 270, PALE_GOLD},
      {639, 270, GOLD},
      // The top-left gem: dark rim, green square, highlight (3 to 10.2) and white glint (3 to 6).
      {0, 0, dark_gem},
      {1, 8, dark_gem},
      {15, 15, dark_gem},
      {14, 8, dark_gem},
      {2, 2, gem},
      {13, 13, gem},
      {10, 10, gem},
      {3, 3, white},
      {5, 5, white},
      {6, 6, highlight},
      {9, 9, highlight},
      {9, 3, highlight},
      // The other gems, at the same offsets from their corners.
      {624, 0, dark_gem},
      {627, 3, white},
      {633, 9, highlight},
      {637, 13, gem},
      {639, 15, dark_gem},
      {0, 524, dark_gem},
      {3, 527, white},
      {9, 533, highlight},
      {13, 537, gem},
      {15, 539, dark_gem},
      {624, 524, dark_gem},
      {627, 527, white},
      {633, 533, highlight},
      {637, 537, gem},
      {639, 539, dark_gem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pixel " << c.x << "," << c.y);
    EXPECT_EQ(at(c.x, c.y), c.colour);
  }
}

// A second size shows that the far bands are placed from the given corner. They start at 784 and
// 584 here, so 792 and 592 are 8 pixels in, on the cream stripe, and 787, 587 is the glint of the
// last gem. The point 700, 500 would lie outside a border of 640 by 540.
TEST_F(WindowBorder, FollowsTheRectangleItIsGiven) {
  ImDrawList list(ImGui::GetDrawListSharedData());
  frame([&] {
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    paint_window_border(&list, ImVec2(0.0f, 0.0f), ImVec2(800.0f, 600.0f));
  });
  const auto pixels = rasterise(list, 800, 600);
  const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * 800 + x)]; };
  EXPECT_EQ(at(792, 300), CREAM);
  EXPECT_EQ(at(400, 592), CREAM);
  EXPECT_EQ(at(787, 587), rgb(255, 255, 255));
  EXPECT_EQ(at(700, 500), BLACK);
}

// --- Theme ----------------------------------------------------------------------------

class Look : public GuiTest {};

TEST_F(Look, IsDarkAndSquareWhateverStyleCameBefore) {
  // Starts from a light, rounded style, so a value that apply_look failed to set would show up
  // below as a wrong colour or a rounding of 6.
  ImGui::StyleColorsLight();
  ImGui::GetStyle().FrameRounding = 6.0f;
  apply_look();
  const ImGuiStyle& style = ImGui::GetStyle();
  const auto u32 = [&](ImGuiCol col) { return ImGui::ColorConvertFloat4ToU32(style.Colors[col]); };
  EXPECT_EQ(u32(ImGuiCol_WindowBg), BLACK);
  EXPECT_EQ(u32(ImGuiCol_Text), TEXT_YELLOW);
  EXPECT_EQ(u32(ImGuiCol_PopupBg), WINDOW_FILL);
  EXPECT_EQ(u32(ImGuiCol_Border), GOLD);
  EXPECT_EQ(u32(ImGuiCol_TextSelectedBg), SELECTION_BLUE);
  EXPECT_EQ(u32(ImGuiCol_FrameBg), rgb(10, 10, 10));
  EXPECT_EQ(u32(ImGuiCol_Button), CONTROL_FILL);
  for (float rounding : {style.WindowRounding, style.FrameRounding, style.PopupRounding,
                         style.ChildRounding, style.GrabRounding, style.ScrollbarRounding})
    EXPECT_EQ(rounding, 0.0f);
  EXPECT_EQ(style.ItemSpacing, ImVec2(8.0f, 6.0f));
  EXPECT_EQ(style.PopupBorderSize, 1.0f);
}

// --- Controls -----------------------------------------------------------------------

class Controls : public GuiTest {
protected:
  // Draws body at a fixed place and gives what the controls recorded.
  std::vector<DrawnControl> draw(const std::function<void()>& body) {
    // The fixed place gives a control the same rectangle in every frame, so a rectangle from one
    // draw can be used to point or click in a later one.
    frame([&] {
      ImGui::SetCursorScreenPos(ImVec2(40.0f, 40.0f));
      body();
    });
    return recording.take();
  }
  // The colours the window's draw list holds, with how many vertices use each.
  static std::map<ImU32, int> vertex_colours() {
    // Counts the vertices of the latest frame only. Looking up a colour that was not drawn adds it
    // with a count of 0, so tests can ask for absent colours directly.
    std::map<ImU32, int> colours;
    for (const ImDrawVert& v : ImGui::FindWindowByName("test")->DrawList->VtxBuffer)
      ++colours[v.col];
    return colours;
  }
  ControlRecording recording;
};

TEST_F(Controls, ButtonIsCyanOnGoldAtRestAndMagentaUnderThePointer) {
  auto drawn = draw([] { (void)button("Press me"); });
  ASSERT_EQ(drawn.size(), 1u);
  const DrawnControl at_rest = drawn[0];
  EXPECT_EQ(at_rest.kind, ControlKind::Button);
  EXPECT_EQ(at_rest.text, "Press me");
  EXPECT_EQ(at_rest.text_colour, LIGHT_CYAN);
  EXPECT_EQ(at_rest.border_colour, GOLD);
  auto colours = vertex_colours();
  EXPECT_GT(colours[LIGHT_CYAN], 0);
  EXPECT_GT(colours[GOLD], 0);
  EXPECT_GT(colours[CONTROL_FILL], 0);
  EXPECT_EQ(colours[LIGHT_MAGENTA], 0);
  // Padding 10 by 4 around the text, at least 20 high.
  const ImVec2 text = ImGui::CalcTextSize("Press me");
  EXPECT_EQ(at_rest.max.x - at_rest.min.x, text.x + 20.0f);
  EXPECT_EQ(at_rest.max.y - at_rest.min.y, std::max(text.y + 8.0f, 20.0f));

  point_at(at_rest.min, at_rest.max);
  // This frame's result is dropped: the colours are read from the second frame with the pointer in
  // place, once the hover has settled.
  draw([] { (void)button("Press me"); });
  drawn = draw([] { (void)button("Press me"); });
  EXPECT_EQ(drawn[0].text_colour, LIGHT_MAGENTA);
  EXPECT_EQ(drawn[0].border_colour, LIGHT_MAGENTA);
  colours = vertex_colours();
  EXPECT_GT(colours[LIGHT_MAGENTA], 0);
  EXPECT_EQ(colours[LIGHT_CYAN], 0);
  EXPECT_EQ(colours[GOLD], 0);
  // Square corners: the fill is a single four-corner rectangle.
  EXPECT_EQ(colours[CONTROL_FILL], 4);

  // The mouse button is held and not released, so this is the pressed state, which must look the
  // same as hovering.
  ImGui::GetIO().MouseDown[0] = true;
  drawn = draw([] { (void)button("Press me"); });
  EXPECT_EQ(drawn[0].text_colour, LIGHT_MAGENTA);
  EXPECT_EQ(drawn[0].border_colour, LIGHT_MAGENTA);
}

TEST_F(Controls, ClickReportsOnceAndADisabledButtonNeverReportsAndIsDimmed) {
  const auto rect = draw([] { (void)button("Go"); })[0];
  int clicks = 0;
  // The clicks are added up over all the frames the click runs, so a button that reported on both
  // press and release would give 2.
  click(rect.min, rect.max, [&] { draw([&] { clicks += button("Go") ? 1 : 0; }); });
  EXPECT_EQ(clicks, 1);

  clicks = 0;
  click(rect.min, rect.max, [&] { draw([&] { clicks += button("Go", Enabled::No) ? 1 : 0; }); });
  EXPECT_EQ(clicks, 0);
  point_at(rect.min, rect.max);
  const auto drawn = draw([] { (void)button("Go", Enabled::No); });
  EXPECT_FALSE(drawn[0].enabled);
  // Even under the pointer a disabled button keeps its resting colours, dimmed.
  EXPECT_EQ(drawn[0].text_colour, LIGHT_CYAN);
  // Looks at every vertex of the disabled button, its fill, border and text alike: the alpha in
  // the top byte has to be below 255.
  for (const auto& [colour, count] : vertex_colours()) {
    if (colour == 0) continue;
    EXPECT_LT(colour >> IM_COL32_A_SHIFT, 255u) << std::hex << colour;
  }
}

TEST_F(Controls, OverriddenColoursStayInEveryState) {
  ButtonLook look;
  look.text = LIGHT_GREEN;
  look.border = PALE_GOLD;
  look.border_width = 2.0f;
  look.padding = ImVec2(66.0f, 10.0f);
  const auto rest = draw([&] { (void)button("PLAY", Enabled::Yes, look); })[0];
  // The look's own padding replaces the usual one: 66 on both sides adds 132 to the text's width.
  EXPECT_EQ(rest.max.x - rest.min.x, ImGui::CalcTextSize("PLAY").x + 132.0f);
  point_at(rest.min, rest.max);
  draw([&] { (void)button("PLAY", Enabled::Yes, look); });
  const auto hovered = draw([&] { (void)button("PLAY", Enabled::Yes, look); })[0];
  EXPECT_EQ(hovered.text_colour, LIGHT_GREEN);
  EXPECT_EQ(hovered.border_colour, PALE_GOLD);

  // Only the text fixed: the border still follows the pointer.
  ButtonLook green_text;
  // Text and border are overridden separately; the one left unset keeps its resting and hover
  // colours.
  green_text.text = LIGHT_GREEN;
  const auto update_rect = draw([&] { (void)button("PLAY", Enabled::Yes, green_text); })[0];
  point_at(update_rect.min, update_rect.max);
  draw([&] { (void)button("PLAY", Enabled::Yes, green_text); });
  const auto update = draw([&] { (void)button("PLAY", Enabled::Yes, green_text); })[0];
  EXPECT_EQ(update.text_colour, LIGHT_GREEN);
  EXPECT_EQ(update.border_colour, LIGHT_MAGENTA);
}

TEST_F(Controls, CompactButtonIsNoTallerThanItsText) {
  const auto drawn = draw([] { (void)compact_button("Default"); })[0];
  // Exactly the font size, so there is no padding above or below and the minimum height of a
  // normal button does not apply.
  EXPECT_EQ(drawn.max.y - drawn.min.y, ImGui::GetFontSize());
}

TEST_F(Controls, CheckboxFlipsItsValueOnClick) {
  bool value = false;
  const auto rect = draw([&] { (void)checkbox("Full screen", value); })[0];
  EXPECT_EQ(rect.kind, ControlKind::Checkbox);
  EXPECT_FALSE(rect.on);
  int changes = 0;
  click(rect.min, rect.max,
        [&] { draw([&] { changes += checkbox("Full screen", value) ? 1 : 0; }); });
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(value);
  // The same click on a disabled checkbox must leave the value as the first click set it, which is
  // true.
  click(rect.min, rect.max,
        [&] { draw([&] { (void)checkbox("Full screen", value, Enabled::No); }); });
  EXPECT_TRUE(value);
}

TEST_F(Controls, ComboOpensWithPaleGoldBorderAndClosesOnAPick) {
  int picked = -1;
  const char* lines[] = {"One", "Two", "Three"};
  const auto body = [&] {
    // The rows are drawn, and end_combo called, only while the list is open. That is why a closed
    // combo records one control and an open one four: the face, then rows 1 to 3.
    if (begin_combo("##mode", lines[1], 300.0f)) {
      for (int i = 0; i < 3; ++i)
        if (selectable(lines[i], i == 1)) picked = i;
      end_combo();
    }
  };
  auto drawn = draw(body);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].kind, ControlKind::Combo);
  EXPECT_EQ(drawn[0].text, "Two");
  EXPECT_EQ(drawn[0].max.x - drawn[0].min.x, 300.0f);
  EXPECT_EQ(drawn[0].border_colour, GOLD);
  EXPECT_FALSE(drawn[0].on);
  const DrawnControl face = drawn[0];
  click(face.min, face.max, [&] { draw(body); });
  // One more frame after the click, so that the list is recorded fully open and not in the frame
  // that opened it.
  drawn = draw(body);
  ASSERT_EQ(drawn.size(), 4u);
  EXPECT_TRUE(drawn[0].on);
  EXPECT_EQ(drawn[0].border_colour, PALE_GOLD);
  EXPECT_EQ(drawn[0].text_colour, LIGHT_CYAN);
  EXPECT_EQ(drawn[2].text, "Two");
  EXPECT_TRUE(drawn[2].on);
  EXPECT_EQ(drawn[2].text_colour, TEXT_YELLOW);
  EXPECT_EQ(drawn[1].text_colour, LIGHT_CYAN);
  // Control 3 is the row with index 2, so a click on it has to set picked to 2. The list must
  // close by itself after that, leaving only the face.
  const DrawnControl three = drawn[3];
  click(three.min, three.max, [&] { draw(body); });
  EXPECT_EQ(picked, 2);
  drawn = draw(body);
  EXPECT_EQ(drawn.size(), 1u);
  EXPECT_FALSE(drawn[0].on);
}

TEST_F(Controls, CollapsingHeaderStartsAsAskedAndKeepsItsState) {
  const auto body = [] {
    (void)collapsing_header("First", DefaultOpen::Yes);
    (void)collapsing_header("Second", DefaultOpen::No);
  };
  auto drawn = draw(body);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_TRUE(drawn[0].on);
  EXPECT_FALSE(drawn[1].on);
  // Nothing is drawn below an open header, so neither rectangle moves when the other header is
  // clicked. Both can be taken from the first frame.
  const DrawnControl second = drawn[1];
  click(second.min, second.max, [&] { draw(body); });
  click(drawn[0].min, drawn[0].max, [&] { draw(body); });
  drawn = draw(body);
  EXPECT_FALSE(drawn[0].on);
  EXPECT_TRUE(drawn[1].on);
}

TEST_F(Controls, TextFieldReportsLosingFocusNotEachKeystroke) {
  std::string value = "old";
  int lost = 0;
  // The return value says that the focus was lost; the text itself reaches value while typing goes
  // on. A caller that saves only on true therefore writes once for an edit, not once for each
  // letter.
  const auto body = [&] { lost += text_field("##server", value, 200.0f) ? 1 : 0; };
  const auto field = draw(body)[0];
  click(field.min, field.max, [&] { draw(body); });
  EXPECT_EQ(lost, 0);
  ImGui::GetIO().AddInputCharacter('x');
  draw(body);
  ImGui::GetIO().AddInputCharacter('y');
  draw(body);
  EXPECT_EQ(value, "oldxy");
  EXPECT_EQ(lost, 0);
  // A click elsewhere takes the focus away.
  click(ImVec2(500.0f, 400.0f), ImVec2(502.0f, 402.0f), [&] { draw(body); });
  EXPECT_EQ(lost, 1);
}

TEST_F(Controls, HoverTextShowsOnlyUnderThePointer) {
  const auto body = [] {
    (void)button("Help me");
    hover_text("Explains it");
  };
  auto drawn = draw(body);
  // The hover text is recorded even while it is not shown, so the record can't tell whether it is
  // visible. The tests below look for the toolkit's tooltip window instead.
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[1].kind, ControlKind::HoverText);
  EXPECT_EQ(drawn[1].text, "Explains it");
  EXPECT_EQ(ImGui::FindWindowByName("##Tooltip_00"), nullptr);
  point_at(drawn[0].min, drawn[0].max);
  draw(body);
  draw(body);
  const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tooltip, nullptr);
  // The toolkit keeps a window after its last use, so finding it is not enough: Active says that
  // it was drawn in this frame.
  EXPECT_TRUE(tooltip->Active);
}

// --- Keyboard focus -------------------------------------------------------------------

TEST(TabStop, MovesInDrawingOrderWithinTheFocusedWindowAndGoesRound) {
  // Stops 1, 2 and 3 in one window, 7 in a list opened over it.
  const std::vector<FocusStop> stops = {{1, 10}, {2, 10}, {7, 20}, {3, 10}};
  struct Case {
    const char* what;
    ImGuiID current;
    ImGuiID window;
    int step;
    ImGuiID expected;
  };
  // Only stops of the given window count, in the order drawn. For window 10 those are 1, 2 and 3,
  // so a step from 2 goes to 3 and not to 7, which was drawn between them. The answer 0 means that
  // there is no stop to go to.
  const Case cases[] = {
      {"Tab", 1, 10, 1, 2},
      {"Tab passes over another window's stop", 2, 10, 1, 3},
      {"Tab from the last goes to the first", 3, 10, 1, 1},
      {"Shift+Tab", 3, 10, -1, 2},
      {"Shift+Tab from the first goes to the last", 1, 10, -1, 3},
      {"Tab with no focus takes the first", 0, 10, 1, 1},
      {"Shift+Tab with no focus takes the last", 0, 10, -1, 3},
      {"a focus no longer drawn counts as none", 99, 10, 1, 1},
      {"a window of one stop keeps it", 7, 20, 1, 7},
      {"a window without stops has nowhere to go", 0, 30, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tab_stop(stops, c.current, c.window, c.step), c.expected) << c.what;
}

// The controls driven by keys as the window's back end hands them to the toolkit.
class KeyboardControls : public Controls {
protected:
  // Without the navigation flag the toolkit ignores Enter, Space and the arrows on controls.
  // Mapping each key to its own number lets press set KeysDown by ImGuiKey directly.
  KeyboardControls() {
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  }
  // A frame that starts as the screens' frames do; back says whether it asked to go back.
  std::vector<DrawnControl> draw_frame(const std::function<void()>& body, bool* back = nullptr) {
    // The body has to run between the two focus calls: the first says whether Escape asked to go
    // back, and the second follows once all the stops of the frame are known.
    return draw([&] {
      const bool asked = begin_focus_frame(Enabled::Yes);
      if (back != nullptr) *back = asked;
      body();
      (void)end_focus_frame();
    });
  }
  // The key down for one frame, then up for one; back is read in the frame it went down.
  std::vector<DrawnControl> press(ImGuiKey key, const std::function<void()>& body,
                                  bool* back = nullptr, bool shift = false) {
    // A move of the focus shows in the frame after the key went down, so the controls returned
    // come from the second frame. That frame is not given back, which keeps the answer from the
    // first one.
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key] = true;
    io.KeyShift = shift;
    draw_frame(body, back);
    io.KeysDown[key] = false;
    io.KeyShift = false;
    return draw_frame(body);
  }
  // Gives the text of the first control recorded as focused, or an empty string if there is none.
  static std::string focused(const std::vector<DrawnControl>& drawn) {
    for (const DrawnControl& control : drawn)
      if (control.focused) return control.text;
    return "";
  }
};

TEST_F(KeyboardControls, TabSkipsDisabledControlsAndEnterOrSpacePress) {
  std::map<std::string, int> presses;
  const auto body = [&] {
    // The button returns true in the frame it is pressed, so the map counts presses over all
    // frames. The value ticked starts as false each frame, so every press of the checkbox is a
    // change and counts.
    presses["One"] += button("One") ? 1 : 0;
    focus_here_if_lost();
    ImGui::SameLine();
    presses["Off"] += button("Off", Enabled::No) ? 1 : 0;
    bool ticked = false;
    presses["Tick"] += checkbox("Tick", ticked) ? 1 : 0;
  };
  // The first frame has no focus yet and gives it to One; the second is the first to show it.
  draw_frame(body);
  EXPECT_EQ(focused(draw_frame(body)), "One");
  EXPECT_EQ(focused(press(ImGuiKey_Tab, body)), "Tick");
  EXPECT_EQ(focused(press(ImGuiKey_Tab, body)), "One");
  EXPECT_EQ(focused(press(ImGuiKey_Tab, body, nullptr, true)), "Tick");
  press(ImGuiKey_Enter, body);
  press(ImGuiKey_Space, body);
  EXPECT_EQ(presses["Tick"], 2);
  EXPECT_EQ(presses["One"], 0);
  EXPECT_EQ(presses["Off"], 0);
  // The arrows move by place: up from Tick to One, the disabled Off beside it taking none.
  EXPECT_EQ(focused(press(ImGuiKey_UpArrow, body)), "One");
}

TEST_F(KeyboardControls, FocusMarkIsASquareFrameTwoPixelsWideOnePixelOutside) {
  const auto body = [] {
    (void)button("Marked");
    focus_here_if_lost();
  };
  draw_frame(body);
  const auto drawn = draw_frame(body);
  ASSERT_TRUE(drawn[0].focused);
  ImVec2 min(FLT_MAX, FLT_MAX);
  ImVec2 max(-FLT_MAX, -FLT_MAX);
  int vertices = 0;
  for (const ImDrawVert& v : ImGui::FindWindowByName("test")->DrawList->VtxBuffer) {
    // The button's own text and border are cyan and gold, so yellow vertices can only belong to
    // the mark.
    if (v.col != TEXT_YELLOW) continue;
    ++vertices;
    min = ImVec2(std::min(min.x, v.pos.x), std::min(min.y, v.pos.y));
    max = ImVec2(std::max(max.x, v.pos.x), std::max(max.y, v.pos.y));
  }
  // Four bars of four corners each, on whole pixels.
  EXPECT_EQ(vertices, 16);
  // A gap of 1 pixel and a bar of 2 put the outer edge 3 pixels outside the control.
  EXPECT_EQ(min, ImVec2(drawn[0].min.x - 3.0f, drawn[0].min.y - 3.0f));
  EXPECT_EQ(max, ImVec2(drawn[0].max.x + 3.0f, drawn[0].max.y + 3.0f));

  // Once the pointer clicks, the mark goes until a key moves the focus again.
  click(ImVec2(500.0f, 400.0f), ImVec2(502.0f, 402.0f), [&] { draw_frame(body); });
  EXPECT_EQ(vertex_colours()[TEXT_YELLOW], 0);
}

TEST_F(KeyboardControls, EscapeGoesBackUnlessItClosedAListOrLeftAField) {
  bool open_list = false;
  std::string value = "old";
  const auto body = [&] {
    (void)button("Start");
    focus_here_if_lost();
    if (begin_combo("##list", "Two", 200.0f)) {
      (void)selectable("One", false);
      (void)selectable("Two", true);
      end_combo();
    }
    (void)text_field("##field", value, 200.0f);
    // With the any-popup flag the toolkit does not look at the name, so this is true for whichever
    // list is open. It is read at the end of the body, after the combo had its chance to open or
    // close.
    open_list = ImGui::IsPopupOpen("##ComboPopup", ImGuiPopupFlags_AnyPopupId);
  };
  bool back = false;
  draw_frame(body);
  press(ImGuiKey_Escape, body, &back);
  EXPECT_TRUE(back) << "from a plain control";

  // Enter opens the list; Escape then only closes it.
  EXPECT_EQ(focused(press(ImGuiKey_Tab, body)), "Two");
  press(ImGuiKey_Enter, body);
  ASSERT_TRUE(open_list);
  // Each press that is given back overwrites it. It is still true from the first Escape, so a
  // false here really comes from this one.
  press(ImGuiKey_Escape, body, &back);
  EXPECT_FALSE(open_list);
  EXPECT_FALSE(back) << "closing the list";

  // Enter starts typing in the field; Escape then only leaves it.
  for (int tab = 0; tab < 3 && focused(draw_frame(body)) != "##field"; ++tab)
    press(ImGuiKey_Tab, body);
  // The body has three stops, so at most three Tabs reach the field wherever the focus went when
  // the list closed.
  ASSERT_EQ(focused(draw_frame(body)), "##field");
  press(ImGuiKey_Enter, body);
  // The focus alone does not mean typing: a nonzero active item shows that the field takes the
  // keys, and it must be 0 again after Escape.
  ASSERT_NE(GImGui->ActiveId, 0u);
  press(ImGuiKey_Escape, body, &back);
  EXPECT_EQ(GImGui->ActiveId, 0u);
  EXPECT_FALSE(back) << "leaving the field";
}

// --- Title and key table ------------------------------------------------------------

class Title : public GuiTest {};

TEST_F(Title, TakesTheTextSizePlusFourAndPaintsFourPasses) {
  for (int size : {22, 25}) {
    SCOPED_TRACE(size);
    ImVec2 item;
    frame([&] {
      ImGui::SetCursorScreenPos(ImVec2(30.0f, 30.0f));
      draw_title(size);
      item = ImGui::GetItemRectSize();
    });
    ImFont* mono = font(Face::Monospace, size);
    const ImVec2 text = mono->CalcTextSizeA(static_cast<float>(size), FLT_MAX, 0.0f, "VARDENHOLM");
    // The added 4 is the offset of the furthest shadow, so the item covers every pass and what
    // follows does not overlap it.
    EXPECT_NEAR(item.x, text.x + 4.0f, 0.01f);
    EXPECT_NEAR(item.y, text.y + 4.0f, 0.01f);
    // Each pass leaves its colour, and the shadows lie further right and down.
    std::map<ImU32, ImVec2> first_vertex;
    // Every pass draws the same letters, so the first vertex of each colour is the same corner of
    // the first letter. The difference between two of them is the offset between the passes.
    for (const ImDrawVert& v : ImGui::FindWindowByName("test")->DrawList->VtxBuffer)
      if (!first_vertex.contains(v.col)) first_vertex[v.col] = v.pos;
    for (ImU32 colour : {rgb(160, 0, 0), rgb(0, 160, 160), rgb(232, 232, 244), rgb(200, 200, 224)})
      ASSERT_TRUE(first_vertex.contains(colour)) << std::hex << colour;
    const ImVec2 letters = first_vertex[rgb(232, 232, 244)];
    // The colours were asserted to be present first, because a lookup of a missing one would add a
    // zero position and compare against that.
    EXPECT_EQ(first_vertex[rgb(160, 0, 0)], letters + ImVec2(4.0f, 4.0f));
    EXPECT_EQ(first_vertex[rgb(0, 160, 160)], letters + ImVec2(2.0f, 2.0f));
    EXPECT_EQ(first_vertex[rgb(200, 200, 224)], letters + ImVec2(0.8f, 0.0f));
  }
}

class KeyTable : public GuiTest {};

TEST_F(KeyTable, KeysInBoldCyanAndMeaningsWrappingSixteenToTheRight) {
  ControlRecording recording;
  const std::vector<KeyRow> rows = {
      {"P", "Enter the realms"},
      {"Letters and numbers", "Type chat"},
      {"F1", std::string(60, 'w') +
                 " long meaning that has to wrap at the width of the window for sure"}};
  frame([&] {
    ImGui::SetCursorScreenPos(ImVec2(30.0f, 30.0f));
    key_table("keys", rows);
  });
  const auto drawn = recording.take();
  // Three rows record a key and then a meaning each, so row r has its key at 2r and its meaning at
  // 2r + 1.
  ASSERT_EQ(drawn.size(), 6u);
  ImFont* strong = font(Face::Strong, 13);
  // The widest key, measured in the bold face, sets the column for all rows. Even the short key P
  // has its meaning this far to the right, plus 16.
  const float key_width = strong->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, "Letters and numbers").x;
  for (std::size_t row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const DrawnControl& key = drawn[row * 2];
    const DrawnControl& meaning = drawn[row * 2 + 1];
    EXPECT_EQ(key.text, rows[row].key);
    EXPECT_EQ(key.text_colour, LIGHT_CYAN);
    EXPECT_EQ(meaning.text_colour, TEXT_YELLOW);
    EXPECT_NEAR(meaning.min.x - drawn[0].min.x, key_width + 16.0f, 1.0f);
    EXPECT_LE(meaning.max.x, 640.0f);
    if (row > 0) {
      // A row is at least 20 high with 3 between rows, so the keys of neighbouring rows start at
      // least 23 apart.
      EXPECT_GE(key.min.y - drawn[row * 2 - 2].min.y, 20.0f + 3.0f);
    }
  }
  // The last meaning must take two lines or more; together with the right edge checked above, this
  // shows that it wrapped and was not cut off.
  EXPECT_GE(drawn[5].max.y - drawn[5].min.y, 2.0f * ImGui::GetFontSize());
}

} // namespace
} // namespace vhm
