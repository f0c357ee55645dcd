#include "core/settings.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "core/text.hpp"
#include "platform/os.hpp"

namespace vhm {

const char* picture_name(Picture picture) {
  switch (picture) {
  case Picture::Sharp: return "Sharp";
  case Picture::PixelPerfect: return "PixelPerfect";
  case Picture::Crt: return "Crt";
  }
  return "Sharp";
}

namespace {

// Far more than any settings file the launcher writes (a few hundred bytes), and little
// enough to hold whatever else is found there.
constexpr std::size_t SETTINGS_MAX_BYTES = 1 << 20;

using json = nlohmann::json;

std::filesystem::path settings_path(const std::filesystem::path& data_dir) {
  return data_dir / "settings.json";
}

// Reads the document straight into a Settings record. A top-level value that is not an
// object arrives at depth 0, where every handler fails, and so does broken syntax: then
// nothing in the file can be trusted and the caller gets the defaults. A known key with a
// value of the wrong type only costs that key: its value is skipped and the field keeps its
// default, so a hand-edited "fullscreen": "no" does not also lose the server address.
class SettingsReader : public nlohmann::json_sax<json> {
public:
  Settings settings;

  bool null() override { return wrong_scalar(); }
  bool boolean(bool value) override {
    if (skipping()) return true;
    if (depth_ != 1 || key_ != "fullscreen") return wrong_scalar();
    settings.fullscreen = value;
    return true;
  }
  bool number_integer(number_integer_t) override { return wrong_scalar(); }
  bool number_unsigned(number_unsigned_t) override { return wrong_scalar(); }
  bool number_float(number_float_t, const string_t&) override { return wrong_scalar(); }
  bool binary(binary_t&) override { return false; }

  bool string(string_t& value) override {
    if (skipping()) return true;
    if (depth_ == 2) { // a value inside "installed"; the last of a repeated key wins
      settings.installed[installed_key_] = value;
      return true;
    }
    if (depth_ != 1) return false;
    if (key_ == "server")
      settings.server = value;
    else if (key_ == "dos_version")
      settings.dos_version = value;
    else if (key_ == "launcher_version")
      settings.launcher_version = value;
    else if (key_ == "picture") {
      if (value == "Sharp")
        settings.picture = Picture::Sharp;
      else if (value == "PixelPerfect")
        settings.picture = Picture::PixelPerfect;
      else if (value == "Crt")
        settings.picture = Picture::Crt;
      // Any other name is a value of the wrong kind: the default picture stays.
    }
    return true;
  }

  bool start_object(std::size_t) override {
    if (skipping()) {
      ++skip_depth_;
      return true;
    }
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (depth_ == 1 && key_ == "installed") {
      depth_ = 2;
      return true;
    }
    return start_skipped_value();
  }
  bool end_object() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (depth_ == 2 && installed_is_wrong_) settings.installed.clear();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skipping()) {
      ++skip_depth_;
      return true;
    }
    return start_skipped_value();
  }
  bool end_array() override {
    --skip_depth_;
    return true;
  }
  bool key(string_t& value) override {
    if (skip_depth_ > 0) return true;
    if (depth_ == 2) {
      installed_key_ = value;
      return true;
    }
    if (!seen_.insert(value).second) return false; // a top-level key given twice
    key_ = value;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

private:
  // True inside a value that is skipped as a whole: an unknown key's, or a known key's
  // nested value of the wrong type.
  bool skipping() const { return skip_depth_ > 0 || (depth_ == 1 && !is_known_key(key_)); }

  // A scalar the handlers above do not take. Only the top level (depth 0) has no key whose
  // default it could fall back to.
  bool wrong_scalar() {
    if (skipping()) return true;
    if (depth_ == 2) installed_is_wrong_ = true;
    return depth_ > 0;
  }

  // An object or array where an unknown key's value, a string or a boolean belongs. Inside
  // "installed" it spoils the whole map, which then falls back to empty.
  bool start_skipped_value() {
    if (depth_ == 0) return false;
    if (depth_ == 2) installed_is_wrong_ = true;
    skip_depth_ = 1;
    return true;
  }

  static bool is_known_key(const std::string& key) {
    return key == "picture" || key == "fullscreen" || key == "server" || key == "installed" ||
           key == "dos_version" || key == "launcher_version";
  }

  int depth_ = 0;
  int skip_depth_ = 0;
  bool installed_is_wrong_ = false;
  std::string key_;
  std::string installed_key_;
  std::set<std::string> seen_;
};

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default:
      if (byte < 0x20) {
        out += "\\u00";
        out += hex_text(std::string_view(&c, 1));
      } else {
        out += c;
      }
    }
  }
  out += '"';
}

} // namespace

std::optional<Settings> parse_settings(std::string_view bytes) {
  SettingsReader reader;
  bool ok = false;
  try {
    ok = json::sax_parse(bytes, &reader, json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return reader.settings;
}

Settings load_settings(const std::filesystem::path& data_dir) {
  const auto bytes = read_file_within(settings_path(data_dir), SETTINGS_MAX_BYTES);
  if (!bytes) return {};
  return parse_settings(*bytes).value_or(Settings{});
}

std::string settings_text(const Settings& settings) {
  std::string out = "{\n  \"picture\": ";
  append_json_string(out, picture_name(settings.picture));
  out += ",\n  \"fullscreen\": ";
  out += settings.fullscreen ? "true" : "false";
  out += ",\n  \"server\": ";
  append_json_string(out, settings.server);
  out += ",\n  \"installed\": ";
  if (settings.installed.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    for (const auto& [name, digest] : settings.installed) {
      if (!first) out += ",\n";
      first = false;
      out += "    ";
      append_json_string(out, name);
      out += ": ";
      append_json_string(out, digest);
    }
    out += "\n  }";
  }
  out += ",\n  \"dos_version\": ";
  append_json_string(out, settings.dos_version);
  out += ",\n  \"launcher_version\": ";
  append_json_string(out, settings.launcher_version);
  out += "\n}";
  return out;
}

Status write_settings(const std::filesystem::path& data_dir, const Settings& settings) {
  // Written beside the file and renamed over it: a crash or a full disk part way through
  // then leaves the old file whole, where writing in place would leave an empty one that
  // reads as the defaults and loses the player's choices.
  const auto path = settings_path(data_dir);
  if (auto written = replace_file(path, settings_text(settings)); !written)
    return std::unexpected(
        fill("Couldn't save the settings ({}): {}", {path.string(), written.error()}));
  return {};
}

Status save_settings(const std::filesystem::path& data_dir, Settings& settings,
                     std::initializer_list<SettingsField> changed) {
  Settings merged = settings;
  if (const auto bytes = read_file_within(settings_path(data_dir), SETTINGS_MAX_BYTES))
    if (auto on_disk = parse_settings(*bytes)) merged = std::move(*on_disk);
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
