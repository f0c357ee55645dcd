#include "game/game_copy.hpp"

#include <fcntl.h>

#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "game/zip_reader.hpp"
#include "platform/os.hpp"

namespace vhm {

namespace {

constexpr std::string_view GAME_EXE = "GAME.EXE";

// The names in a folder in the order the system lists them.
Result<std::vector<std::string>> list_folder(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::unexpected(os_error_text(error));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(error))
    names.push_back(it->path().filename().string());
  if (error) return std::unexpected(os_error_text(error));
  return names;
}

Result<GameFileSet> gather(const fs::path& path, std::span<const KnownGameFile> table) {
  if (is_dir(path)) {
    const auto found = find_game_exe_folder(path, 3);
    if (!found)
      return std::unexpected(std::string("No GAME.EXE in that folder (or the folders inside it)."));
    return read_game_folder(*found, table);
  }
  // "copy.zip/" still names copy.zip as its last component; ".zip" alone has no extension.
  const fs::path extension = (path.has_filename() ? path : path.parent_path()).extension();
  if (equals_ignoring_ascii_case(extension.native(), ".zip")) return read_game_zip(path, table);
  return std::unexpected(std::string("Please pick the game's folder, or a .zip file of it."));
}

// Stages the files in the folder (made when missing) under their names; the message names
// the folder or the file that failed.
Status stage_game_files(WriteBatch& batch, const GameFileSet& set, const fs::path& folder) {
  if (auto made = create_dirs(folder); !made)
    return std::unexpected(fill("{}: {}", {lossy_utf8(folder.string()), made.error()}));
  // Never a truncated file, which would still count as a kept copy and be put back.
  for (const auto& [name, contents] : set) VHM_TRY(stage_game_file(batch, folder / name, contents));
  return {};
}

} // namespace

Status add_game_copy(const GameSetup& game, const fs::path& path,
                     std::span<const KnownGameFile> table) {
  auto set = VHM_TRY(gather(path, table));
  VHM_TRY(check_game_files(set, table));
  const GameFileSet complete = complete_game_file_set(std::move(set), table);
  // The kept copy and the game folder flushed together; the kept copy stays even when the
  // preparation below fails.
  WriteBatch batch;
  VHM_TRY(stage_game_files(batch, complete, DataFolder(game.data_dir).kept_copy()));
  VHM_TRY(stage_game_files(batch, complete, DataFolder(game.data_dir).game()));
  VHM_TRY(batch.commit());
  return prepare_game_folder(game, Force::Yes);
}

Result<std::optional<std::string>> complete_kept_copy(const fs::path& data_dir,
                                                      std::span<const KnownGameFile> table) {
  const fs::path disk_1 = DataFolder(data_dir).kept_copy() / DISK_1;
  const bool missing = path_absent(disk_1);
  std::error_code error;
  const bool empty = !missing && is_file(disk_1) && fs::file_size(disk_1, error) == 0 && !error;
  if ((!missing && !empty) || !has_original_copy(data_dir, table)) return std::nullopt;
  WriteBatch batch;
  VHM_TRY(stage_game_file(batch, disk_1, DEFAULT_DISK_1));
  VHM_TRY(batch.commit());
  return missing ? "The kept copy had no DISK.1, so the launcher added it as it does when a copy "
                   "is added."
                 : "The kept copy's DISK.1 was empty, so the launcher filled it in as it does "
                   "when a copy is added.";
}

Result<std::optional<std::string>> repair_game_files(const GameSetup& game,
                                                     std::span<const KnownGameFile> table) {
  auto completed = VHM_TRY(complete_kept_copy(game.data_dir, table));
  const GameFileSet set = VHM_TRY(read_kept_copy(game.data_dir, table));
  VHM_TRY(write_game_files(set, DataFolder(game.data_dir).game()));
  VHM_TRY(prepare_game_folder(game, Force::Yes));
  return completed;
}

Result<std::vector<std::string>> heal_game_folder(const GameSetup& game,
                                                  std::span<const KnownGameFile> table) {
  const GameFileSet kept = VHM_TRY(read_kept_copy(game.data_dir, table));
  const fs::path folder = DataFolder(game.data_dir).game();
  // Reading one byte past the kept size is enough to tell a longer file.
  GameFileSet differing;
  std::vector<std::string> put_back;
  for (const auto& [name, contents] : kept) {
    const auto present = read_file_capped(folder / name, contents.size());
    if (present && *present == contents) continue;
    differing.insert_or_assign(name, contents);
    put_back.push_back(name);
  }
  // A Hall file that is there stays as it is (it may be an update or the player's own);
  // one that is gone is written by the preparation below.
  for (const auto name : HALL_FILES)
    if (!is_file(folder / name)) put_back.emplace_back(name);
  VHM_TRY(write_game_files(differing, folder));
  VHM_TRY(prepare_game_folder(game, Force::No));
  return put_back;
}

void remove_add_temporaries(const fs::path& data_dir, std::span<const KnownGameFile> table) {
  const fs::path kept = DataFolder(data_dir).kept_copy();
  for (const auto name : finished_set_names(table)) {
    // A folder of that name is nothing the add made, and unlink leaves it.
    (void)remove_file(kept / (std::string(name) + GAME_FILE_TEMPORARY_SUFFIX));
  }
}

std::optional<fs::path> find_game_exe_folder(const fs::path& folder, unsigned depth) {
  const auto names = list_folder(folder);
  if (!names) return std::nullopt;
  for (const auto& name : *names)
    if (equals_ignoring_ascii_case(lossy_utf8(name), GAME_EXE)) return folder;
  if (depth == 0) return std::nullopt;
  for (const auto& name : *names) {
    const fs::path entry = folder / name;
    if (!is_dir(entry)) continue;
    if (auto found = find_game_exe_folder(entry, depth - 1)) return found;
  }
  return std::nullopt;
}

Result<GameFileSet> read_game_folder(const fs::path& folder, std::span<const KnownGameFile> table) {
  const auto names = VHM_TRY(list_folder(folder));
  GameFileSet set;
  for (const auto& raw : names) {
    std::string name = upper_case(raw);
    if (!is_known_game_file(name, table)) continue;
    const fs::path path = folder / raw;
    if (!is_file(path)) continue;
    // Read one byte past the cap at most: a file that big is kept only as that much and
    // counts as different in the check.
    set.insert_or_assign(std::move(name), VHM_TRY(read_file_capped(path, MAX_GAME_FILE_BYTES)));
  }
  return set;
}

Result<GameFileSet> read_game_zip(const fs::path& zip_path, std::span<const KnownGameFile> table) {
  // Without O_NONBLOCK a named pipe would block here until someone writes to it.
  UniqueFd fd = VHM_TRY(open_file(zip_path, O_RDONLY | O_NONBLOCK));
  const auto archive = ZipReader::open(std::move(fd), ZipTexts::ForPlayer);
  if (!archive) return std::unexpected("Can't read that zip: " + archive.error());

  // GAME.EXE nearest to the top names the folder of the copy.
  std::vector<std::string> names;
  std::optional<std::string> prefix;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    const auto entry = archive->entry(i);
    if (!entry) return std::unexpected("Can't read that zip: " + entry.error());
    const auto& name = names.emplace_back(lossy_utf8(entry->name));
    // Only "/" separates folders in a zip entry name.
    if (equals_ignoring_ascii_case(fs::path(name).filename().native(), GAME_EXE) &&
        (!prefix || name.size() - GAME_EXE.size() < prefix->size()))
      prefix = name.substr(0, name.size() - GAME_EXE.size());
  }
  if (!prefix) return std::unexpected(std::string("No GAME.EXE in that zip."));

  GameFileSet set;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].starts_with(*prefix)) continue;
    std::string rest = upper_case(std::string_view(names[i]).substr(prefix->size()));
    if (rest.find('/') != std::string::npos) continue;
    if (!is_known_game_file(rest, table)) continue;
    auto entry = VHM_TRY(archive->open_entry(i));
    auto contents = entry.read(MAX_GAME_FILE_BYTES);
    if (!contents)
      return std::unexpected(
          fill("Can't unpack {} from that zip ({}). Old zips sometimes use a packing method we "
               "can't read: unzip it yourself and pick the folder instead.",
               {rest, contents.error()}));
    set.insert_or_assign(std::move(rest), std::move(*contents));
  }
  return set;
}

Status write_game_files(const GameFileSet& set, const fs::path& folder) {
  WriteBatch batch;
  VHM_TRY(stage_game_files(batch, set, folder));
  return batch.commit();
}

} // namespace vhm
