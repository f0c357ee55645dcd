#include "game/game_folder.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "game/known_files.hpp"

namespace vhm {

namespace {

// The Hall loop: code 6 from the Hall program starts it again, 7 leaves.
const std::vector<std::string> VHMRUN_LINES = {
    "@ECHO OFF", ":AGAIN", "VHM", "IF ERRORLEVEL 7 GOTO END", "IF ERRORLEVEL 6 GOTO AGAIN", ":END"};

// The game's own settings for a copy that has none; the sixth line is the game folder as
// the game sees it inside the emulator.
const std::vector<std::string> DEFAULT_GAME_CFG = {"2.22",      "E", "P", "",  "F",
                                                   "X:\\VHM\\", "N", "Y", "Y", "4"};
constexpr std::size_t GAME_CFG_FOLDER_LINE = 5;
constexpr std::string_view VHM_CFG_COMMENT = "; Vardenholm Relumen - written by the launcher";

// The configuration files hold a few lines; one bigger than this is not one of them.
constexpr std::size_t CONFIG_MAX_BYTES = 1 << 20;

// Stages the file with the lines made from its present ones, but only when its text as
// read changes (invalid UTF-8 replaced; empty when it cannot be read or is too big to be a
// configuration file): a line the game wrote in its own code page then does not count.
template <class MakeLines>
Status stage_config(WriteBatch& batch, const fs::path& path, MakeLines make_lines) {
  const auto bytes = read_file_within(path, CONFIG_MAX_BYTES);
  const std::string old_text = bytes ? lossy_utf8(*bytes) : std::string();
  const std::string new_text = dos_text(make_lines(text_lines(old_text)));
  return new_text == old_text ? Status() : stage_game_file(batch, path, new_text);
}

// Puts the carried Hall files in place where that is safe; gives the digests to record.
Result<std::map<std::string, std::string>>
place_hall_files(const GameSetup& game, WriteBatch& batch, Force force, bool newer) {
  const fs::path folder = DataFolder(game.data_dir).game();
  auto installed = game.settings.installed;
  for (const auto name_view : HALL_FILES) {
    const std::string name(name_view);
    const auto carried = read_file_within(game.emulator->hall_files / name, MAX_GAME_FILE_BYTES);
    if (!carried)
      return std::unexpected(
          fill("The launcher's own {} can't be read. Close the launcher and start it again: it "
               "puts its own files back when it starts.",
               {name}));
    const std::string fresh = md5_hex(*carried);
    // One over the cap is read only that far; its digest then matches nothing recorded.
    std::optional<std::string> current;
    if (const auto present = read_file_capped(folder / name, MAX_GAME_FILE_BYTES))
      current = md5_hex(*present);
    const auto recorded = installed.find(name);
    // The launcher may replace a file that is still exactly what it left there, unless an
    // update newer than this build put it there.
    const bool eligible = force == Force::Yes ||
                          (recorded != installed.end() && !newer && current == recorded->second);
    if (!current || (eligible && *current != fresh)) {
      VHM_TRY(stage_game_file(batch, folder / name, *carried));
      installed[name] = fresh;
    } else if (*current == fresh) {
      installed[name] = fresh;
    }
  }
  return installed;
}

std::vector<std::string> game_cfg_lines(std::vector<std::string> lines) {
  if (lines.size() < DEFAULT_GAME_CFG.size() || trim_white_space(lines.front()) != "2.22")
    lines = DEFAULT_GAME_CFG;
  lines[GAME_CFG_FOLDER_LINE] = DEFAULT_GAME_CFG[GAME_CFG_FOLDER_LINE];
  return lines;
}

// The lines the launcher owns go last, in its order; every other line stays.
std::vector<std::string> vhm_cfg_lines(std::vector<std::string> old_lines,
                                       const std::string& server) {
  const std::vector<std::string> owned = {"PORT=1", "CONNECT=INTERNET",
                                          "PHONE=" + phone_value(server), "SPEED=19200"};
  std::vector<std::string> lines;
  for (auto& line : old_lines) {
    const std::string key =
        upper_case(trim_white_space(std::string_view(line).substr(0, line.find('=')))) + '=';
    if (std::ranges::none_of(owned,
                             [&key](const std::string& own) { return own.starts_with(key); }))
      lines.push_back(std::move(line));
  }
  if (lines.empty()) lines.emplace_back(VHM_CFG_COMMENT);
  lines.insert(lines.end(), owned.begin(), owned.end());
  return lines;
}

} // namespace

Status stage_game_file(WriteBatch& batch, const fs::path& path, std::string_view bytes) {
  if (auto staged = batch.stage(path, bytes, {.suffix = GAME_FILE_TEMPORARY_SUFFIX}); !staged)
    return std::unexpected(fill("{}: {}", {path.filename().string(), staged.error()}));
  return {};
}

// settings.json can be edited by hand, so control characters (C0, DEL and C1) are dropped:
// a line break there would otherwise add lines of its own to VHM.CFG.
std::string phone_value(const std::string& server) {
  std::string visible;
  for (std::string_view rest = server; !rest.empty();) {
    const std::string_view before = rest;
    const char32_t c = take_code_point(rest);
    if (c >= 0x20 && (c < 0x7f || c > 0x9f))
      visible += before.substr(0, before.size() - rest.size());
  }
  const std::string_view trimmed = trim_white_space(visible);
  return trimmed.empty() ? std::string(DEFAULT_SERVER) : std::string(trimmed);
}

Status prepare_game_folder(const GameSetup& game, Force force) {
  if (!game.emulator) return std::unexpected(game.emulator.error());
  const bool newer =
      force == Force::No && is_newer(game.settings.dos_version, CARRIED_HALL_VERSION);
  WriteBatch batch;
  auto installed = VHM_TRY(place_hall_files(game, batch, force, newer));
  const fs::path folder = DataFolder(game.data_dir).game();
  VHM_TRY(stage_config(batch, folder / "VHMRUN.BAT", [](auto) { return VHMRUN_LINES; }));
  VHM_TRY(stage_config(batch, folder / "GAME.CFG", game_cfg_lines));
  VHM_TRY(stage_config(batch, folder / "VHM.CFG", [&game](std::vector<std::string> lines) {
    return vhm_cfg_lines(std::move(lines), game.settings.server);
  }));
  VHM_TRY(batch.commit());

  game.settings.installed = std::move(installed);
  if (!newer) game.settings.dos_version = CARRIED_HALL_VERSION;
  // The game folder is ready either way; a settings file that cannot be written was already
  // reported when the launcher started.
  (void)save_settings(game.data_dir, game.settings,
                      {SettingsField::Installed, SettingsField::DosVersion});
  return {};
}

} // namespace vhm
