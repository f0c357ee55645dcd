#pragma once
// The one reader of zip archives: the player's game copy and the carried payload.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

#include <zip.h>

#include "platform/os.hpp"

namespace vhm {

// How the reader words the archive library's errors: the library's own text, or the forms
// the status line shows ("invalid Zip archive: ...", "i/o error: ...").
enum class ZipTexts { Library, ForPlayer };

// One entry as the archive records it.
struct ZipEntry {
  std::string name;
  std::uint64_t size = 0;
  // The Unix mode when the archive was made on Unix, else nothing.
  std::optional<mode_t> mode;
  // The CRC-32 of the contents that the archive records, when it records one.
  std::optional<std::uint32_t> crc32;
};

// One entry opened for reading.
class ZipFile {
public:
  // The contents through the library's CRC and size checks, at most max_bytes + 1 bytes.
  [[nodiscard]] Result<Bytes> read(std::uint64_t max_bytes);

private:
  friend class ZipReader;
  ZipFile(zip_file* file, ZipTexts texts) : file_(file, &zip_fclose), texts_(texts) {}

  std::unique_ptr<zip_file, decltype(&zip_fclose)> file_;
  ZipTexts texts_ = ZipTexts::Library;
};

class ZipReader {
public:
  // Reads the archive through the descriptor, which it owns from then on.
  [[nodiscard]] static Result<ZipReader> open(UniqueFd fd, ZipTexts texts);
  // Reads an archive in memory that must stay alive as long as the reader; its structure
  // is checked whole before anything is read.
  [[nodiscard]] static Result<ZipReader> open(std::span<const std::uint8_t> bytes, ZipTexts texts);

  [[nodiscard]] std::uint64_t entry_count() const;
  [[nodiscard]] Result<ZipEntry> entry(std::uint64_t index) const;
  // Opens the entry. Only stored and deflated entries without encryption are read: the
  // library would also unpack bzip2, xz and zstd, which no archive of ours uses.
  [[nodiscard]] Result<ZipFile> open_entry(std::uint64_t index) const;

private:
  ZipReader(zip* archive, ZipTexts texts) : archive_(archive, &zip_discard), texts_(texts) {}

  std::unique_ptr<zip, decltype(&zip_discard)> archive_;
  ZipTexts texts_ = ZipTexts::Library;
};

} // namespace vhm
