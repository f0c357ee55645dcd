#include "translate.hpp"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "conf_text.hpp"

namespace vhm::bridge {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Staging's window sizes as DOSBox 0.74 window resolutions (4:3, as aspect = true draws).
std::string window_resolution(std::string_view size) {
  if (size == "large") return "1280x960";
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

// One key of a Staging section, written into the output as DOSBox 0.74 understands it.
void translate_key(Output& out, std::string_view section, std::string_view key,
                   std::string_view value) {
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
      // No window size in 0.74: an OpenGL output without bilinear smoothing at a fixed
      // window resolution comes nearest to a sharp, large window.
      const std::string resolution = window_resolution(value);
      if (resolution.empty()) return;
      out.add("sdl", "output", "openglnb");
      out.add("sdl", "windowresolution", resolution);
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
    return; // integer_scaling and shader have no counterpart.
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
  std::string section;
  std::vector<std::string> autoexec;
  bool has_autoexec = false;

  while (!staging.empty()) {
    const std::size_t end = staging.find('\n');
    std::string_view line = staging.substr(0, end);
    staging.remove_prefix(end == std::string_view::npos ? staging.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string_view trimmed = trim(line);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      section = lower(trim(trimmed.substr(1, trimmed.size() - 2)));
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
    translate_key(out, section, lower(trim(trimmed.substr(0, equals))),
                  trim(trimmed.substr(equals + 1)));
  }

  if (has_autoexec) {
    const bool quiet = !autoexec.empty() && lower(trim(autoexec.front())) == "@echo off";
    if (!quiet) out.add_line("autoexec", "@echo off");
    for (std::string& line : autoexec) out.add_line("autoexec", std::move(line));
  }
  return out.text();
}

} // namespace vhm::bridge
