// Unpacking a payload archive: whatever the bytes, nothing is written outside the data
// folder, no link inside it leads out, and a folder is marked complete only when the
// unpack reports success. An input beginning with "Z" describes a well-formed archive
// (fuzz/zip_maker.hpp); any other input is the archive's bytes as they are.

#include <filesystem>
#include <span>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_temp.hpp"
#include "fuzz/zip_maker.hpp"
#include "game/payload.hpp"

namespace fs = std::filesystem;

namespace {

bool is_inside(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vhm;
  const fuzz::ScratchFolder scratch;
  const fs::path data_dir = scratch.path() / "data";
  std::string archive(fuzz::as_text(data, size));
  if (archive.starts_with('Z')) {
    auto made = fuzz::make_zip(std::string_view(archive).substr(1));
    if (!made) return 0;
    archive = std::move(*made);
  }
  const auto unpacked = unpack_payload(
      data_dir, std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()),
      "fuzz");

  std::error_code error;
  for (const auto& entry : fs::directory_iterator(scratch.path(), error))
    fuzz::check(entry.path() == data_dir, "nothing is written beside the data folder");
  const fs::path real_data_dir = fs::canonical(data_dir, error);
  if (!error) {
    for (auto it = fs::recursive_directory_iterator(data_dir, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_symlink()) continue;
      std::error_code resolve_error;
      const fs::path target = fs::weakly_canonical(it->path(), resolve_error);
      fuzz::check(resolve_error || is_inside(target, real_data_dir),
                  "no link leads out of the data folder");
    }
  }
  const bool marked = fs::exists(data_dir / "app" / "fuzz" / ".complete", error);
  fuzz::check(marked == unpacked.has_value(),
              "the folder is marked complete exactly when the unpack succeeds");
  return 0;
}
