#pragma once
// How many screen pixels the window gives each of its logical pixels: chosen from the
// player's VHM_SCALE, the X server's Xft.dpi resource, or what the compositor applies.

#include <optional>
#include <string_view>

namespace vhm {

// The scales the window takes; anything outside is taken for a mistake and ignored.
inline constexpr double MIN_SCREEN_SCALE = 1.0;
inline constexpr double MAX_SCREEN_SCALE = 4.0;
// The dots per inch that a desktop at scale 1 announces.
inline constexpr double BASE_DPI = 96.0;

// The scale written in text (white space around it allowed, "1.5"); nothing when the text
// is not a number or lies outside MIN_SCREEN_SCALE to MAX_SCREEN_SCALE.
[[nodiscard]] std::optional<double> parse_screen_scale(std::string_view text);

// The scale that the Xft.dpi line of an X resource string ("Xft.dpi:\t192\n" among other
// lines) gives, 96 dpi being 1; nothing when there is no such line or its value is not a
// dpi of a scale within range. Of several lines the last one counts, as in xrdb.
[[nodiscard]] std::optional<double> xft_dpi_scale(std::string_view resources);

// What the desktop says, in order of precedence: the VHM_SCALE variable's text, the X
// resource string, and the compositor's ratio of drawable to window size.
struct ScaleSources {
  std::optional<std::string_view> variable;
  std::optional<std::string_view> x_resources;
  double drawable_ratio = 1.0;
};

enum class ScaleSource { Variable, XResources, Compositor };

struct ChosenScale {
  double scale = 1.0;
  ScaleSource source = ScaleSource::Compositor;
};

// The first source that gives a scale within range; else the compositor's ratio when it is
// within range, else 1 (both counted as the compositor's).
[[nodiscard]] ChosenScale choose_screen_scale(const ScaleSources& sources);

} // namespace vhm
