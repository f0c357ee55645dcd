#pragma once
// Adding the player's game copy, and putting it back.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "game/game_folder.hpp"
#include "game/known_files.hpp"

namespace vhm {

// Finds, reads, checks and keeps the copy at path (in data_dir/original and the game
// folder), then prepares the game folder; the message for the player on failure.
[[nodiscard]] Status add_game_copy(const GameSetup& game, const std::filesystem::path& path,
                                   std::span<const KnownGameFile> table = known_game_files());

// Completes a kept copy as an add completes a copy: a DISK.1 that is not there or is empty
// becomes DEFAULT_DISK_1, on the disk. Gives what it did, in words for the status line;
// nothing when there was nothing to do or no kept copy to complete.
[[nodiscard]] Result<std::optional<std::string>>
complete_kept_copy(const std::filesystem::path& data_dir,
                   std::span<const KnownGameFile> table = known_game_files());

// Completes the kept copy, copies it over the game folder again and prepares the folder
// (forced); gives what completing it did.
[[nodiscard]] Result<std::optional<std::string>>
repair_game_files(const GameSetup& game, std::span<const KnownGameFile> table = known_game_files());

// Before a start: writes again every game file that is missing from the game folder or
// differs from the checked kept copy, then prepares the folder (not forced, so the Hall
// files are written only where they are missing). Gives the names put back, game files
// first, then Hall files; the message for the player on failure.
[[nodiscard]] Result<std::vector<std::string>>
heal_game_folder(const GameSetup& game, std::span<const KnownGameFile> table = known_game_files());

// Removes what an add cut short left in the kept copy: the temporary name each file of a
// finished set passes through (its name and GAME_FILE_TEMPORARY_SUFFIX), where it is not a
// folder. Only the data folder's one writer may call it: another add could be under way.
void remove_add_temporaries(const std::filesystem::path& data_dir,
                            std::span<const KnownGameFile> table = known_game_files());

// The first folder (depth first, up to depth levels down) that holds GAME.EXE.
[[nodiscard]] std::optional<std::filesystem::path>
find_game_exe_folder(const std::filesystem::path& folder, unsigned depth);

[[nodiscard]] Result<GameFileSet>
read_game_folder(const std::filesystem::path& folder,
                 std::span<const KnownGameFile> table = known_game_files());
[[nodiscard]] Result<GameFileSet>
read_game_zip(const std::filesystem::path& zip_path,
              std::span<const KnownGameFile> table = known_game_files());
// Writes the files into the folder (made when missing) under their names, in place and on
// the disk; the message names the folder or the file that failed.
[[nodiscard]] Status write_game_files(const GameFileSet& set, const std::filesystem::path& folder);

} // namespace vhm
