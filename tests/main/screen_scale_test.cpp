/*
 * Pins down, as tables of input and expected result, how the window's scale is found. The first
 * two tests feed single texts to the two parsers, where std::nullopt stands for a text that gives
 * no usable scale. The last hands choose_screen_scale its three sources together and checks both
 * the number and the source it came from, so a text that a parser turns down must fall through to
 * the next source.
 */
#include "main/screen_scale.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string_view>

namespace vhm {
namespace {

// One row for either parser. The view points at a string literal, so it stays valid however the
// row is copied.
struct ScaleText {
  std::string_view text;
  std::optional<double> scale;
};

TEST(ScreenScaleVariable, TakesNumbersWithinRangeAndNothingElse) {
  // Both ends of the range belong to it: 1 and 4 are taken, 0.99 and 4.01 are not. Blanks around
  // the number are skipped, but anything else after it spoils the whole text, as in "2x" and
  // "1,5".
  const ScaleText cases[] = {
      {"1", 1.0},
      {"1.5", 1.5},
      {" 2 ", 2.0},
      {"\t1.25\n", 1.25},
      {"4", 4.0},
      {"2.0", 2.0},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"0.99", std::nullopt},
      {"4.01", std::nullopt},
      {"100", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"2x", std::nullopt},
      {"1,5", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
  };
  for (const auto& [text, scale] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_screen_scale(text), scale);
  }
}

TEST(XftDpi, ReadsTheLineAmongOthersNinetySixBeingOne) {
  // The scale is the value divided by 96, so 144 gives 1.5 and 240 gives 2.5. 72 would be 0.75 and
  // 9600 would be 100, and both are refused. A later line of junk cancels a good one before it.
  const ScaleText cases[] = {
      {"Xft.dpi:\t192\n", 2.0},
      {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\nXft.rgba:\trgb\n", 1.5},
      {"Xft.dpi:\t96", 1.0},
      {"Xft.dpi:\t120\r\n", 1.25},
      {"  Xft.dpi :   240  \n", 2.5},
      {"Xft.dpi:\t96.0\n", 1.0},
      // Of two lines the later counts.
      {"Xft.dpi:\t96\nXft.dpi:\t192\n", 2.0},
      {"Xft.dpi:\t192\nXft.dpi:\tjunk\n", std::nullopt},
      // Missing, another resource, garbage, out of range.
      {"", std::nullopt},
      {"Xft.antialias:\t1\nXft.hinting:\t1\n", std::nullopt},
      {"Xft.dpis:\t192\n*dpi:\t192\nXcursor.dpi:\t192\n", std::nullopt},
      {"Xft.dpi\t192\n", std::nullopt},
      {"Xft.dpi:\n", std::nullopt},
      {"Xft.dpi:\tlarge\n", std::nullopt},
      {"Xft.dpi:\t192 dpi\n", std::nullopt},
      {"Xft.dpi:\t72\n", std::nullopt},
      {"Xft.dpi:\t0\n", std::nullopt},
      {"Xft.dpi:\t-192\n", std::nullopt},
      {"Xft.dpi:\t9600\n", std::nullopt},
  };
  for (const auto& [resources, scale] : cases) {
    SCOPED_TRACE(resources);
    EXPECT_EQ(xft_dpi_scale(resources), scale);
  }
}

TEST(ChooseScreenScale, TheVariableThenXftDpiThenTheCompositorThenOne) {
  constexpr std::string_view dpi_192 = "Xft.antialias:\t1\nXft.dpi:\t192\n";
  struct Case {
    const char* what;
    ScaleSources sources;
    double scale;
    ScaleSource source;
  };
  // A compositor ratio out of range is not clamped: 8.0 gives 1, not 4, and the source is still
  // Compositor.
  const Case cases[] = {
      {"variable over Xft.dpi", {"1.5", dpi_192, 1.0}, 1.5, ScaleSource::Variable},
      {"variable over the compositor", {"3", std::nullopt, 2.0}, 3.0, ScaleSource::Variable},
      {"variable of 1 over Xft.dpi", {"1", dpi_192, 1.0}, 1.0, ScaleSource::Variable},
      {"nonsense variable: Xft.dpi", {"abc", dpi_192, 1.0}, 2.0, ScaleSource::XResources},
      {"zero variable: Xft.dpi", {"0", dpi_192, 1.0}, 2.0, ScaleSource::XResources},
      {"too large a variable: Xft.dpi", {"100", dpi_192, 1.0}, 2.0, ScaleSource::XResources},
      {"Xft.dpi over the compositor", {std::nullopt, dpi_192, 1.5}, 2.0, ScaleSource::XResources},
      {"no Xft.dpi line: the compositor",
       {std::nullopt, "Xft.hinting:\t1\n", 2.0},
       2.0,
       ScaleSource::Compositor},
      {"Wayland: the output scale",
       {std::nullopt, std::nullopt, 2.0},
       2.0,
       ScaleSource::Compositor},
      {"nothing said: 1", {std::nullopt, std::nullopt, 1.0}, 1.0, ScaleSource::Compositor},
      {"nonsense everywhere: 1", {"-1", "Xft.dpi:\tx\n", 0.5}, 1.0, ScaleSource::Compositor},
      {"a compositor ratio out of range: 1",
       {std::nullopt, std::nullopt, 8.0},
       1.0,
       ScaleSource::Compositor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChosenScale chosen = choose_screen_scale(c.sources);
    EXPECT_EQ(chosen.scale, c.scale);
    EXPECT_EQ(chosen.source, c.source);
  }
}

} // namespace
} // namespace vhm
