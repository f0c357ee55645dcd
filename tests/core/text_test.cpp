/*
 * Pins down the text helpers with tables of inputs and exact results, mostly at the byte level.
 * The UTF-8 functions have to agree: is_valid_utf8 is true just where lossy_utf8 changes nothing,
 * and take_code_point gives one replacement for the same bytes as lossy_utf8 does. The other
 * helpers split lines, change case, trim blanks and convert hex, and their tables mark where ASCII
 * rules end and Unicode rules begin.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace vhm {
namespace {

// The literal is split after \xff because b is a hex digit and would be read as part of the
// escape. ED may be followed only by 80 to 9F, so in ED A0 80 no two bytes belong together and
// each gets its own EF BF BD, the bytes of U+FFFD.
TEST(Text, LossyUtf8ReplacesInvalidBytes) {
  EXPECT_EQ(lossy_utf8("plain \xc3\xa9"), "plain \xc3\xa9");
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"),
            "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"); // surrogate: not UTF-8
}

TEST(Text, Utf8ValidityAtTheEdgesOfEachSequenceLength) {
  // An overlong form spends more bytes than its value needs: C1 BF would give 1 * 64 + 63 = 127,
  // which fits in one byte, while C2 80 gives 128, the first value that needs two. The nul case
  // states its length, as a view made from a plain literal would end at the nul and be empty.
  const struct {
    const char* name;
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"nul", std::string_view("\0", 1), true},
      {"last of one byte", "\x7f", true},
      {"first of two bytes", "\xc2\x80", true},
      {"first of three bytes", "\xe0\xa0\x80", true},
      {"last before the surrogates", "\xed\x9f\xbf", true},
      {"first after the surrogates", "\xee\x80\x80", true},
      {"first of four bytes", "\xf0\x90\x80\x80", true},
      {"emoji", "\xf0\x9f\x98\x80", true},
      {"last code point", "\xf4\x8f\xbf\xbf", true},
      {"overlong two bytes", "\xc1\xbf", false},
      {"overlong nul", "\xc0\x80", false},
      {"overlong three bytes", "\xe0\x9f\xbf", false},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", false},
      {"first surrogate", "\xed\xa0\x80", false},
      {"last surrogate", "\xed\xbf\xbf", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"lead byte beyond F4", "\xf5\x80\x80\x80", false},
      {"lone continuation byte", "\x80", false},
      {"two bytes cut short", "\xc3", false},
      {"three bytes cut short", "\xe2\x82", false},
      {"four bytes cut short", "\xf0\x9f\x98", false},
      {"cut short before ascii", "\xe2\x82z", false},
      {"one more continuation byte", "\xc3\xa9\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
    // Valid text passes through for display unchanged; anything else does not.
    EXPECT_EQ(lossy_utf8(c.bytes) == c.bytes, c.valid) << c.name;
  }
}

// A line feed ends a line instead of separating two, so a final one adds no empty line. A carriage
// return is dropped just when a line feed follows it directly.
TEST(Text, LinesSplitAtLineFeedsWithTheirCarriageReturns) {
  const struct {
    std::string_view text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\rb\n", {"a\rb"}},
      {"last without a line feed\r", {"last without a line feed\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(text_lines(c.text), c.lines) << c.text;
}

TEST(Text, CodePointsOfValidAndInvalidUtf8) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::u32string expected;
  };
  // The number of replacements depends on how far a sequence was valid. E2 82 is a proper start
  // cut off by z and gives one. C0 can't start a sequence and neither can the 80 after it, so they
  // give two.
  const Case cases[] = {
      {"ascii and latin-1", "a\xc3\xa9", U"a\u00e9"},
      {"cyrillic", "\xd0\x94\xd0\xb0", U"\u0414\u0430"},
      {"three bytes", "\xe6\x97\xa5", U"\u65e5"},
      {"four bytes", "\xf0\x9f\x98\x80", U"\U0001f600"},
      {"stray continuation byte", "\x80x", U"\ufffdx"},
      {"byte never in utf-8", "\xff\xfe", U"\ufffd\ufffd"},
      {"overlong", "\xc0\x80", U"\ufffd\ufffd"},
      {"surrogate", "\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},
      // A sequence cut short stands for one replacement, and the next character survives.
      {"cut short before ascii", "\xe2\x82z", U"\ufffdz"},
      {"cut short at the end", "a\xf0\x9f\x98", U"a\ufffd"},
      {"nul inside", std::string_view("a\0b", 3), std::u32string(U"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // take_code_point shortens the view it is given, so the decoding runs on a copy and c.bytes
    // stays whole. The loop relies on a call taking at least one byte from text that isn't empty.
    std::string_view rest = c.bytes;
    std::u32string decoded;
    while (!rest.empty()) decoded.push_back(take_code_point(rest));
    EXPECT_EQ(decoded, c.expected);
    // Each replacement stands for exactly the bytes lossy_utf8 replaces.
    std::string_view again = c.bytes;
    std::string replaced;
    while (!again.empty()) {
      const std::string_view before = again;
      // A U+FFFD truly present in the input looks like a replacement, so the bytes are checked and
      // it is copied as it stands. The difference in size is what the call took: E2 82 z shrinks
      // from 3 bytes to 1, so two bytes became one mark.
      if (take_code_point(again) == REPLACEMENT_CHARACTER && !before.starts_with("\xef\xbf\xbd"))
        replaced += "\xef\xbf\xbd";
      else
        replaced += before.substr(0, before.size() - again.size());
    }
    EXPECT_EQ(replaced, lossy_utf8(c.bytes));
  }
  std::string_view empty;
  // A nul in the text also decodes to zero, so a caller must test for emptiness and not take this
  // value as the end.
  EXPECT_EQ(take_code_point(empty), U'\0');
}

TEST(Text, UpperCaseChangesOnlyLettersWithAnAsciiUpperCase) {
  // The length can change: the three-byte ligature becomes the two letters FI. A character whose
  // upper case lies outside ASCII keeps its bytes.
  const struct {
    std::string_view text;
    std::string_view upper;
  } cases[] = {
      {"vhm.cfg", "VHM.CFG"},
      {"Port=1", "PORT=1"},
      {"stra\xc3\x9f"
       "e",
       "STRASSE"},                                // sharp s
      {"\xef\xac\x81le", "FILE"},                 // fi ligature
      {"\xc4\xb1", "I"},                          // dotless i
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9T\xc3\xa9"}, // e acute has no ASCII upper case
      {"a\xff"
       "b",
       "A\xef\xbf\xbd"
       "B"}, // invalid byte replaced
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(upper_case(c.text), c.upper) << c.text;
}

TEST(Text, AsciiLetterCase) {
  EXPECT_EQ(ascii_lower("DOSBox Staging, Version 0.82 [SDL]"),
            "dosbox staging, version 0.82 [sdl]");
  // Bytes beyond ASCII stay as they are, even where they stand for capital letters.
  EXPECT_EQ(ascii_lower("\xc3\x89T\xc3\x89"), "\xc3\x89t\xc3\x89");

  const struct {
    std::string_view a;
    std::string_view b;
    bool equal;
  } cases[] = {
      {"GAME.EXE", "game.exe", true},
      {"Game.Exe", "gAME.eXE", true},
      {"", "", true},
      {"GAME.EXE", "GAME.EX", false},
      {"GAME.EXE", "GAME.EXF", false},
      // Only A-Z and a-z pair up: '@' and '`' lie 32 apart as the letters do.
      {"@", "`", false},
      {"[", "{", false},
      {"\xc3\x89", "\xc3\xa9", false},
  };
  // Both orders are tried because lengths may differ: a comparison that stopped at the end of the
  // first text would take GAME.EX for equal to GAME.EXE.
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
    EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " ~ " << c.a;
  }
}

TEST(Text, TrimmingBlanks) {
  // ASCII trimming stops at the first byte that isn't one of its blanks, so with C2 A0 at the ends
  // even the plain blanks behind it stay. Vertical tab and form feed are blanks to both functions.
  const struct {
    std::string_view text;
    std::string_view ascii_trimmed;
    std::string_view unicode_trimmed;
  } cases[] = {
      {"  key = value \t", "key = value", "key = value"},
      {"\r\nline\r\n", "line", "line"},
      {"\v\fboth\f\v", "both", "both"},
      {"inner  blanks stay", "inner  blanks stay", "inner  blanks stay"},
      {" \t\r\n", "", ""},
      {"", "", ""},
      // A no-break space is no ASCII blank, but Unicode white space, and so is what lies
      // beyond it.
      {"\xc2\xa0 x \xc2\xa0", "\xc2\xa0 x \xc2\xa0", "x"},
      {"\xe3\x80\x80\tx", "\xe3\x80\x80\tx", "x"},
      // Bytes that only start like a wide space are kept.
      {"\xc2x", "\xc2x", "\xc2x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_ascii_space(c.text), c.ascii_trimmed) << c.text;
    EXPECT_EQ(trim_white_space(c.text), c.unicode_trimmed) << c.text;
  }
}

TEST(Text, HexBothWays) {
  std::string every_byte;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::string digits = hex_text(every_byte);
  ASSERT_EQ(digits.size(), 512U);
  EXPECT_EQ(digits.substr(0, 8), "00010203");
  // The last four bytes: byte 252 has its digits at 252 * 2 = 504.
  EXPECT_EQ(digits.substr(504), "fcfdfeff");
  EXPECT_EQ(bytes_from_hex(digits), every_byte);

  // Empty text is valid and gives no bytes, whereas nullopt marks a refusal. One bad digit or an
  // odd count refuses the whole text, so 4a5 doesn't give J.
  const struct {
    std::string_view digits;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"4a", "J"},
      {"4A", "J"},
      {"00", std::string(1, '\0')},
      {"DeadBeef", "\xde\xad\xbe\xef"},
      {"4", std::nullopt},
      {"4a5", std::nullopt},
      {"4g", std::nullopt},
      {"g4", std::nullopt},
      {" 4a", std::nullopt},
      {"4a ", std::nullopt},
      {"0x4a", std::nullopt},
      {"+4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bytes_from_hex(c.digits), c.bytes) << c.digits;
}

} // namespace
} // namespace vhm
