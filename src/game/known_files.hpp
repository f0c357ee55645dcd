#pragma once
// The files of game release 2.22 and the checks of a player's copy.

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest.hpp"
#include "platform/os.hpp"

namespace vhm {

struct KnownGameFile {
  std::string name;                 // upper case
  std::vector<std::string> digests; // accepted md5_hex values
};

// Upper-case file name -> complete contents, ordered by byte order of the names.
using GameFileSet = std::map<std::string, Bytes>;

// No file of release 2.22 comes near this size. Readers of a copy read at most one byte
// more than this of any file, and a file longer than this never counts as a match.
inline constexpr std::size_t MAX_GAME_FILE_BYTES = std::size_t{16} << 20;

// The table of release 2.22 in its fixed order (or the table this build was made with,
// see the VHM_KNOWN_FILES build setting).
extern const std::vector<KnownGameFile> KNOWN_GAME_FILES;
[[nodiscard]] std::span<const KnownGameFile> known_game_files();

// The table's names and DISK.1; exact, case-sensitive.
[[nodiscard]] bool is_known_game_file(std::string_view name,
                                      std::span<const KnownGameFile> table = known_game_files());

// The names of a finished set: the table's in its order, then DISK.1.
[[nodiscard]] std::vector<std::string_view>
finished_set_names(std::span<const KnownGameFile> table = known_game_files());

// Success when the set is a complete, correct copy; otherwise the message for the player.
[[nodiscard]] Status check_game_files(const GameFileSet& set,
                                      std::span<const KnownGameFile> table = known_game_files());

// The 29 known files and DISK.1 (its default content when absent or empty).
inline constexpr std::string_view DISK_1 = "DISK.1";
// What the game's own installer writes into DISK.1: "1", CR LF and the DOS end-of-file mark.
inline constexpr std::string_view DEFAULT_DISK_1 = "1\r\n\x1a";
[[nodiscard]] GameFileSet
complete_game_file_set(GameFileSet set, std::span<const KnownGameFile> table = known_game_files());

// The kept copy (data_dir/original), every file read and the known ones checked again, and
// completed as an added copy is (a DISK.1 that is not there or empty reads as its default);
// the message for the player when any is missing or no longer one of the known files.
[[nodiscard]] Result<GameFileSet>
read_kept_copy(const std::filesystem::path& data_dir,
               std::span<const KnownGameFile> table = known_game_files());

// The table's files that are not regular files in data_dir/original, in table order, looked
// up as has_original_copy does; none when it holds them all, and none when it holds none of
// them either (no copy was kept there).
[[nodiscard]] std::vector<std::string_view>
missing_from_kept_copy(const std::filesystem::path& data_dir,
                       std::span<const KnownGameFile> table = known_game_files());

// Every table file is a regular file in data_dir/original.
[[nodiscard]] bool has_original_copy(const std::filesystem::path& data_dir,
                                     std::span<const KnownGameFile> table = known_game_files());

} // namespace vhm
