#include "translate.hpp"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace vhm::bridge {

namespace {

// What the carried DOSBox 0.74 names its window for: the game, so task bars and switchers
// show it by the game's name, followed by the emulator's release and speed.
constexpr std::string_view WINDOW_TITLE = "Vardenholm";

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Staging's window sizes as DOSBox 0.74 window resolutions (4:3, the picture's shape). Large
// is left to the emulator, which makes the largest 4:3 window that fits the desktop.
std::string window_resolution(std::string_view size) {
  if (size == "medium") return "960x720";
  if (size == "small") return "640x480";
  if (size.find('x') != std::string_view::npos) return std::string(size);
  return {};
}

struct Section {
  std::string name;
  std::vector<std::string> lines;
};

class Output {
public:
  void add(std::string_view section, std::string_view key, std::string_view value) {
    find(section).lines.push_back(std::string(key) + " = " + std::string(value));
  }
  void add_line(std::string_view section, std::string line) {
    find(section).lines.push_back(std::move(line));
  }
  [[nodiscard]] bool has(std::string_view section) const {
    return std::ranges::any_of(sections_, [&](const Section& s) { return s.name == section; });
  }
  [[nodiscard]] std::string text() const {
    std::string result;
    for (const Section& section : sections_) {
      if (!result.empty()) result += "\n";
      result += "[" + section.name + "]\n";
      for (const std::string& line : section.lines) result += line + "\n";
    }
    return result;
  }

private:
  Section& find(std::string_view name) {
    for (Section& section : sections_)
      if (section.name == name) return section;
    return sections_.emplace_back(Section{std::string(name), {}});
  }
  std::vector<Section> sections_;
};

// The Staging keys that together make the Picture choice.
struct PictureKeys {
  std::string integer_scaling;
  std::string shader;
};

// The carried DOSBox 0.74 draws every mode in a 4:3 rectangle by its own `picture` key:
// a CRT shader is scanlines, vertical integer scaling whole rows, anything else sharp.
std::string_view picture_of(const PictureKeys& keys) {
  if (keys.shader.starts_with("crt")) return "crt";
  if (keys.integer_scaling == "vertical") return "pixelperfect";
  return "sharp";
}

// One key of a Staging section, written into the output as DOSBox 0.74 understands it.
void translate_key(Output& out, PictureKeys& picture, std::string_view section,
                   std::string_view key, std::string_view value) {
  auto same = [&] { out.add(section, key, value); };
  if (section == "sdl") {
    if (key == "fullscreen") {
      // Full screen at the desktop's own size, the picture scaled into it: the default,
      // the original resolution, asks a flat panel for a 640x350 mode or, through the SDL
      // 1.2 layer without a window manager, leaves a window of that size.
      same();
      out.add("sdl", "fullresolution", "desktop");
      return;
    }
    if (key == "window_size") {
      const std::string resolution = window_resolution(value);
      if (!resolution.empty()) out.add("sdl", "windowresolution", resolution);
    }
    return;
  }
  if (section == "mouse") {
    if (key == "mouse_capture")
      out.add("sdl", "autolock", value == "onclick" || value == "onstart" ? "true" : "false");
    return;
  }
  if (section == "render") {
    if (key == "aspect")
      out.add("render", "aspect",
              value == "auto" || value == "on" || value == "true" ? "true" : "false");
    if (key == "integer_scaling") picture.integer_scaling = ascii_lower(value);
    if (key == "shader") picture.shader = ascii_lower(value);
    return;
  }
  if (section == "dosbox") {
    if (key == "machine" || key == "memsize") same();
    return;
  }
  if (section == "cpu") {
    if (key == "core" || key == "cputype" || key == "cycles") return same();
    if (key == "cpu_cycles")
      out.add("cpu", "cycles",
              all_digits(value) ? "fixed " + std::string(value) : std::string(value));
    return;
  }
  if (section == "serial") {
    if (key == "serial1" || key == "serial2" || key == "serial3" || key == "serial4") same();
    return;
  }
  if (section == "dos") {
    if (key == "xms" || key == "ems" || key == "umb") same();
    return;
  }
}

} // namespace

std::string translate_config(std::string_view staging) {
  Output out;
  PictureKeys picture;
  std::string section;
  std::vector<std::string> autoexec;
  bool has_autoexec = false;

  while (!staging.empty()) {
    const std::size_t end = staging.find('\n');
    std::string_view line = staging.substr(0, end);
    staging.remove_prefix(end == std::string_view::npos ? staging.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string_view trimmed = trim_ascii_space(line);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      section = ascii_lower(trim_ascii_space(trimmed.substr(1, trimmed.size() - 2)));
      has_autoexec = has_autoexec || section == "autoexec";
      continue;
    }
    if (section == "autoexec") {
      autoexec.emplace_back(line);
      continue;
    }
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) continue;
    translate_key(out, picture, section, ascii_lower(trim_ascii_space(trimmed.substr(0, equals))),
                  trim_ascii_space(trimmed.substr(equals + 1)));
  }
  // The picture is drawn by OpenGL from the mode's own pixels: no scaler before it.
  out.add("sdl", "output", "opengl");
  out.add("sdl", "picture", picture_of(picture));
  out.add("sdl", "title", WINDOW_TITLE);
  out.add("render", "scaler", "none");

  if (has_autoexec) {
    const bool quiet = !autoexec.empty() &&
                       equals_ignoring_ascii_case(trim_ascii_space(autoexec.front()), "@echo off");
    if (!quiet) out.add_line("autoexec", "@echo off");
    for (std::string& line : autoexec) out.add_line("autoexec", std::move(line));
  }
  return out.text();
}

} // namespace vhm::bridge
