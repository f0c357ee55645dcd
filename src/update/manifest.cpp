#include "update/manifest.hpp"

#include <array>
#include <memory>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "core/text.hpp"
#include "core/version.hpp"
#include "platform/embedded.hpp"

VHM_EMBEDDED(vhm_release_key)

namespace vhm {

namespace {

constexpr std::size_t SIGNATURE_BYTES = 256;
constexpr std::uint64_t MANIFEST_LIMIT = 16'384;
constexpr std::uint64_t SIGNATURE_LIMIT = 1'024;

// DER of the DigestInfo header for SHA-256 that precedes the digest in the signed block.
constexpr std::array<unsigned char, 19> SHA256_DIGEST_INFO = {
    0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BigNum = std::unique_ptr<BIGNUM, BnFree>;

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// The modulus from the first "n=" line of the key text.
BigNum read_modulus(std::string_view key) {
  while (!key.empty()) {
    const auto end = key.find('\n');
    const std::string_view line = key.substr(0, end);
    key = end == std::string_view::npos ? std::string_view() : key.substr(end + 1);
    if (!line.starts_with("n=")) continue;
    const std::string digits(trim_ascii_space(line.substr(2)));
    if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return nullptr;
    BIGNUM* n = nullptr;
    if (BN_hex2bn(&n, digits.c_str()) != static_cast<int>(digits.size())) {
      BN_free(n);
      return nullptr;
    }
    return BigNum(n);
  }
  return nullptr;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool is_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// "SHA " and 64 lowercase hexadecimal digits; the digits, or nothing.
std::optional<std::string> read_sha_line(std::string_view line) {
  if (line.size() != 68 || !line.starts_with("SHA ")) return std::nullopt;
  const std::string_view digits = line.substr(4);
  if (digits.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return std::string(digits);
}

} // namespace

std::string_view release_public_key() {
  const auto bytes = vhm_release_key_bytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool verify_signature(std::string_view public_key, std::string_view message,
                      std::string_view signature) {
  const BigNum n = read_modulus(public_key);
  if (!n) return false;
  if (signature.size() != SIGNATURE_BYTES) return false;
  const BigNum s(BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()),
                           SIGNATURE_BYTES, nullptr));
  if (!s || BN_cmp(s.get(), n.get()) >= 0) return false;

  const std::unique_ptr<BN_CTX, BnCtxFree> context(BN_CTX_new());
  const BigNum three(BN_new());
  const BigNum m(BN_new());
  if (!context || !three || !m || BN_set_word(three.get(), 3) != 1) return false;
  if (BN_mod_exp(m.get(), s.get(), three.get(), n.get(), context.get()) != 1) return false;
  std::array<unsigned char, SIGNATURE_BYTES> actual{};
  if (BN_bn2binpad(m.get(), actual.data(), SIGNATURE_BYTES) != static_cast<int>(SIGNATURE_BYTES))
    return false;

  std::array<unsigned char, SIGNATURE_BYTES> expected{};
  const auto digest = sha256(message);
  const std::size_t digest_at = SIGNATURE_BYTES - digest.size();
  const std::size_t info_at = digest_at - SHA256_DIGEST_INFO.size();
  expected[0] = 0x00;
  expected[1] = 0x01;
  for (std::size_t i = 2; i < info_at - 1; ++i) expected[i] = 0xff;
  expected[info_at - 1] = 0x00;
  std::copy(SHA256_DIGEST_INFO.begin(), SHA256_DIGEST_INFO.end(), expected.begin() + info_at);
  std::copy(digest.begin(), digest.end(), expected.begin() + digest_at);
  return actual == expected;
}

std::optional<ReleaseManifest> parse_manifest(std::string_view text, ManifestKind kind) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  const auto lines = split(text, '\n');
  const std::string_view magic = kind == ManifestKind::Launcher ? "VHMLAUNCH 1" : "VHMUPD 1";
  const std::size_t field_count = kind == ManifestKind::Launcher ? 3 : 2;
  if (lines.size() < 2 || lines[0] != magic) return std::nullopt;
  if (!lines[1].starts_with("VERSION ")) return std::nullopt;
  ReleaseManifest manifest;
  manifest.version = std::string(lines[1].substr(8));
  if (!parse_version(manifest.version)) return std::nullopt;

  const std::size_t rest = lines.size() - 2;
  if (rest < 2 || rest % 2 != 0) return std::nullopt;
  for (std::size_t i = 2; i < lines.size(); i += 2) {
    if (!lines[i].starts_with("FILE ")) return std::nullopt;
    const auto fields = split(lines[i].substr(5), ' ');
    if (fields.size() != field_count) return std::nullopt;
    auto sha = read_sha_line(lines[i + 1]);
    if (!sha) return std::nullopt;
    const std::string_view name = fields[field_count - 2];
    if (!is_entry_name(name)) return std::nullopt;
    const auto size = parse_u64(fields[field_count - 1]);
    if (!size) return std::nullopt;
    manifest.entries.push_back(ManifestEntry{
        .platform = kind == ManifestKind::Launcher ? std::string(fields[0]) : std::string(),
        .name = std::string(name),
        .sha256 = std::move(*sha),
        .size = *size,
    });
  }
  return manifest;
}

ManifestOutcome load_signed_manifest(UpdateClient& client, std::string_view relative_path,
                                     ManifestKind kind) {
  return load_signed_manifest(client, relative_path, kind, release_public_key());
}

ManifestOutcome load_signed_manifest(UpdateClient& client, std::string_view relative_path,
                                     ManifestKind kind, std::string_view public_key) {
  auto text = fetch_limited(client, relative_path, MANIFEST_LIMIT);
  if (!text) {
    // Only the server's own "not found" means there is no such release; any other
    // failure, whatever digits its text holds, is a problem worth logging.
    if (text.error().http_status == 404) return ManifestAbsent{};
    return ManifestError{std::move(text.error().text)};
  }

  std::string signature_path(relative_path);
  for (auto at = signature_path.find(".txt"); at != std::string::npos;
       at = signature_path.find(".txt", at + 4))
    signature_path.replace(at, 4, ".sig");
  auto signature = fetch_limited(client, signature_path, SIGNATURE_LIMIT);
  if (!signature) return ManifestError{std::move(signature.error().text)};

  if (!verify_signature(public_key, *text, *signature))
    return ManifestError{fill("{}: the signature doesn't verify - not installed", {relative_path})};
  if (!is_valid_utf8(*text)) return ManifestError{fill("{}: not text", {relative_path})};
  auto manifest = parse_manifest(*text, kind);
  if (!manifest) return ManifestError{fill("{}: not a manifest", {relative_path})};
  return std::move(*manifest);
}

} // namespace vhm
