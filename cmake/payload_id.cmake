# cmake -DZIP=<payload.zip> -DOUT=<header> -P payload_id.cmake
# Writes the header with PAYLOAD_ID: the first 12 hex digits of the archive's MD5.
file(MD5 "${ZIP}" digest)
string(TOLOWER "${digest}" digest)
string(SUBSTRING "${digest}" 0 12 id)
file(WRITE "${OUT}" "#pragma once
// Made by cmake/payload_id.cmake when the payload is packed.
#include <string_view>

namespace vhm {
inline constexpr std::string_view PAYLOAD_ID = \"${id}\";
} // namespace vhm
")
