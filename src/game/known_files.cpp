#include "game/known_files.hpp"

#include <algorithm>

#include "core/data_dir.hpp"

// A build made with the VHM_KNOWN_FILES setting carries another table (see
// cmake/known_files.cmake); the header is empty for the release table.
#if __has_include("known_files_table.hpp")
#include "known_files_table.hpp"
#endif

namespace vhm {

namespace {

bool in_table(std::string_view name, std::span<const KnownGameFile> table) {
  return std::ranges::any_of(table, [name](const KnownGameFile& row) { return row.name == name; });
}

// Whether the contents are one of the row's accepted forms.
bool has_known_digest(const KnownGameFile& row, std::string_view contents) {
  // A file over the cap was only read in part, so its digest says nothing.
  return contents.size() <= MAX_GAME_FILE_BYTES &&
         std::ranges::find(row.digests, md5_hex(contents)) != row.digests.end();
}

// The names with ", " between them, for messages.
std::string join_names(std::span<const std::string_view> names) {
  std::string text;
  for (const auto name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

} // namespace

const std::vector<KnownGameFile> KNOWN_GAME_FILES = {
#ifdef VHM_KNOWN_FILES_ROWS
    VHM_KNOWN_FILES_ROWS
#else
    {"GAME.EXE",
     {"128d7363fad37994028b067167fda92a", "3af4c9f52b77eecf92932a40249829b9",
      "2072fa7895949a533221f27844976f06", "312799e6279a2cbc13a9d92c82696477",
      "95b491e9445e97c93b52babe9016c5e8", "634dd7093c01b01356ecf5fcf84256d7",
      "9ce9ebab2b59a87cff189728811261e0", "b6c70c4097d0133dafc79b69fec40511",
      "7826cccd7baaef46f8265141f3268427", "323d50595e1d69e251232bc04f4e76b0",
      "9669533f075cd8d6d4f4e76588e1aa32", "f92a325851f7f2e3a51cd968eb91e439"}},
    {"8X8D.DAX", {"10fbdf4a82ae25bb11d5f8872d311f27"}},
    {"BACK.DAX", {"958a43482dce0757bac5da14dc68ddfb"}},
    {"BODY.DAX", {"de20f1d955a2e7bb4f442699825469fe"}},
    {"CBODY.DAX", {"013ca13cb0d4b3f12568ca7cd14b4420"}},
    {"CHEAD.DAX", {"fd7950e59f12c8c8ddc45cd5a6f2bb82"}},
    {"COMSPR.DAX", {"8c24c58075cc7a12511427dd11ce294f"}},
    {"CPIC.DAX", {"de5c8941c250d9f84d52c70dec35928d"}},
    {"DUNGCOM.DAX", {"8c51adcd19f24993adec9a62b6ad39e5"}},
    {"ECL0.DAX", {"4b79284500e71366b749268206845211"}},
    {"ECL1.DAX", {"60fb5edf70603b0dbab27a4ceb4730c6"}},
    {"ECL2.DAX", {"ede741edce4bc1c83556a97284ccca41"}},
    {"ECL3.DAX", {"ded9c14e31735ca72de64cc3ae6a15e3"}},
    {"ECL5.DAX", {"976382844798f7a0ce282b3de8387d63"}},
    {"GEO.DAX", {"d686552e092ec116f1c55854c0f50cf5"}},
    {"HEAD.DAX", {"8aa23b38e761c44001ba02c0c9e54478"}},
    {"ITEM.DAX", {"f6b88d1741f6b11b087457cafcba358e"}},
    {"MONCHA.DAX", {"7451fdf3f03948705f687c1ca0c41976"}},
    {"MONCHR.DAX", {"a95ad4023dbf78989c5b8fcd5dc3c109"}},
    {"MONITM.DAX", {"139113f513809e3ba84eda5813ac5b7f"}},
    {"MONSPC.DAX", {"4b09b69cf358338da2df9018429def19"}},
    {"PIC.DAX", {"3ffc7ca33853d29a05c379de7f372124"}},
    {"RANDCOM.DAX", {"fc5cad7c30e4648e5327afbd26b2bf5d"}},
    {"SKY.DAX", {"432d93879f35754ade8270b6273082c6"}},
    {"SPRIT.DAX", {"57653997320d48f910e90609e041a1d2"}},
    {"SUPPORT.DAX", {"19f6872111ef0b50786ae5aa9516ff88"}},
    {"TITLE.DAX", {"996605f54aa4ee79e9075a549b9b8180"}},
    {"WALLDEF.DAX", {"175340342b1823d97b806366b9721f80"}},
    {"WILDCOM.DAX", {"84aa1daaeccd60790284aaf062e66cfe"}},
#endif
};

std::span<const KnownGameFile> known_game_files() { return KNOWN_GAME_FILES; }

std::vector<std::string_view> finished_set_names(std::span<const KnownGameFile> table) {
  std::vector<std::string_view> names;
  for (const auto& row : table) names.emplace_back(row.name);
  names.push_back(DISK_1);
  return names;
}

bool is_known_game_file(std::string_view name, std::span<const KnownGameFile> table) {
  return name == DISK_1 || in_table(name, table);
}

Status check_game_files(const GameFileSet& set, std::span<const KnownGameFile> table) {
  std::vector<std::string_view> missing;
  std::vector<std::string_view> different;
  for (const auto& row : table) {
    const auto found = set.find(row.name);
    if (found == set.end())
      missing.push_back(row.name);
    else if (!has_known_digest(row, found->second))
      different.push_back(row.name);
  }
  if (std::ranges::find(different, std::string_view("GAME.EXE")) != different.end())
    return std::unexpected("This GAME.EXE isn't version 2.22. Vardenholm Relumen needs On Line Q&R "
                           "2.22 (GAME.EXE of 439,000 bytes).");
  if (missing.empty() && different.empty()) return {};
  std::string message = "This copy isn't complete 2.22 game files.";
  if (!missing.empty()) message += "\nMissing: " + join_names(missing);
  if (!different.empty())
    message += "\nDifferent from 2.22 (damaged or another version): " + join_names(different);
  return std::unexpected(std::move(message));
}

GameFileSet complete_game_file_set(GameFileSet set, std::span<const KnownGameFile> table) {
  Bytes disk_1;
  if (auto node = set.extract(std::string(DISK_1))) disk_1 = std::move(node.mapped());
  // DISK.1 is never checked, but one over the cap was not read whole and cannot be kept
  // as it was; the game only needs the default there.
  if (disk_1.empty() || disk_1.size() > MAX_GAME_FILE_BYTES) disk_1 = DEFAULT_DISK_1;
  std::erase_if(set, [table](const auto& entry) { return !in_table(entry.first, table); });
  set.emplace(DISK_1, std::move(disk_1));
  return set;
}

Result<GameFileSet> read_kept_copy(const std::filesystem::path& data_dir,
                                   std::span<const KnownGameFile> table) {
  const auto kept = DataFolder(data_dir).kept_copy();
  GameFileSet set;
  std::vector<std::string_view> damaged;
  for (const auto name : finished_set_names(table)) {
    auto contents = read_file_within(kept / name, MAX_GAME_FILE_BYTES);
    // An add never keeps DISK.1 empty or leaves it out; where that happened since, the game
    // gets what an add would have given it.
    if (name == DISK_1 && (contents ? contents->empty() : path_absent(kept / name)))
      contents = Bytes(DEFAULT_DISK_1);
    if (contents)
      set.insert_or_assign(std::string(name), std::move(*contents));
    else
      damaged.push_back(name);
  }
  // The copy was checked when it was added; a file that no longer passes was changed or cut
  // short since, and copying it on would only spread the damage.
  for (const auto& row : table) {
    const auto found = set.find(row.name);
    if (found != set.end() && !has_known_digest(row, found->second)) damaged.push_back(row.name);
  }
  if (!damaged.empty())
    return std::unexpected(fill("The kept copy of your game files is damaged ({}). Please add "
                                "your game copy again.",
                                {join_names(damaged)}));
  return set;
}

std::vector<std::string_view> missing_from_kept_copy(const std::filesystem::path& data_dir,
                                                     std::span<const KnownGameFile> table) {
  const auto original = DataFolder(data_dir).kept_copy();
  std::vector<std::string_view> missing;
  for (const auto& row : table)
    if (!is_file(original / row.name)) missing.emplace_back(row.name);
  if (missing.size() == table.size()) missing.clear();
  return missing;
}

bool has_original_copy(const std::filesystem::path& data_dir,
                       std::span<const KnownGameFile> table) {
  const auto original = DataFolder(data_dir).kept_copy();
  return std::ranges::all_of(
      table, [&original](const KnownGameFile& row) { return is_file(original / row.name); });
}

} // namespace vhm
