#include <algorithm>
#include <imgui.h>
#include <string>
#include <vector>

#include "look/controls.hpp"
#include "look/fonts.hpp"
#include "platform/embedded.hpp"
#include "support/gui_fixture.hpp"

VHM_EMBEDDED(vhm_font_ubuntu_light)
VHM_EMBEDDED(vhm_font_ubuntu_bold)
VHM_EMBEDDED(vhm_font_hack)

namespace vhm {
namespace {

using test::GuiTest;

// --- Which characters a text needs beyond the first atlas ----------------------------

TEST(GlyphNeeds, NotesOnlyCharactersBeyondTheFirstAtlasAsTheToolkitDrawsThem) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<char32_t> noted;
  };
  const Case cases[] = {
      {"ascii", "/home/player/.local/share", {}},
      {"the launcher's own middle dot", "1.0 \xc2\xb7 site", {}},
      {"latin-1", "Caf\xc3\xa9 \xc2\xb7 \xc3\xbf", {0xe9, 0xff}},
      {"cyrillic, each once", "/tmp/\xd0\x94\xd0\xb0\xd0\x94", {0x414, 0x430}},
      {"greek and latin extended", "\xce\xa9\xc5\x81", {0x141, 0x3a9}},
      {"japanese", "\xe6\x97\xa5\xe6\x9c\xac", {0x65e5, 0x672c}},
      // The toolkit draws an invalid sequence, and a character beyond 16 bits, as U+FFFD.
      {"invalid bytes", "a\xff\xc0\x80\xe2\x82", {0xfffd}},
      {"beyond 16 bits", "\xf0\x9f\x98\x80", {0xfffd}},
      {"cut short at the end", "\xd0", {0xfffd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphNeeds needs;
    EXPECT_EQ(needs.note(c.text), !c.noted.empty());
    EXPECT_EQ(needs.changed(), !c.noted.empty());
    EXPECT_EQ(needs.take(), c.noted);
    EXPECT_FALSE(needs.changed());
  }
}

TEST(GlyphNeeds, ACharacterNotedOnceIsNeverNewAgainButStaysNoted) {
  GlyphNeeds needs;
  EXPECT_TRUE(needs.note("\xd0\x94"));
  EXPECT_EQ(needs.take(), std::vector<char32_t>{0x414});
  // The same text every frame asks for nothing more.
  EXPECT_FALSE(needs.note("x \xd0\x94 y"));
  EXPECT_FALSE(needs.changed());
  // A new character adds to what was noted instead of replacing it.
  EXPECT_TRUE(needs.note("\xce\xa9"));
  EXPECT_EQ(needs.take(), (std::vector<char32_t>{0x3a9, 0x414}));
}

// --- The atlas -------------------------------------------------------------------------

constexpr const char* NO_FONTCONFIG = "libvhm-no-such-fontconfig.so.1";

struct LoadedFont {
  Face face;
  int size;
};
constexpr LoadedFont EVERY_FONT[] = {{Face::Proportional, 9},  {Face::Proportional, 13},
                                     {Face::Proportional, 18}, {Face::Strong, 13},
                                     {Face::Strong, 15},       {Face::Monospace, 13},
                                     {Face::Monospace, 15},    {Face::Monospace, 22},
                                     {Face::Monospace, 25},    {Face::Monospace, 26}};

class FontAtlas : public GuiTest {
protected:
  static void reload(const std::string& fontconfig_library) {
    load_fonts(*ImGui::GetIO().Fonts, 1.0f, fontconfig_library);
    ASSERT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
  }
  // Draws the text in a label, then rebuilds the atlas between frames as the window does.
  void draw_and_rebuild(const std::string& text) {
    frame([&] { label(text); });
    ASSERT_TRUE(fonts_outdated());
    rebuild_fonts();
    ASSERT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
    EXPECT_FALSE(fonts_outdated());
  }
  // The characters that every face and size draws with a glyph of its own.
  static void expect_real_glyphs(const std::u32string& characters) {
    for (const LoadedFont& loaded : EVERY_FONT) {
      ImFont* face = font(loaded.face, loaded.size);
      ASSERT_EQ(face->FontSize, static_cast<float>(loaded.size));
      for (const char32_t c : characters) {
        SCOPED_TRACE(testing::Message()
                     << "size " << loaded.size << ", U+" << std::hex << static_cast<unsigned>(c));
        EXPECT_NE(face->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr);
        EXPECT_NE(face->FindGlyph(static_cast<ImWchar>(c)), face->FallbackGlyph);
      }
    }
  }
};

TEST_F(FontAtlas, StartsWithAsciiAndTheLaunchersOwnCharactersOnly) {
  reload(NO_FONTCONFIG);
  ImFont* body = font(Face::Proportional, 13);
  EXPECT_NE(body->FindGlyphNoFallback('~'), nullptr);
  EXPECT_NE(body->FindGlyphNoFallback(0xb7), nullptr);
  for (const ImWchar absent : {0xe9, 0x414, 0x3a9})
    EXPECT_EQ(body->FindGlyphNoFallback(absent), nullptr) << absent;
  // Drawing those never asks for a rebuild.
  frame([] { label("Launcher 0.2.2  \xc2\xb7  example.org"); });
  EXPECT_FALSE(fonts_outdated());
  // Latin-1 beyond them comes in at every size once it is drawn.
  draw_and_rebuild("Everything is kept in: /home/caf\xc3\xa9");
  expect_real_glyphs(U"aZ\u00b7\u00e9");
}

TEST_F(FontAtlas, CyrillicAndGreekPathsGetGlyphsFromTheBuiltInFaces) {
  // Without fontconfig, so that every glyph is the built-in faces' own.
  reload(NO_FONTCONFIG);
  draw_and_rebuild("Everything is kept in: /tmp/\xd0\x94\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5/"
                   "\xce\x94\xce\xb5\xce\xb4\xce\xbf\xce\xbc\xce\xad\xce\xbd\xce\xb1");
  expect_real_glyphs(U"\u0414\u0430\u043d\u044b\u0435\u0394\u03b5\u03b4\u03bf\u03bc\u03ad\u03bd");
  // ASCII is still there, and drawing the same text again asks for nothing.
  expect_real_glyphs(U"aZ\u00b7");
  frame([] { label("/tmp/\xd0\x94\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5"); });
  EXPECT_FALSE(fonts_outdated());
}

TEST_F(FontAtlas, EveryKindOfDrawnTextIsNoted) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> draw;
  };
  const Case cases[] = {
      {"label", [](const std::string& text) { label(text); }},
      {"button", [](const std::string& text) { (void)button(text.c_str()); }},
      {"checkbox",
       [](const std::string& text) {
         bool on = false;
         (void)checkbox(text.c_str(), on);
       }},
      {"combo preview",
       [](const std::string& text) {
         if (begin_combo("##combo", text.c_str(), 200.0f)) end_combo();
       }},
      {"header",
       [](const std::string& text) { (void)collapsing_header(text.c_str(), DefaultOpen::No); }},
      {"hover text",
       [](const std::string& text) {
         label("x");
         hover_text(text.c_str());
       }},
      {"what the player typed",
       [](const std::string& text) {
         std::string value = text;
         (void)text_field("##server", value, 200.0f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reload(NO_FONTCONFIG);
    frame([&] { c.draw("\xd0\x96"); });
    ASSERT_TRUE(fonts_outdated());
    rebuild_fonts();
    EXPECT_NE(font(Face::Proportional, 13)->FindGlyphNoFallback(0x416), nullptr);
  }
}

TEST_F(FontAtlas, WithoutFontconfigOtherScriptsAndMissingCharactersBecomeAQuestionMark) {
  reload(NO_FONTCONFIG);
  draw_and_rebuild("/tmp/\xe6\x97\xa5\xe6\x9c\xac \xea\x94\x80 \xff");
  for (const LoadedFont& loaded : EVERY_FONT) {
    ImFont* face = font(loaded.face, loaded.size);
    // No built-in face has U+FFFD: '?' stands in for it.
    EXPECT_EQ(face->FallbackChar, '?');
    EXPECT_EQ(face->FindGlyph(0x65e5), face->FallbackGlyph);
    EXPECT_EQ(face->FindGlyph(0xa500), face->FallbackGlyph);
  }
}

TEST_F(FontAtlas, JapaneseComesFromADesktopFontThroughFontconfig) {
  // scripts/setup installs fontconfig with a Japanese font (IPA Gothic) for this.
  reload(FONTCONFIG_LIBRARY);
  draw_and_rebuild("Everything is kept in: /tmp/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e "
                   "\xd0\x94");
  expect_real_glyphs(U"\u65e5\u672c\u8a9e\u0414");
  // A face keeps its own glyphs for what it has: Cyrillic from Ubuntu, not from the desktop.
  ImFont* body = font(Face::Proportional, 13);
  ImFont* mono = font(Face::Monospace, 13);
  EXPECT_NE(body->FindGlyph(0x414)->AdvanceX, mono->FindGlyph(0x414)->AdvanceX);
}

// The atlas reads the font files only while it builds: it makes no copy of one (a copy of
// every face for every size is megabytes), and destroying it frees none (the fixture's
// end, under the sanitizers).
TEST_F(FontAtlas, CopiesNoFontFile) {
  struct Allocations {
    std::vector<std::size_t> sizes;
    ImGuiMemAllocFunc alloc = nullptr;
    ImGuiMemFreeFunc free = nullptr;
    void* data = nullptr;
  } seen;
  ImGui::GetAllocatorFunctions(&seen.alloc, &seen.free, &seen.data);
  ImGui::SetAllocatorFunctions(
      [](std::size_t size, void* user) {
        auto& noted = *static_cast<Allocations*>(user);
        noted.sizes.push_back(size);
        return noted.alloc(size, noted.data);
      },
      [](void* memory, void* user) {
        auto& noted = *static_cast<Allocations*>(user);
        noted.free(memory, noted.data);
      },
      &seen);
  reload(FONTCONFIG_LIBRARY);
  // A desktop font merged in, and the built-in faces loaded again with it.
  draw_and_rebuild("/tmp/\xe6\x97\xa5\xe6\x9c\xac");
  ImGui::SetAllocatorFunctions(seen.alloc, seen.free, seen.data);
  ASSERT_FALSE(seen.sizes.empty());
  for (const auto file :
       {vhm_font_ubuntu_light_bytes(), vhm_font_ubuntu_bold_bytes(), vhm_font_hack_bytes()})
    EXPECT_EQ(std::ranges::count(seen.sizes, file.size()), 0) << file.size() << " bytes";
}

TEST_F(FontAtlas, WithFontconfigACharacterNoFontHasIsDrawnAsTheReplacementCharacter) {
  reload(FONTCONFIG_LIBRARY);
  // U+A500 (Vai) is in none of the fonts the tests install; 0xFF is no UTF-8 at all.
  draw_and_rebuild("/tmp/\xea\x94\x80 \xff");
  for (const LoadedFont& loaded : EVERY_FONT) {
    ImFont* face = font(loaded.face, loaded.size);
    ASSERT_NE(face->FindGlyphNoFallback(0xfffd), nullptr);
    EXPECT_EQ(face->FallbackChar, 0xfffd);
    EXPECT_EQ(face->FindGlyph(0xa500), face->FindGlyphNoFallback(0xfffd));
  }
}

} // namespace
} // namespace vhm
