#include "core/settings.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "core/data_dir.hpp"
#include "platform/os.hpp"

namespace vhm {

const char* picture_name(Picture picture) {
  constexpr const char* NAMES[] = {"Sharp", "PixelPerfect", "Crt"}; // in the order of Picture
  return NAMES[static_cast<int>(picture)];
}

namespace {

// Far more than any settings file the launcher writes (a few hundred bytes), and little
// enough to hold whatever else is found there.
constexpr std::size_t SETTINGS_MAX_BYTES = 1 << 20;

using json = nlohmann::json;

std::optional<Settings> read_settings(const std::filesystem::path& data_dir) {
  const auto bytes = read_file_within(DataFolder(data_dir).settings(), SETTINGS_MAX_BYTES);
  return bytes ? parse_settings(*bytes) : std::nullopt;
}

} // namespace

std::optional<Settings> parse_settings(std::string_view bytes) {
  std::set<std::string> seen;
  bool repeated = false;
  const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event,
                                                json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key)
      repeated = repeated || !seen.insert(parsed.get<std::string>()).second;
    return true;
  };
  const json document = json::parse(bytes, note_keys, false);
  if (repeated || !document.is_object()) return std::nullopt;
  const auto value = [&document](const char* key, json::value_t type) -> const json* {
    const auto found = document.find(key);
    return found != document.end() && found->type() == type ? &*found : nullptr;
  };
  Settings settings;
  for (const auto& [key, field] :
       {std::pair{"server", &settings.server}, std::pair{"dos_version", &settings.dos_version},
        std::pair{"launcher_version", &settings.launcher_version}})
    if (const json* text = value(key, json::value_t::string)) *field = text->get<std::string>();
  if (const json* name = value("picture", json::value_t::string))
    for (const Picture picture : {Picture::Sharp, Picture::PixelPerfect, Picture::Crt})
      if (*name == picture_name(picture)) settings.picture = picture;
  if (const json* on = value("fullscreen", json::value_t::boolean))
    settings.fullscreen = on->get<bool>();
  // One value of another kind spoils the whole record of installed files.
  if (const json* installed = value("installed", json::value_t::object)) {
    for (const auto& [name, digest] : installed->items()) {
      if (!digest.is_string()) {
        settings.installed.clear();
        break;
      }
      settings.installed[name] = digest.get<std::string>();
    }
  }
  return settings;
}

Settings load_settings(const std::filesystem::path& data_dir) {
  return read_settings(data_dir).value_or(Settings{});
}

std::string settings_text(const Settings& settings) {
  const nlohmann::ordered_json record = {
      {"picture", picture_name(settings.picture)},
      {"fullscreen", settings.fullscreen},
      {"server", settings.server},
      {"installed", settings.installed},
      {"dos_version", settings.dos_version},
      {"launcher_version", settings.launcher_version},
  };
  // Escapes only what JSON requires; bytes that are not UTF-8 become U+FFFD, as anything
  // else would make the file unreadable.
  return record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status write_settings(const std::filesystem::path& data_dir, const Settings& settings) {
  // Replaced as a whole: an empty file left by a crash would read as the defaults and lose
  // the player's choices. One that already says the same is left alone: every start saves
  // the launcher's version, and an unneeded flush there delays the first frame.
  const auto path = DataFolder(data_dir).settings();
  if (auto written = write_if_different(path, settings_text(settings)); !written)
    return std::unexpected(
        fill("Couldn't save the settings ({}): {}", {path.string(), written.error()}));
  return {};
}

Status save_settings(const std::filesystem::path& data_dir, Settings& settings,
                     std::initializer_list<SettingsField> changed) {
  Settings merged = read_settings(data_dir).value_or(settings);
  for (const SettingsField field : changed) {
    switch (field) {
    case SettingsField::Picture: merged.picture = settings.picture; break;
    case SettingsField::Fullscreen: merged.fullscreen = settings.fullscreen; break;
    case SettingsField::Server: merged.server = settings.server; break;
    case SettingsField::Installed: merged.installed = settings.installed; break;
    case SettingsField::DosVersion: merged.dos_version = settings.dos_version; break;
    case SettingsField::LauncherVersion: merged.launcher_version = settings.launcher_version; break;
    }
  }
  settings = std::move(merged);
  return write_settings(data_dir, settings);
}

} // namespace vhm
