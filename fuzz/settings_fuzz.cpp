// Reading settings.json: any bytes give either a record or "unreadable", and a record
// that was read is written back by settings_text as a file that reads as the same record.

#include "core/settings.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vhm;
  const auto settings = parse_settings(fuzz::as_text(data, size));
  if (!settings) return 0;
  const std::string saved = settings_text(*settings);
  const auto again = parse_settings(saved);
  fuzz::check(again.has_value(), "the saved text of a settings record reads back");
  fuzz::check(*again == *settings, "the saved text reads back as the same record");
  fuzz::check(settings_text(*again) == saved, "saving is stable");
  return 0;
}
