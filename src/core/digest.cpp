#include "core/digest.hpp"

#include <openssl/evp.h>

#include "core/text.hpp"

namespace vhm {

namespace {

std::string digest_hex(std::string_view bytes, const EVP_MD* kind) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A digest of an in-memory buffer cannot fail short of the library being unusable.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr);
  return hex_text(std::string_view(reinterpret_cast<const char*>(digest), length));
}

} // namespace

std::string md5_hex(std::string_view bytes) { return digest_hex(bytes, EVP_md5()); }

std::string sha256_hex(std::string_view bytes) { return digest_hex(bytes, EVP_sha256()); }

} // namespace vhm
