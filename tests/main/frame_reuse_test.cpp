// Whether a frame may be drawn from the kept full frame with only the Hall picture again.

#include <array>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>

#include "look/controls.hpp"
#include "main/app_state.hpp"
#include "main/frame_reuse.hpp"
#include "main/screens/main_screen.hpp"
#include "support/gui_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

using test::FakeShell;
using test::GuiTest;
using test::TempDir;

// Tests the frame-reuse functions bottom up: the choice between a full draw and a picture-only
// draw, the digest of ImGui draw data that feeds this choice, the stripping of draw data down to
// the picture, and the font atlas mark. The digest tests render real ImGui frames through the
// fixture and then read the draw data, so each digest has to be taken before the next frame
// replaces that data. Texture names here are plain numbers that are compared but never sampled.
// The last fixture repeats the digest check on the launcher's own main screen.
ImTextureID texture(std::uintptr_t name) { return reinterpret_cast<ImTextureID>(name); }

struct KindCase {
  const char* name;
  FrameFacts facts;
  FrameKind expected;
};

TEST(ChooseFrameKind, OnlyAnUnchangedDigestOfAKeptFrameReusesIt) {
  // The one combination that allows reuse; the cases below each start from a copy of it. Fields
  // not named here keep their defaults, so the first case also pins that those defaults do not
  // force a full draw.
  const FrameFacts same{.frame_kept = true, .digest = 7, .kept_digest = 7};
  auto with = [&](const std::function<void(FrameFacts&)>& change) {
    FrameFacts facts = same;
    change(facts);
    return facts;
  };
  // A changed digest is 8 against the kept 7. In the digest 0 case both digests are equal, so the
  // comparison alone would allow reuse; frame_kept has to rule it out.
  const KindCase cases[] = {
      {"same digest", same, FrameKind::PictureOnly},
      {"changed digest", with([](FrameFacts& f) { f.digest = 8; }), FrameKind::Full},
      {"input", with([](FrameFacts& f) { f.input = true; }), FrameKind::Full},
      {"resize", with([](FrameFacts& f) { f.size_changed = true; }), FrameKind::Full},
      {"first frame", with([](FrameFacts& f) { f.frame_kept = false; }), FrameKind::Full},
      {"first frame, digest 0 as the unset kept one",
       with([](FrameFacts& f) { f.frame_kept = false, f.digest = 0, f.kept_digest = 0; }),
       FrameKind::Full},
      {"atlas rebuilt", with([](FrameFacts& f) { f.atlas_changed = true; }), FrameKind::Full},
      {"picture covered", with([](FrameFacts& f) { f.picture_covered = true; }), FrameKind::Full},
  };
  for (const KindCase& c : cases) EXPECT_EQ(choose_frame_kind(c.facts), c.expected) << c.name;
}

class DrawDigestTest : public GuiTest {
protected:
  // Both names count as the picture, so the digest must treat 11 and 12 alike, while any other
  // name is ordinary content.
  const std::array<ImTextureID, 2> picture{texture(11), texture(12)};

  // Draws one complete frame with body adding to the window's draw list, then digests the result.
  // The digest is returned by value, so two frames can be compared after the draw data of the
  // first is gone.
  DrawDigest digest_of(const std::function<void(ImDrawList*)>& body) {
    frame([&] { body(ImGui::GetWindowDrawList()); });
    return digest_draw_data(*ImGui::GetDrawData(), picture);
  }
  // A scene of some text, a rectangle and the picture drawn with the given texture.
  std::function<void(ImDrawList*)> scene(ImTextureID image, const std::string& text = "Status",
                                         float picture_x = 40.0f) {
    // Captures by copy, because the returned function runs after the arguments of scene, the text
    // among them, have gone out of scope.
    return [=](ImDrawList* list) {
      list->AddRectFilled(ImVec2(10, 10), ImVec2(200, 220), IM_COL32(185, 162, 74, 255));
      list->AddImage(image, ImVec2(picture_x, 40), ImVec2(picture_x + 150, 220));
      list->AddText(ImVec2(300, 40), IM_COL32_WHITE, text.c_str());
    };
  }
};

TEST_F(DrawDigestTest, WhichPictureTextureIsDrawnDoesNotChangeIt) {
  const DrawDigest first = digest_of(scene(picture[0]));
  const DrawDigest second = digest_of(scene(picture[1]));
  EXPECT_EQ(first.value, second.value);
  EXPECT_FALSE(first.picture_covered);
  // The same frame again gives the same digest.
  EXPECT_EQ(digest_of(scene(picture[0])).value, first.value);
}

TEST_F(DrawDigestTest, AnyOtherChangeChangesIt) {
  const std::uint64_t base = digest_of(scene(picture[0])).value;
  struct Change {
    const char* name;
    std::function<void(ImDrawList*)> body;
  };
  // Each entry departs from the base scene in one respect, some as small as they can be: a single
  // letter, one pixel, or one step of blue (74 to 75). The texture 20 entry is the counterpart of
  // the test above: swapping 11 for 12 is ignored, swapping in a name outside the picture is not.
  const Change changes[] = {
      {"other text", scene(picture[0], "Game closed")},
      {"one letter", scene(picture[0], "Statu5")},
      {"picture moved", scene(picture[0], "Status", 41.0f)},
      {"a texture not of the picture", scene(texture(20))},
      {"a rectangle's colour",
       [&](ImDrawList* list) {
         list->AddRectFilled(ImVec2(10, 10), ImVec2(200, 220), IM_COL32(185, 162, 75, 255));
         list->AddImage(picture[0], ImVec2(40, 40), ImVec2(190, 220));
         list->AddText(ImVec2(300, 40), IM_COL32_WHITE, "Status");
       }},
      {"clipped differently",
       [&](ImDrawList* list) {
         // The drawing calls are those of the base scene; what differs is the clip rectangle
         // around them.
         list->PushClipRect(ImVec2(0, 0), ImVec2(400, 400));
         scene(picture[0])(list);
         list->PopClipRect();
       }},
  };
  for (const Change& change : changes) EXPECT_NE(digest_of(change.body).value, base) << change.name;

  // Comes after the loop, so that the comparisons above differ from the base by their drawing and
  // not by the display size as well.
  ImGui::GetIO().DisplaySize = ImVec2(700.0f, 540.0f);
  EXPECT_NE(digest_of(scene(picture[0])).value, base) << "display size";
}

TEST_F(DrawDigestTest, AHoveredButtonChangesIt) {
  ImVec2 min;
  ImVec2 max;
  const auto body = [&](ImDrawList*) {
    (void)button("Repair game files", Enabled::Yes);
    // ImGui reports the rectangle of the last item submitted, so this has to follow the button
    // directly.
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  };
  // The first frame also yields the button's rectangle, which is needed before the pointer can be
  // placed on it.
  const std::uint64_t plain = digest_of(body).value;
  point_at(min, max);
  EXPECT_NE(digest_of(body).value, plain);
}

TEST_F(DrawDigestTest, TellsWhatIsDrawnOverThePicture) {
  struct Case {
    const char* name;
    std::function<void(ImDrawList*)> after_picture;
    bool covered;
  };
  // The picture spans x 40 to 190 and y 40 to 220. The corner case overlaps it by 10 by 20 pixels
  // (180 to 190, 200 to 220) and counts; the one starting at x = 190 shares just the edge and does
  // not.
  const Case cases[] = {
      {"nothing", [](ImDrawList*) {}, false},
      {"a rectangle inside",
       [](ImDrawList* l) { l->AddRectFilled(ImVec2(100, 100), ImVec2(120, 120), 0xFFFFFFFF); },
       true},
      {"a rectangle over its corner",
       [](ImDrawList* l) { l->AddRectFilled(ImVec2(180, 200), ImVec2(260, 260), 0xFFFFFFFF); },
       true},
      {"a rectangle touching its right edge",
       [](ImDrawList* l) { l->AddRectFilled(ImVec2(190, 40), ImVec2(260, 220), 0xFFFFFFFF); },
       false},
      {"text beside it", [](ImDrawList* l) { l->AddText(ImVec2(300, 40), 0xFFFFFFFF, "PLAY"); },
       false},
      {"a rectangle over it, clipped away",
       [](ImDrawList* l) {
         // The rectangle itself overlaps the picture from x = 100 to 190, but the clip leaves x =
         // 200 to 300 visible, right of the picture. Coverage therefore has to be judged on the
         // clipped area.
         l->PushClipRect(ImVec2(200, 0), ImVec2(640, 540));
         l->AddRectFilled(ImVec2(100, 100), ImVec2(300, 120), 0xFFFFFFFF);
         l->PopClipRect();
       },
       false},
  };
  for (const Case& c : cases) {
    const DrawDigest digest = digest_of([&](ImDrawList* list) {
      list->AddImage(picture[0], ImVec2(40, 40), ImVec2(190, 220));
      c.after_picture(list);
    });
    EXPECT_EQ(digest.picture_covered, c.covered) << c.name;
  }
  // What lies under the picture is drawn before it and stays in the kept frame.
  EXPECT_FALSE(digest_of([&](ImDrawList* list) {
                 list->AddRectFilled(ImVec2(0, 0), ImVec2(640, 540), 0xFF000000);
                 list->AddImage(picture[0], ImVec2(40, 40), ImVec2(190, 220));
               }).picture_covered);
  // A window drawn after the one with the picture (a tooltip, a popup) counts as well.
  EXPECT_TRUE(digest_of([&](ImDrawList* list) {
                list->AddImage(picture[0], ImVec2(40, 40), ImVec2(190, 220));
                // ImGui puts the foreground list after the windows' lists, so coverage has to be
                // followed across lists and not just within the one that holds the picture.
                ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(50, 50), ImVec2(60, 60),
                                                              0xFFFFFFFF);
              }).picture_covered);
}

TEST_F(DrawDigestTest, KeepPictureOnlyLeavesOnlyThePictureDrawing) {
  // The picture sits between two texts and is followed by an unrelated image, so commands before
  // and after it have to be dropped. It uses the second name, which shows that the match is not
  // limited to the first.
  frame([&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddText(ImVec2(300, 40), IM_COL32_WHITE, "Status");
    list->AddImage(picture[1], ImVec2(40, 40), ImVec2(190, 220));
    list->AddText(ImVec2(300, 80), IM_COL32_WHITE, "More");
    list->AddImage(texture(20), ImVec2(300, 300), ImVec2(320, 320));
  });
  ImDrawData& data = *ImGui::GetDrawData();
  // Changes the draw data in place; the commands checked below are the ones a renderer would
  // receive.
  keep_picture_only(data, picture);
  int picture_commands = 0;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    for (const ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
      if (cmd.TextureId == picture[1]) {
        ++picture_commands;
        // Six indices are the two triangles of one image quad, so the picture's own geometry is
        // untouched.
        EXPECT_EQ(cmd.ElemCount, 6u);
        EXPECT_GT(cmd.ClipRect.z, cmd.ClipRect.x);
        EXPECT_GT(cmd.ClipRect.w, cmd.ClipRect.y);
      } else {
        // A dropped command may stay in the buffer, provided it draws no indices and its clip
        // rectangle has no width.
        EXPECT_EQ(cmd.ElemCount, 0u);
        EXPECT_LE(cmd.ClipRect.z, cmd.ClipRect.x);
      }
    }
  }
  // Without this count the loop would also pass if the picture's command had been emptied or lost.
  EXPECT_EQ(picture_commands, 1);
}

TEST(AtlasMark, ChangesWhenTheAtlasGainsGlyphsOrAnotherTexture) {
  ImFontAtlas atlas;
  atlas.AddFontDefault();
  ASSERT_TRUE(atlas.Build());
  const std::uint64_t first = atlas_mark(atlas);
  EXPECT_EQ(atlas_mark(atlas), first);

  atlas.SetTexID(texture(5));
  const std::uint64_t with_texture = atlas_mark(atlas);
  EXPECT_NE(with_texture, first);

  // The same font with Cyrillic added, built again into the same texture name.
  atlas.Clear();
  ImFontConfig config;
  // Pairs of first and last character, ended by 0. ImGui keeps the pointer instead of copying the
  // ranges, so the array has to outlive the build.
  static const ImWchar ranges[] = {0x0020, 0x00FF, 0x0400, 0x04FF, 0};
  config.GlyphRanges = ranges;
  atlas.AddFontDefault(&config);
  ASSERT_TRUE(atlas.Build());
  atlas.SetTexID(texture(5));
  // The texture name is 5 both times, so the difference has to come from the rebuilt atlas itself.
  EXPECT_NE(atlas_mark(atlas), with_texture);
}

// The real main screen: its frames differ only in the picture while nothing happens, and
// a new status line shows as a change.
class MainScreenDigest : public GuiTest {
protected:
  MainScreenDigest() {
    app.data_dir = home.path() / "data";
    app.emulator = EmulatorLocation{home.path() / "dosbox", home.path() / "files"};
    app.hall_frames = HallPicture{{1, 2, 3, 4}, 0.0};
    // Takes the names from the app's own frames, so the digest recognises whichever one the screen
    // draws.
    for (std::size_t i = 0; i < picture.size(); ++i)
      picture[i] = texture(app.hall_frames->frames[i]);
  }
  DrawDigest draw_at(double now) {
    shell.now = now;
    // A fixed step for ImGui, independent of now, so that the time given to the shell is what
    // varies between frames.
    ImGui::GetIO().DeltaTime = 1.0f / 6.0f;
    bare_frame([&] { draw_main_screen(app, shell, busy(app)); });
    return digest_draw_data(*ImGui::GetDrawData(), picture);
  }

  TempDir home;
  LauncherApp app;
  FakeShell shell;
  ControlRecording recording;
  std::array<ImTextureID, 4> picture{};
};

TEST_F(MainScreenDigest, PictureTicksKeepItAndAStatusChangesIt) {
  (void)draw_at(0.0);
  // Taken from the second frame, since ImGui can settle parts of a layout from the frame before.
  const DrawDigest idle = draw_at(0.1);
  EXPECT_FALSE(idle.picture_covered);
  // Ticks of 15/91 s: every frame of the cycle comes up, with the same digest.
  for (int tick = 1; tick <= 8; ++tick)
    EXPECT_EQ(draw_at(0.1 + tick * 15.0 / 91.0).value, idle.value) << "tick " << tick;

  set_status(app, "Game closed. Farewell - may your road be safe.", StatusMark::Fine);
  // Later than the last tick, which falls at about 1.42 s. The ticks left the digest alone, so the
  // change comes from the status line.
  EXPECT_NE(draw_at(2.0).value, idle.value);
}

} // namespace
} // namespace vhm
