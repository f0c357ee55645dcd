#pragma once
// The DOSBox Staging releases the bridge starts, and the names each of them reads in the
// launcher's configuration.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace vhm::bridge {

// A release line, such as 0.82 for 0.82.2.
struct Release {
  unsigned long major = 0;
  unsigned long minor = 0;
  auto operator<=>(const Release&) const = default;
};

// The oldest release the bridge starts. 0.81 is the first that reads the picture as the
// launcher writes it: the crt-auto shader, integer_scaling with auto, vertical and off, and
// aspect = auto (0.80 and older take aspect as true or false and have no crt-auto), besides
// [mouse] mouse_capture (0.80) and startup_verbosity on the command line (0.78). An older
// release would show a picture other than the chosen one, so the carried emulator runs then.
inline constexpr Release OLDEST_STAGING{0, 81};

// The release named by DOSBox Staging's answer to --version, whose first line that is not
// empty reads like "dosbox-staging, version 0.82.2 (f8c24)": it starts with "dosbox-staging"
// or "DOSBox Staging", in any case, and holds MAJOR.MINOR after that. Nothing for another
// answer, a DOSBox or DOSBox-X one included, or a number too long to read.
[[nodiscard]] std::optional<Release> staging_release(std::string_view version_answer);

// The value of the "Version:" line in flatpak's answer to `flatpak info APP`, as "0.82.2"
// from "     Version: 0.82.2", the labels in English; empty when there is no such line (an
// application without release data has none).
[[nodiscard]] std::string_view flatpak_version(std::string_view info_answer);

// The first MAJOR.MINOR in the text, read from the start of a number, as "0.82" in "0.82.2"
// or "v0.83.0-rc1". Nothing when there is none or its number is too long to read.
[[nodiscard]] std::optional<Release> release_number(std::string_view text);

// The configuration in the names the release reads: each key that the release knows by an
// older name is written with that name, its value and the rest of its line as they are.
// Every other byte stays as it is, CR LF line ends included.
[[nodiscard]] std::string config_for_release(std::string_view config, Release release);

// Whether the release reads every name of the launcher's configuration as written.
[[nodiscard]] bool reads_names_as_written(Release release);

// For the log: which older names the release reads, as "cycles, windowresolution and
// glshader in place of cpu_cycles, window_size and shader". Empty when it reads all as
// written.
[[nodiscard]] std::string older_names(Release release);

} // namespace vhm::bridge
