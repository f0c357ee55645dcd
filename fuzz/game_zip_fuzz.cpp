// Reading a player's game copy from a zip: whatever the archive holds, the result is an
// error text or a set of files the known-files table names, under their upper-case names.
// An input beginning with "Z" describes a well-formed archive (fuzz/zip_maker.hpp); any
// other input is the archive's bytes as they are.

#include <string>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_temp.hpp"
#include "fuzz/zip_maker.hpp"
#include "game/game_copy.hpp"
#include "game/known_files.hpp"
#include "platform/os.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vhm;
  static const std::vector<KnownGameFile> table = {
      {.name = "GAME.EXE", .digests = {md5_hex("game")}},
      {.name = "MAPS.DAX", .digests = {md5_hex("maps"), md5_hex("maps 2")}},
      {.name = "TEXT.DAX", .digests = {md5_hex("text")}},
  };
  std::string archive(fuzz::as_text(data, size));
  if (archive.starts_with('Z')) {
    auto made = fuzz::make_zip(std::string_view(archive).substr(1));
    if (!made) return 0;
    archive = std::move(*made);
  }
  const fuzz::ScratchFolder scratch;
  const auto zip_path = scratch.path() / "copy.zip";
  fuzz::check(write_file(zip_path, archive).has_value(), "the scratch zip is written");

  const auto set = read_game_zip(zip_path, table);
  if (!set) {
    fuzz::check(!set.error().empty(), "a failure has a text");
    return 0;
  }
  for (const auto& [name, contents] : *set) {
    fuzz::check(is_known_game_file(name, table), "only known files are taken");
    fuzz::check(name.find('/') == std::string::npos, "a name is one path part");
  }
  // The check must give a verdict on anything the reader gives.
  (void)check_game_files(*set, table);
  return 0;
}
