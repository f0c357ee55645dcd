// Rewriting GAME.CFG and VHM.CFG in the game folder. The input is the game server setting,
// the old GAME.CFG and the old VHM.CFG, separated by 0 bytes. Whatever they hold, the
// launcher's four VHM.CFG keys each end up on exactly one line, GAME.CFG names the game
// folder, every line ends in CR LF, and preparing the folder again changes nothing.

#include <algorithm>
#include <string>
#include <vector>

#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_temp.hpp"
#include "game/game_folder.hpp"
#include "main/operations.hpp"
#include "platform/os.hpp"

namespace {

// Returns the text before the first 0 byte and moves the caller's view past that byte, so repeated
// calls walk the input: "a\0b" gives "a" and leaves "b". With no 0 byte left it takes everything,
// and later parts come out empty.
std::string_view take(std::string_view& input) {
  const auto end = input.find('\0');
  const std::string_view part = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return part;
}

// Compares the part before '=' trimmed and in upper case, so " port =1" counts as PORT; the key
// passed in must be upper case already. A line without '=' is compared whole, since find then
// gives npos.
std::size_t lines_with_key(const std::string& text, std::string_view key) {
  std::size_t count = 0;
  for (const auto& line : vhm::text_lines(text)) {
    const std::string name =
        vhm::upper_case(vhm::trim_white_space(std::string_view(line).substr(0, line.find('='))));
    if (name == key) ++count;
  }
  return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vhm;
  std::string_view input = fuzz::as_text(data, size);
  const std::string server(take(input));
  const std::string game_cfg(take(input));
  // The last part is not cut, so the old VHM.CFG can itself hold 0 bytes.
  const std::string vhm_cfg(input);

  const fuzz::ScratchFolder scratch;
  const auto hall = scratch.path() / "hall";
  LauncherApp app;
  app.data_dir = scratch.path() / "data";
  app.settings.server = server;
  app.emulator = EmulatorLocation{.executable = scratch.path() / "dosbox", .hall_files = hall};
  const auto folder = DataFolder(app.data_dir).game();
  fuzz::check(create_dirs(hall).has_value() && create_dirs(folder).has_value(),
              "the scratch folders are made");
  // Each Hall file holds its own name as content.
  for (const auto name : HALL_FILES)
    fuzz::check(write_file(hall / name, name).has_value(), "a Hall file is written");
  fuzz::check(write_file(folder / "GAME.CFG", game_cfg).has_value(), "GAME.CFG is written");
  fuzz::check(write_file(folder / "VHM.CFG", vhm_cfg).has_value(), "VHM.CFG is written");

  const auto prepared = prepare_game_folder(game_setup(app), Force::No);
  fuzz::check(prepared.has_value(), "a writable game folder is prepared");
  // A file that cannot be read becomes an empty text, which fails the checks below.
  const std::string new_game_cfg = read_file(folder / "GAME.CFG").value_or("");
  const std::string new_vhm_cfg = read_file(folder / "VHM.CFG").value_or("");

  for (const char* key : {"PORT", "CONNECT", "PHONE", "SPEED"})
    fuzz::check(lines_with_key(new_vhm_cfg, key) == 1,
                "each of the launcher's keys is on exactly one line");
  // The size is tested first, so that reading the sixth line stays in range.
  const auto game_lines = text_lines(new_game_cfg);
  fuzz::check(game_lines.size() >= 10 && game_lines[5] == "X:\\VHM\\",
              "GAME.CFG names the game folder");
  for (const auto* text : {&new_game_cfg, &new_vhm_cfg}) {
    // This covers the end of the text, and an empty text fails it. The loop then visits each LF,
    // and at > 0 keeps a leading LF from reading before the text.
    fuzz::check(text->ends_with("\r\n"), "a DOS text ends with CR LF");
    for (std::size_t at = text->find('\n'); at != std::string::npos; at = text->find('\n', at + 1))
      fuzz::check(at > 0 && (*text)[at - 1] == '\r', "every line ends in CR LF");
  }

  // The second run starts from the files the first one left, with the same settings.
  const auto again = prepare_game_folder(game_setup(app), Force::No);
  fuzz::check(again.has_value(), "preparing again works");
  fuzz::check(read_file(folder / "GAME.CFG").value_or("") == new_game_cfg, "GAME.CFG is stable");
  fuzz::check(read_file(folder / "VHM.CFG").value_or("") == new_vhm_cfg, "VHM.CFG is stable");
  return 0;
}
