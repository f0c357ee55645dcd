/*
 * Settles on one window scale by trying sources in a fixed order: the variable's text, the X
 * resources, then the compositor's ratio. Both texts are read by parse_number, and each candidate
 * must pass within_range, so an unusable source falls through to the next instead of failing.
 */
#include "main/screen_scale.hpp"

#include <charconv>

#include "core/text.hpp"

namespace vhm {

namespace {

std::optional<double> parse_number(std::string_view text) {
  text = trim_white_space(text);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what refuses
  // "1.5x".
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

std::optional<double> within_range(double scale) {
  // Written so that not-a-number fails too.
  if (!(scale >= MIN_SCREEN_SCALE && scale <= MAX_SCREEN_SCALE)) return {};
  return scale;
}

} // namespace

std::optional<double> parse_screen_scale(std::string_view text) {
  return parse_number(text).and_then(within_range);
}

std::optional<double> xft_dpi_scale(std::string_view resources) {
  std::optional<double> dpi;
  for (const std::string& line : text_lines(resources)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (trim_white_space(std::string_view(line).substr(0, colon)) != "Xft.dpi") continue;
    // Overwrites even with nothing, so a malformed last line cancels an earlier good one.
    dpi = parse_number(std::string_view(line).substr(colon + 1));
  }
  // 192 gives 192 / 96 = 2; 72 gives 0.75, below the minimum, so nothing.
  return dpi.and_then([](double value) { return within_range(value / BASE_DPI); });
}

ChosenScale choose_screen_scale(const ScaleSources& sources) {
  if (sources.variable)
    if (const auto scale = parse_screen_scale(*sources.variable))
      return {*scale, ScaleSource::Variable};
  if (sources.x_resources)
    if (const auto scale = xft_dpi_scale(*sources.x_resources))
      return {*scale, ScaleSource::XResources};
  return {within_range(sources.drawable_ratio).value_or(1.0), ScaleSource::Compositor};
}

} // namespace vhm
