// ImVec2 arithmetic.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "look/pixel_art.hpp"

#include <cmath>
#include <imgui_internal.h>
#include <vector>

#include "look/controls.hpp"
#include "look/drawing.hpp"
#include "look/fonts.hpp"
#include "support/gui_fixture.hpp"

namespace vhm {
namespace {

using test::FakeShell;
using test::GuiTest;

TEST(PixelArtFactor, TheLargestWholeNumberThatFits) {
  struct Case {
    float scale;
    int factor;
  };
  const Case cases[] = {{1.0f, 1},
                        {1.25f, 1},
                        {1.5f, 1},
                        {1.75f, 1},
                        {2.0f, 2},
                        {2.5f, 2},
                        {3.0f, 3},
                        {4.0f, 4},
                        {0.5f, 1},
                        // A drawable size over a window size a hair below 2.
                        {2159.0f / 1080.0f + 0.0009f, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(pixel_art_factor(c.scale), c.factor);
  }
}

TEST(SnapToScreenPixel, MovesToTheScreenPixelCornerAtOrBefore) {
  struct Case {
    float scale;
    ImVec2 position, snapped;
  };
  const Case cases[] = {
      {1.0f, {10.0f, 20.0f}, {10.0f, 20.0f}},
      {1.0f, {10.7f, 20.2f}, {10.0f, 20.0f}},
      {2.0f, {10.5f, 20.25f}, {10.5f, 20.0f}},
      {1.5f, {10.0f, 11.0f}, {10.0f, 32.0f / 3.0f}},
      {1.5f, {2.0f / 3.0f, 4.0f / 3.0f}, {2.0f / 3.0f, 4.0f / 3.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    const ImVec2 snapped = snap_to_screen_pixel(c.position, c.scale);
    EXPECT_NEAR(snapped.x, c.snapped.x, 1e-4f);
    EXPECT_NEAR(snapped.y, c.snapped.y, 1e-4f);
  }
}

// The window-less context on a screen of a given scale: the fonts rasterised for it.
class ScaledScreen : public GuiTest {
protected:
  void use_scale(float scale) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    load_fonts(*io.Fonts, scale);
  }
  ~ScaledScreen() override { atlas_sampling = {}; }
  ScaledScreen() = default;
  ScaledScreen(const ScaledScreen&) = delete;
  ScaledScreen& operator=(const ScaledScreen&) = delete;

  struct Quad {
    ImVec2 min, max;       // logical
    ImVec2 uv_min, uv_max; // atlas
  };
  // The textured quads of the test window's draw list (glyphs), in drawing order.
  static std::vector<Quad> glyph_quads() {
    const ImDrawList* list = ImGui::FindWindowByName("test")->DrawList;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    std::vector<Quad> quads;
    for (int v = 0; v + 3 < list->VtxBuffer.Size; v += 4) {
      const ImDrawVert& a = list->VtxBuffer[v];
      const ImDrawVert& c = list->VtxBuffer[v + 2];
      if (a.uv == white) continue;
      quads.push_back(Quad{a.pos, c.pos, a.uv, c.uv});
    }
    return quads;
  }
  // Each glyph's screen pixels over its atlas texels, across and down.
  static void expect_texels_magnified(const std::vector<Quad>& quads, float scale, float by) {
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ASSERT_FALSE(quads.empty());
    for (const Quad& quad : quads) {
      EXPECT_NEAR((quad.max.x - quad.min.x) * scale,
                  (quad.uv_max.x - quad.uv_min.x) * static_cast<float>(atlas.TexWidth) * by, 1e-3f);
      EXPECT_NEAR((quad.max.y - quad.min.y) * scale,
                  (quad.uv_max.y - quad.uv_min.y) * static_cast<float>(atlas.TexHeight) * by,
                  1e-3f);
    }
  }
};

TEST_F(ScaledScreen, TextIsRasterisedForTheScreenAndLaidOutInLogicalPixels) {
  constexpr const char* TEXT = "Everything is kept in: /home/player";
  use_scale(1.0f);
  float width_at_1 = 0.0f;
  frame([&] { width_at_1 = ImGui::CalcTextSize(TEXT).x; });
  for (const float scale : {1.0f, 1.5f, 2.0f, 3.0f}) {
    SCOPED_TRACE(scale);
    use_scale(scale);
    ImFont* body = font(Face::Proportional, 13);
    EXPECT_EQ(body->FontSize, 13.0f * scale);
    EXPECT_FLOAT_EQ(logical_size(body), 13.0f);
    float line_height = 0.0f;
    float width = 0.0f;
    frame([&] {
      ImGui::SetCursorScreenPos(ImVec2(30.0f, 30.0f));
      label(TEXT, TEXT_YELLOW, body);
      line_height = ImGui::GetFontSize();
      width = ImGui::CalcTextSize(TEXT).x;
    });
    EXPECT_FLOAT_EQ(line_height, 13.0f);
    // Glyph advances are whole screen pixels, so a line may differ by a fraction of a
    // logical pixel a glyph, not by the scale.
    EXPECT_NEAR(width, width_at_1, 0.1f * width_at_1);
    // One atlas texel a screen pixel: sharp, neither stretched nor shrunk.
    expect_texels_magnified(glyph_quads(), scale, 1.0f);
  }
}

TEST_F(ScaledScreen, OnAFractionalScaleEveryGlyphLiesOnWholeScreenPixels) {
  for (const float scale : {1.25f, 1.5f, 2.5f}) {
    SCOPED_TRACE(scale);
    use_scale(scale);
    // Lines at whole logical pixels, which are not whole screen pixels at these scales.
    frame([&] {
      for (int line = 0; line < 5; ++line) {
        ImGui::SetCursorScreenPos(ImVec2(31.0f + static_cast<float>(line), 31.0f + 17.0f * line));
        label("Everything is kept in: /home/player", TEXT_YELLOW, font(Face::Proportional, 13));
      }
    });
    snap_to_screen_pixels(ImGui::GetDrawData(), scale);
    const auto quads = glyph_quads();
    for (const Quad& quad : quads)
      for (const float edge : {quad.min.x, quad.min.y, quad.max.x, quad.max.y})
        EXPECT_NEAR(edge * scale, std::round(edge * scale), 1e-3f);
    // Still one atlas texel a screen pixel.
    expect_texels_magnified(quads, scale, 1.0f);
  }
}

TEST_F(ScaledScreen, OnAWholeScaleTheDrawingStaysAsItIs) {
  use_scale(2.0f);
  frame([&] {
    ImGui::SetCursorScreenPos(ImVec2(31.25f, 31.75f));
    draw_title(25);
  });
  const ImDrawList* list = ImGui::FindWindowByName("test")->DrawList;
  const std::vector<ImDrawVert> before(list->VtxBuffer.begin(), list->VtxBuffer.end());
  snap_to_screen_pixels(ImGui::GetDrawData(), 2.0f);
  ASSERT_EQ(list->VtxBuffer.Size, static_cast<int>(before.size()));
  for (int v = 0; v < list->VtxBuffer.Size; ++v)
    EXPECT_EQ(list->VtxBuffer[v].pos, before[static_cast<std::size_t>(v)].pos);
}

void nearest(const ImDrawList*, const ImDrawCmd*) {}
void smooth(const ImDrawList*, const ImDrawCmd*) {}

TEST_F(ScaledScreen, TheTitleIsItsUnscaledPixelsMagnifiedByAWholeNumber) {
  struct Case {
    float scale;
    int factor;
  };
  for (const Case c : {Case{1.0f, 1}, Case{1.5f, 1}, Case{2.0f, 2}, Case{3.0f, 3}}) {
    SCOPED_TRACE(c.scale);
    use_scale(c.scale);
    atlas_sampling = AtlasSampling{.nearest = &nearest, .smooth = &smooth};
    ImVec2 item;
    frame([&] {
      ImGui::SetCursorScreenPos(ImVec2(31.0f, 31.0f));
      draw_title(25);
      item = ImGui::GetItemRectSize();
    });
    // The room it takes stays the logical one.
    const ImVec2 text =
        font(Face::Monospace, 25)->CalcTextSizeA(25.0f, FLT_MAX, 0.0f, "VARDENHOLM");
    EXPECT_NEAR(item.x, text.x + 4.0f, 0.01f);
    EXPECT_NEAR(item.y, text.y + 4.0f, 0.01f);
    const auto quads = glyph_quads();
    expect_texels_magnified(quads, c.scale, static_cast<float>(c.factor));
    // Magnified, every art pixel begins on a screen pixel that is a multiple of the factor
    // from the first glyph's, so that no two passes split each other's pixels. (Unmagnified
    // on a fractional scale, the window moves each corner to a screen pixel when it draws.)
    if (c.factor > 1) {
      const ImVec2 first = quads.front().min * c.scale;
      for (const Quad& quad : quads) {
        const ImVec2 from = quad.min * c.scale - first;
        EXPECT_NEAR(std::remainder(from.x, static_cast<float>(c.factor)), 0.0f, 1e-3f);
        EXPECT_NEAR(std::remainder(from.y, static_cast<float>(c.factor)), 0.0f, 1e-3f);
      }
    }
    // Magnified glyphs are sampled nearest, and the atlas is smooth again afterwards.
    std::vector<ImDrawCallback> callbacks;
    for (const ImDrawCmd& cmd : ImGui::FindWindowByName("test")->DrawList->CmdBuffer)
      if (cmd.UserCallback != nullptr) callbacks.push_back(cmd.UserCallback);
    if (c.factor > 1)
      EXPECT_EQ(callbacks, (std::vector<ImDrawCallback>{&nearest, &smooth}));
    else
      EXPECT_TRUE(callbacks.empty());
  }
}

// Each row of the stretched frame is the frame's row with every pixel repeated once or
// twice, in order: the unscaled stretch of 88 to 150 by 180, ready to be magnified whole.
void expect_stretch_of(const FakeShell::Texture& stretched, const FakeShell::Texture& frame) {
  ASSERT_EQ(stretched.width, 150);
  ASSERT_EQ(stretched.height, 180);
  const auto pixel = [](const FakeShell::Texture& t, int x, int y) {
    const auto* p = &t.rgba[static_cast<std::size_t>(y * t.width + x) * 4];
    return IM_COL32(p[0], p[1], p[2], p[3]);
  };
  // Rows: the source row of each, which must advance by 0 or 1 and end at 87.
  const auto source_of = [](int at, int size) { return (2 * at + 1) * 88 / (2 * size); };
  int previous_row = 0;
  for (int y = 0; y < 180; ++y) {
    const int row = source_of(y, 180);
    ASSERT_LE(row - previous_row, 1);
    previous_row = row;
    int run = 0;
    int column = 0;
    for (int x = 0; x < 150; ++x) {
      if (x > 0 && source_of(x, 150) != column) {
        ASSERT_TRUE(run == 1 || run == 2) << x;
        run = 0;
      }
      column = source_of(x, 150);
      ++run;
      ASSERT_EQ(pixel(stretched, x, y), pixel(frame, column, row)) << x << "," << y;
    }
    ASSERT_EQ(column, 87);
  }
  EXPECT_EQ(previous_row, 87);
}

TEST_F(ScaledScreen, TheHallFramesAreStretchedOnceOnAScaledScreen) {
  FakeShell unscaled;
  (void)load_hall_picture(unscaled, 0.0, 1.0f);
  ASSERT_EQ(unscaled.textures.size(), 4u);
  for (const float scale : {1.5f, 2.0f}) {
    SCOPED_TRACE(scale);
    FakeShell scaled;
    const HallPicture picture = load_hall_picture(scaled, 2.5, scale);
    EXPECT_EQ(picture.started_at, 2.5);
    ASSERT_EQ(scaled.textures.size(), 4u);
    for (std::size_t frame = 0; frame < 4; ++frame) {
      SCOPED_TRACE(frame);
      EXPECT_EQ(picture.frames[frame], 101 + frame);
      expect_stretch_of(scaled.textures[frame], unscaled.textures[frame]);
    }
  }
}

TEST_F(ScaledScreen, TheHallPictureIsWholeScreenPixelsCentredInItsRoom) {
  struct Case {
    float scale;
    float pixel; // logical size of an art pixel
  };
  for (const Case c :
       {Case{1.0f, 1.0f}, Case{1.5f, 1.0f / 1.5f}, Case{2.0f, 1.0f}, Case{2.5f, 0.8f}}) {
    SCOPED_TRACE(c.scale);
    use_scale(c.scale);
    FakeShell shell;
    const HallPicture picture{{11, 12, 13, 14}, 0.0};
    ImRect room;
    frame([&] {
      ImGui::SetCursorScreenPos(ImVec2(31.0f, 31.0f));
      draw_hall_picture(picture, shell);
      room = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    });
    EXPECT_EQ(room.GetSize(), ImVec2(156.0f, 186.0f));
    // The outer frame (the first rectangle) and the image (the frame texture's quad).
    const ImDrawList* list = ImGui::FindWindowByName("test")->DrawList;
    const ImVec2 frame_min = list->VtxBuffer[0].pos;
    const ImVec2 frame_max = list->VtxBuffer[2].pos;
    const ImVec2 image_min = list->VtxBuffer[list->VtxBuffer.Size - 4].pos;
    const ImVec2 image_max = list->VtxBuffer[list->VtxBuffer.Size - 2].pos;
    EXPECT_NEAR((frame_max.x - frame_min.x) / c.pixel, 156.0f, 1e-3f);
    EXPECT_NEAR((frame_max.y - frame_min.y) / c.pixel, 186.0f, 1e-3f);
    EXPECT_NEAR((image_max.x - image_min.x) / c.pixel, 150.0f, 1e-3f);
    EXPECT_NEAR((image_max.y - image_min.y) / c.pixel, 180.0f, 1e-3f);
    EXPECT_NEAR((image_min.x - frame_min.x) / c.pixel, 3.0f, 1e-3f);
    for (const float edge : {frame_min.x, frame_min.y, image_min.x, image_min.y}) {
      const float screen = edge * c.scale;
      EXPECT_NEAR(screen, std::round(screen), 1e-3f);
    }
    EXPECT_TRUE(room.Contains(ImRect(frame_min, frame_max)));
    // Centred to within a screen pixel.
    EXPECT_NEAR((frame_min.x + frame_max.x) * 0.5f, room.GetCenter().x, 1.0f / c.scale);
    EXPECT_NEAR((frame_min.y + frame_max.y) * 0.5f, room.GetCenter().y, 1.0f / c.scale);
  }
}

} // namespace
} // namespace vhm
