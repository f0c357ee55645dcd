#pragma once
// Adding the player's game copy, and putting it back.

#include <filesystem>
#include <optional>
#include <span>

#include "game/game_setup.hpp"
#include "game/known_files.hpp"

namespace vhm {

// Finds, reads, checks and keeps the copy at path (in data_dir/original and the game
// folder), then prepares the game folder; the message for the player on failure.
[[nodiscard]] Status add_game_copy(const GameSetup& game, const std::filesystem::path& path,
                                   std::span<const KnownGameFile> table = known_game_files());

// Copies the kept copy over the game folder again and prepares the folder.
[[nodiscard]] Status repair_game_files(const GameSetup& game,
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
[[nodiscard]] Status write_game_files(const GameFileSet& set, const std::filesystem::path& folder);

} // namespace vhm
