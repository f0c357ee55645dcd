#pragma once
// Fonts of the desktop for the characters the built-in faces lack, found through the
// desktop's fontconfig, which is opened at run time: a desktop without it still runs.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vhm {

// True when the atlas's TrueType reader can read the face (its index in a collection, 0 in
// a single font file) and the face has a glyph for c.
[[nodiscard]] bool font_has_glyph(std::span<const std::uint8_t> font, int index, char32_t c);

// A desktop font file, read whole and kept while the atlas uses it.
struct DesktopFont {
  std::filesystem::path file;
  int index = 0; // the face in a collection (.ttc)
  std::vector<std::uint8_t> bytes;
};

class DesktopFonts {
public:
  // library: the file name of fontconfig's shared library.
  explicit DesktopFonts(std::string library);
  ~DesktopFonts();
  DesktopFonts(const DesktopFonts&) = delete;
  DesktopFonts& operator=(const DesktopFonts&) = delete;

  // A font with a glyph for c that the atlas can read; null when fontconfig cannot be
  // loaded or no font has c. Each character is looked up once, and a font already found
  // for another character is preferred.
  [[nodiscard]] const DesktopFont* font_for(char32_t c);

private:
  struct Library;
  [[nodiscard]] const DesktopFont* look_up(char32_t c);
  [[nodiscard]] const DesktopFont* read(const std::filesystem::path& file, int index, char32_t c);

  std::string library_name_;
  std::map<char32_t, const DesktopFont*> found_;
  std::vector<std::unique_ptr<DesktopFont>> fonts_;
};

} // namespace vhm
