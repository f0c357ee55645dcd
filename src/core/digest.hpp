#pragma once
// The digests files are checked and recorded with, as lowercase hex text.

#include <string>
#include <string_view>

namespace vhm {

// The 32 hex digits of the bytes' MD5 (game files and the record of installed files).
[[nodiscard]] std::string md5_hex(std::string_view bytes);

// The 64 hex digits of the bytes' SHA-256 (signed downloads).
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

} // namespace vhm
