/*
 * Reads zip archives through libzip and turns the library's failures into text. A reader is opened
 * from a descriptor or from bytes in memory; entry() then reports what the archive records about
 * an index, and open_entry() gives a ZipFile whose read() yields the contents. The ZipTexts chosen
 * at opening is handed on to each ZipFile, so later errors are worded the same way.
 */
#include "game/zip_reader.hpp"

#include <algorithm>
#include <cerrno>

namespace vhm {

namespace {

std::string error_text(zip_error_t* error, ZipTexts texts) {
  // Copied at once: the library keeps this text inside the error record, which frees it when it is
  // finished.
  const std::string detail = zip_error_strerror(error);
  if (texts == ZipTexts::Library) return detail;
  const int system = zip_error_code_system(error);
  switch (zip_error_code_zip(error)) {
  case ZIP_ER_READ:
  case ZIP_ER_SEEK:
  case ZIP_ER_TELL:
  case ZIP_ER_OPEN:
  case ZIP_ER_CLOSE:
  // The system's text says more than the library's, but a system code of 0 means there is none, so
  // the library's detail stands in.
  case ZIP_ER_WRITE: return "i/o error: " + (system != 0 ? os_error_text(system) : detail);
  case ZIP_ER_MEMORY: return "i/o error: " + os_error_text(ENOMEM);
  case ZIP_ER_MULTIDISK:
  case ZIP_ER_ENCRNOTSUPP:
  case ZIP_ER_OPNOTSUPP: return "unsupported Zip archive: " + detail;
  case ZIP_ER_NOPASSWD:
  case ZIP_ER_WRONGPASSWD: return "unsupported Zip archive: Password required to decrypt file";
  case ZIP_ER_NOENT: return "specified file not found in archive";
  case ZIP_ER_COMPNOTSUPP: return "compression method not supported: " + detail;
  default: return "invalid Zip archive: " + detail;
  }
}

std::unexpected<std::string> failure(zip_error_t* error, ZipTexts texts) {
  return std::unexpected(error_text(error, texts));
}

// A library error record, finished when it goes out of scope.
struct ErrorRecord {
  zip_error_t error;
  explicit ErrorRecord(int code = ZIP_ER_OK) { zip_error_init_with_code(&error, code); }
  ~ErrorRecord() { zip_error_fini(&error); }
};

Result<zip_stat_t> stat_entry(zip* archive, std::uint64_t index, ZipTexts texts) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return failure(zip_get_error(archive), texts);
  return stat;
}

} // namespace

Result<Bytes> ZipFile::read(std::uint64_t max_bytes) {
  Bytes bytes;
  char buffer[65536];
  while (bytes.size() <= max_bytes) {
    // Asks for one byte past the limit, so that a caller can tell too long from just fitting: with
    // max_bytes 100, a result of 101 bytes means the entry is larger. An entry of exactly 100
    // bytes gets one more read, which returns 0 and ends the loop.
    const auto ask = std::min<std::uint64_t>(sizeof buffer, max_bytes + 1 - bytes.size());
    const zip_int64_t got = zip_fread(file_.get(), buffer, ask);
    if (got < 0) return failure(zip_file_get_error(file_.get()), texts_);
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

Result<ZipReader> ZipReader::open(UniqueFd fd, ZipTexts texts) {
  int code = 0;
  // The library reads the archive through seeks on the descriptor, and owns it once the
  // archive is open.
  zip_t* archive = zip_fdopen(fd.get(), ZIP_RDONLY, &code);
  // On failure the library has not taken the descriptor, so fd still owns it.
  if (archive == nullptr) {
    ErrorRecord record(code);
    return failure(&record.error, texts);
  }
  (void)fd.release();
  return ZipReader(archive, texts);
}

Result<ZipReader> ZipReader::open(std::span<const std::uint8_t> bytes, ZipTexts texts) {
  ErrorRecord record;
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &record.error);
  zip_t* archive = source == nullptr
                       ? nullptr
                       : zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &record.error);
  if (archive == nullptr) {
    // The archive takes over the source only when opening succeeds; until then it must be freed
    // here.
    if (source != nullptr) zip_source_free(source);
    return failure(&record.error, texts);
  }
  return ZipReader(archive, texts);
}

std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<ZipEntry> ZipReader::entry(std::uint64_t index) const {
  const zip_stat_t stat = VHM_TRY(stat_entry(archive_.get(), index, texts_));
  ZipEntry entry{.name = stat.name, .size = stat.size};
  // Left empty without the flag, so that a missing checksum is not mistaken for a CRC-32 of 0.
  if ((stat.valid & ZIP_STAT_CRC) != 0) entry.crc32 = stat.crc;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // Unix archivers keep the mode in the upper 16 bits: 0x81A40000 gives 0x81A4, octal 100644, a
  // regular file with mode 644.
  if (zip_file_get_external_attributes(archive_.get(), index, 0, &system, &attributes) == 0 &&
      system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0)
    entry.mode = static_cast<mode_t>(attributes >> 16);
  return entry;
}

Result<ZipFile> ZipReader::open_entry(std::uint64_t index) const {
  const zip_stat_t stat = VHM_TRY(stat_entry(archive_.get(), index, texts_));
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
    return std::unexpected(
        std::string("unsupported Zip archive: Password required to decrypt file"));
  if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
      stat.comp_method != ZIP_CM_DEFLATE)
    return std::unexpected("compression method not supported: " + std::to_string(stat.comp_method));
  zip_file_t* file = zip_fopen_index(archive_.get(), index, 0);
  // No file exists to hold the error, so it is read from the archive; read() asks the file
  // instead.
  if (file == nullptr) return failure(zip_get_error(archive_.get()), texts_);
  return ZipFile(file, texts_);
}

} // namespace vhm
