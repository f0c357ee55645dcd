/*
 * Checks what a signed release manifest must pass before its contents count: the signature over
 * the raw bytes, the line format and the download with its error texts. The signature fixture
 * signs one manifest with the test key, and each test then alters the text, the signature or the
 * key. The forgery fixture extends it and uses OpenSSL big numbers to build signatures that look
 * right to a careless verifier. Parser tests need no key or server. The loading fixture serves a
 * temporary folder and points VHM_UPDATE_BASE at it, so files must be published there before a
 * load asks for them.
 */
#include "update/manifest.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include "support/temp_dir.hpp"
#include "update_test_support.hpp"

namespace vhm {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::test_key;
using test::TestServer;

// A well-formed digest that belongs to no file here: the parser tests only depend on its form, 64
// lowercase hex digits.
const std::string SHA_A(64, 'a');

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ReleasePublicKey, IsTheCommittedKeyInItsThreeLineForm) {
  const std::string_view key = release_public_key();
  EXPECT_EQ(std::string(key), read_file(test::source_dir() / "assets/release-key.txt").value());
  ASSERT_TRUE(key.starts_with("# "));
  // The leading line feed ties the match to the start of a line, so "n=" inside the comment line
  // can't be taken for the modulus.
  const auto n_at = key.find("\nn=");
  ASSERT_NE(n_at, std::string_view::npos);
  // The search starts at n_at + 1 because n_at is itself a line feed and would be found again.
  // With n_at at 20, the digits start at 23, the line ends at 535, and 535 - 20 - 3 gives 512.
  const auto digits = key.substr(n_at + 3, key.find('\n', n_at + 1) - n_at - 3);
  // Two hex digits make a byte, so this is a modulus of 256 bytes, the length signatures have too.
  EXPECT_EQ(digits.size(), 512u);
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string_view::npos);
  EXPECT_TRUE(key.ends_with("\ne=3\n"));
}

// A manifest signed by the release tool's key, and its signature.
class SignatureTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(write_file(dir_ / "manifest.txt", manifest_));
    ASSERT_TRUE(test_key().sign(dir_ / "manifest.txt", dir_ / "manifest.sig"));
    signature_ = read_file(dir_ / "manifest.sig").value();
    // Later tests cut and pad the signature around this length, and the big number code reads
    // exactly 256 bytes from it.
    ASSERT_EQ(signature_.size(), 256u);
  }
  // The modulus as 256 big-endian bytes.
  std::string modulus_bytes() const {
    const std::string& key = test_key().public_text();
    const auto at = key.find("n=") + 2;
    const std::string hex = key.substr(at, key.find('\n', at) - at);
    // BN_hex2bn allocates the number only when the pointer is null; it then belongs to this
    // method, which frees it below.
    BIGNUM* n = nullptr;
    BN_hex2bn(&n, hex.c_str());
    std::string bytes(256, '\0');
    // Padding to a fixed width keeps leading zero bytes, so two such strings compare in the same
    // order as their numbers.
    BN_bn2binpad(n, reinterpret_cast<unsigned char*>(bytes.data()), 256);
    BN_free(n);
    return bytes;
  }

  TempDir dir_;
  std::string manifest_ =
      "VHMUPD 1\nVERSION 1.6.0-1a2b3c4\nFILE VHM.COM 48211\nSHA " + SHA_A + "\n";
  std::string signature_;
};

// The control for the tests below: a verifier that refused everything would pass them all, but not
// this one.
TEST_F(SignatureTest, ToolSignatureVerifies) {
  EXPECT_TRUE(verify_signature(test_key().public_text(), manifest_, signature_));
}

TEST_F(SignatureTest, AnyChangedManifestByteFails) {
  for (std::size_t i = 0; i < manifest_.size(); ++i) {
    std::string changed = manifest_;
    // Flipping the lowest bit always changes the byte, for example 'V' (0x56) to 'W' (0x57).
    changed[i] ^= 0x01;
    EXPECT_FALSE(verify_signature(test_key().public_text(), changed, signature_)) << "byte " << i;
  }
  // Length changes at the end matter as well: the final line feed is part of what was signed, and
  // a second one is not.
  EXPECT_FALSE(verify_signature(test_key().public_text(), manifest_.substr(0, manifest_.size() - 1),
                                signature_));
  EXPECT_FALSE(verify_signature(test_key().public_text(), manifest_ + "\n", signature_));
}

TEST_F(SignatureTest, AnyChangedSignatureByteFails) {
  for (std::size_t i = 0; i < signature_.size(); ++i) {
    std::string changed = signature_;
    // At byte 0 the flipped top bit may lift the value above the modulus; elsewhere the cube
    // simply comes out different. Either way the answer must be a refusal.
    changed[i] ^= 0x80;
    EXPECT_FALSE(verify_signature(test_key().public_text(), manifest_, changed)) << "byte " << i;
  }
}

TEST_F(SignatureTest, SignatureOfAnotherLengthFails) {
  EXPECT_FALSE(verify_signature(test_key().public_text(), manifest_, signature_.substr(1)));
  EXPECT_FALSE(verify_signature(test_key().public_text(), manifest_, signature_.substr(0, 255)));
  // A zero byte in front leaves the number itself unchanged, so only a check of the length can
  // tell this from the true signature.
  EXPECT_FALSE(
      verify_signature(test_key().public_text(), manifest_, std::string(1, '\0') + signature_));
  EXPECT_FALSE(
      verify_signature(test_key().public_text(), manifest_, signature_ + std::string(1, '\0')));
  EXPECT_FALSE(verify_signature(test_key().public_text(), manifest_, ""));
}

TEST_F(SignatureTest, ValueNotBelowTheModulusFails) {
  // The modulus itself is the smallest value out of range; its cube modulo n is 0.
  EXPECT_FALSE(verify_signature(test_key().public_text(), manifest_, modulus_bytes()));
  // The largest number that 256 bytes can hold, so it can't be below a modulus of that length.
  EXPECT_FALSE(verify_signature(test_key().public_text(), manifest_, std::string(256, '\xff')));
  // s + n gives the same power modulo n as s, so only the range check can refuse it.
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature_.data()), 256, nullptr);
  const std::string n_bytes = modulus_bytes();
  BIGNUM* n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n_bytes.data()), 256, nullptr);
  BN_add(s, s, n);
  // A sum of 2^2048 or more takes 257 bytes and can't be written as a signature of the right
  // length, so the case only applies when the sum fits.
  if (BN_num_bytes(s) <= 256) {
    std::string wrapped(256, '\0');
    BN_bn2binpad(s, reinterpret_cast<unsigned char*>(wrapped.data()), 256);
    EXPECT_FALSE(verify_signature(test_key().public_text(), manifest_, wrapped));
  }
  BN_free(s);
  BN_free(n);
}

// With exponent 3 and no modular reduction, anyone can make a number whose cube begins
// with chosen bytes: the cube root of a block, rounded down, changes only the low bytes.
// A verifier that reads the padding, the DigestInfo and the digest and ignores what
// follows would take such a number as a signature (Bleichenbacher, 2006).
class ForgeryTest : public SignatureTest {
protected:
  // Lets the numbers below free themselves on every way out, including a return from a failed
  // assertion.
  struct BnFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
  };
  using BigNum = std::unique_ptr<BIGNUM, BnFree>;
  struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  };

  // Reads big-endian bytes as a number. Leading zeros vanish here, which is why to_bytes pads back
  // to 256.
  static BigNum from_bytes(const std::string& bytes) {
    return BigNum(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()), nullptr));
  }
  static std::string to_bytes(const BIGNUM* n) {
    std::string bytes(256, '\0');
    // BN_bn2binpad returns -1 when the number needs more than 256 bytes, so an oversized value
    // fails the test instead of passing as zeros.
    EXPECT_EQ(BN_bn2binpad(n, reinterpret_cast<unsigned char*>(bytes.data()), 256), 256);
    return bytes;
  }

  // 00 01, ff_count bytes of FF, 00, the DigestInfo of SHA-256 and the manifest's digest.
  std::string prefix(std::size_t ff_count) const {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(manifest_.data(), manifest_.size(), digest, &length, EVP_sha256(), nullptr);
    const unsigned char digest_info[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    // The explicit length 2 is needed: the literal starts with a zero byte, and without the length
    // the string would end there and be empty.
    std::string bytes = std::string("\x00\x01", 2) + std::string(ff_count, '\xff') + '\0';
    // The whole prefix is 2 + ff_count + 1 + 19 + 32 bytes: 62 for 8 bytes of FF, and 256 for 202.
    bytes.append(reinterpret_cast<const char*>(digest_info), sizeof digest_info);
    bytes.append(reinterpret_cast<const char*>(digest), length);
    return bytes;
  }

  // The largest whole number whose cube is at most x.
  static BigNum cube_root(const BIGNUM* x, BN_CTX* context) {
    BigNum root(BN_new());
    BigNum cube(BN_new());
    BN_zero(root.get());
    // Tries the bits from the top down, starting at or above the root's highest possible bit. For
    // x = 100 (7 bits) it starts at bit 3: 8 cubed is 512, cleared; 4 cubed is 64, kept; 6 cubed
    // is 216, cleared; 5 cubed is 125, cleared; the root is 4.
    for (int bit = BN_num_bits(x) / 3 + 1; bit >= 0; --bit) {
      BN_set_bit(root.get(), bit);
      BN_sqr(cube.get(), root.get(), context);
      BN_mul(cube.get(), cube.get(), root.get(), context);
      // Keeps the cube of root at or below x after every step, so a bit that was kept never has to
      // be taken back.
      if (BN_cmp(cube.get(), x) > 0) BN_clear_bit(root.get(), bit);
    }
    return root;
  }

  // A 256-byte number whose cube modulo n starts with the prefix and goes on with
  // whatever bytes the rounding left.
  std::string forge(const std::string& wanted) const {
    const std::unique_ptr<BN_CTX, BnCtxFree> context(BN_CTX_new());
    // Filling the rest with FF gives the highest number with this prefix. Rounding the root down
    // lowers the cube by less than about 3 times s squared, here under 171 bytes' worth, so the
    // loss stays in the filler. With 30 bytes of FF the prefix is 84 bytes and leaves 172, just
    // enough.
    const BigNum highest = from_bytes(wanted + std::string(256 - wanted.size(), '\xff'));
    const BigNum s = cube_root(highest.get(), context.get());
    return to_bytes(s.get());
  }

  // s cubed modulo the test key's modulus, as the verifier computes it.
  std::string cube_mod_n(const std::string& signature) const {
    // Works the cube out apart from verify_signature, so a test can show what block a forgery
    // really yields.
    const std::unique_ptr<BN_CTX, BnCtxFree> context(BN_CTX_new());
    const BigNum s = from_bytes(signature);
    const BigNum n = from_bytes(modulus_bytes());
    BigNum three(BN_new());
    BigNum m(BN_new());
    BN_set_word(three.get(), 3);
    EXPECT_EQ(BN_mod_exp(m.get(), s.get(), three.get(), n.get(), context.get()), 1);
    return to_bytes(m.get());
  }
};

TEST_F(ForgeryTest, CubeRootSignaturesWithBytesAfterTheDigestFail) {
  struct Case {
    const char* what;
    std::size_t ff_count;
  };
  // 202 bytes of FF fill the block exactly, so any forgery needs fewer and leaves room
  // behind the digest; the rounding needs about 171 bytes of it.
  const Case cases[] = {
      {"the shortest padding the standard allows (8 bytes)", 8},
      {"30 bytes of padding", 30},
      {"short padding (1 byte)", 1},
      {"no padding", 0},
  };
  for (const auto& c : cases) {
    const std::string wanted = prefix(c.ff_count);
    const std::string signature = forge(wanted);
    // The forgery must be what it claims to be, so that refusing it means something.
    ASSERT_EQ(signature.size(), 256u) << c.what;
    // Both strings have 256 bytes and compare as unsigned bytes, so this is numeric order. Below
    // the modulus, the forgery can't be refused for its range alone.
    ASSERT_LT(signature, modulus_bytes()) << c.what;
    const std::string block = cube_mod_n(signature);
    // The block has the padding, the DigestInfo and the right digest in front, all that a careless
    // verifier would read.
    ASSERT_EQ(block.substr(0, wanted.size()), wanted) << c.what;
    // The bytes behind the digest aren't all zero: this is the leftover that must lead to the
    // refusal.
    ASSERT_NE(block.substr(wanted.size()), std::string(256 - wanted.size(), '\0')) << c.what;
    EXPECT_FALSE(verify_signature(test_key().public_text(), manifest_, signature)) << c.what;
  }
}

TEST_F(SignatureTest, KeyTextProblemsFail) {
  const std::string& key = test_key().public_text();
  const auto n_line = key.find("n=");
  // Renames the line to "m=", which leaves a key text with good digits but no modulus.
  const std::string without_n = key.substr(0, n_line) + "m=" + key.substr(n_line + 2);
  const std::string bad_digits = key.substr(0, n_line + 2) + "xyz" + key.substr(n_line + 2);
  // Rebuilds the line with spaces around the same 512 digits; unlike the two texts above, this one
  // must still verify.
  const std::string padded =
      key.substr(0, n_line + 2) + "  " + key.substr(n_line + 2, 512) + " \ne=3\n";
  EXPECT_FALSE(verify_signature(without_n, manifest_, signature_));
  EXPECT_FALSE(verify_signature(bad_digits, manifest_, signature_));
  EXPECT_FALSE(verify_signature("", manifest_, signature_));
  EXPECT_TRUE(verify_signature(padded, manifest_, signature_));
  // Only the first "n=" line counts.
  EXPECT_FALSE(
      verify_signature("# other\nn=" + std::string(511, '7') + "1\n" + key, manifest_, signature_));
  // A well-formed key that didn't make this signature: good form alone is not enough.
  EXPECT_FALSE(verify_signature(release_public_key(), manifest_, signature_));
}

struct ParseCase {
  const char* what;
  std::string text;
  // The kind the caller asks for, which may differ from the one the text's first line names.
  ManifestKind kind;
  bool ok;
};

TEST(ParseManifest, EdgeCases) {
  const std::string sha = "SHA " + SHA_A + "\n";
  const std::string hall = "VHMUPD 1\nVERSION 1.5.0\n";
  const std::string launcher = "VHMLAUNCH 1\nVERSION 0.3.0\n";
  const auto H = ManifestKind::HallRelease;
  const auto L = ManifestKind::Launcher;
  // Takes a copy and drops its last character, so the text must not be empty.
  const auto chop = [](std::string text) {
    text.pop_back();
    return text;
  };
  // After the two header lines, entries are strict FILE and SHA pairs, and one bad pair fails the
  // whole text. A launcher's FILE line has a platform before the name, so two spaces there mean an
  // empty platform, while in a hall manifest they are an error. Sizes may carry a plus and go up
  // to 18446744073709551615, which is 2^64 - 1; one more overflows.
  const ParseCase cases[] = {
      {"hall, one file", hall + "FILE VHM.COM 10\n" + sha, H, true},
      {"launcher, one file", launcher + "FILE linux a.tar.gz 10\n" + sha, L, true},
      {"launcher, empty platform", launcher + "FILE  a.tar.gz 10\n" + sha, L, true},
      {"size with plus", hall + "FILE VHM.COM +10\n" + sha, H, true},
      {"largest size", hall + "FILE VHM.COM 18446744073709551615\n" + sha, H, true},
      {"version with tag", "VHMUPD 1\nVERSION 1.6.0-beta\nFILE A 1\n" + sha, H, true},
      {"empty", "", H, false},
      {"no final line feed", chop(hall + "FILE VHM.COM 10\n" + sha), H, false},
      {"carriage returns", "VHMUPD 1\r\nVERSION 1.5.0\r\nFILE VHM.COM 10\r\nSHA " + SHA_A + "\r\n",
       H, false},
      {"carriage return only on SHA", hall + "FILE VHM.COM 10\nSHA " + SHA_A + "\r\n", H, false},
      {"magic of the other kind", launcher + "FILE VHM.COM 10\n" + sha, H, false},
      {"launcher magic, hall fields", launcher + "FILE VHM.COM 10\n" + sha, L, false},
      {"magic only", "VHMUPD 1\n", H, false},
      {"magic and version only", hall, H, false},
      {"odd lines", hall + "FILE VHM.COM 10\n" + sha + "FILE X 1\n", H, false},
      {"blank line", hall + "\nFILE VHM.COM 10\n" + sha, H, false},
      {"version beta", "VHMUPD 1\nVERSION beta\nFILE A 1\n" + sha, H, false},
      {"no VERSION", "VHMUPD 1\nVERSIONS 1.0\nFILE A 1\n" + sha, H, false},
      {"trailing space on FILE", hall + "FILE VHM.COM 10 \n" + sha, H, false},
      {"two spaces after FILE", hall + "FILE  VHM.COM 10\n" + sha, H, false},
      {"SHA before FILE", hall + sha + "FILE VHM.COM 10\n", H, false},
      {"name starts with dot", hall + "FILE .VHM 10\n" + sha, H, false},
      {"name with slash", hall + "FILE a/b 10\n" + sha, H, false},
      {"name with other character", hall + "FILE a+b 10\n" + sha, H, false},
      {"uppercase SHA digits", hall + "FILE VHM.COM 10\nSHA " + std::string(64, 'A') + "\n", H,
       false},
      {"short SHA", hall + "FILE VHM.COM 10\nSHA " + std::string(63, 'a') + "\n", H, false},
      {"long SHA", hall + "FILE VHM.COM 10\nSHA " + std::string(65, 'a') + "\n", H, false},
      {"lowercase sha", hall + "FILE VHM.COM 10\nsha " + SHA_A + "\n", H, false},
      {"size -1", hall + "FILE VHM.COM -1\n" + sha, H, false},
      {"size +", hall + "FILE VHM.COM +\n" + sha, H, false},
      {"size -", hall + "FILE VHM.COM -\n" + sha, H, false},
      {"size empty", hall + "FILE VHM.COM \n" + sha, H, false},
      {"size overflow", hall + "FILE VHM.COM 18446744073709551616\n" + sha, H, false},
      {"size in hex", hall + "FILE VHM.COM 0x10\n" + sha, H, false},
      {"one bad pair of two", hall + "FILE A 1\n" + sha + "FILE .B 1\n" + sha, H, false},
  };
  // A failed row doesn't stop the loop, and its label says which one it was.
  for (const auto& c : cases) EXPECT_EQ(parse_manifest(c.text, c.kind).has_value(), c.ok) << c.what;
}

TEST(ParseManifest, KeepsVersionAndEntriesInOrder) {
  const std::string text = "VHMLAUNCH 1\nVERSION 1.6.0-1a2b3c4\nFILE windows w.zip 5\nSHA " +
                           SHA_A + "\nFILE linux l.tar.gz +9123456\nSHA " + std::string(64, 'b') +
                           "\n";
  const auto manifest = parse_manifest(text, ManifestKind::Launcher);
  ASSERT_TRUE(manifest);
  // Compares the whole result: order and platforms are kept, and the size "+9123456" comes back as
  // the plain number.
  EXPECT_EQ(*manifest,
            (ReleaseManifest{.version = "1.6.0-1a2b3c4",
                             .entries = {{"windows", "w.zip", SHA_A, 5},
                                         {"linux", "l.tar.gz", std::string(64, 'b'), 9123456}}}));
  const auto hall = parse_manifest("VHMUPD 1\nVERSION 2\nFILE HALL.DAX 7\nSHA " + SHA_A + "\n",
                                   ManifestKind::HallRelease);
  ASSERT_TRUE(hall);
  // Hall entries have no platform on their FILE line, so that field stays empty. A single number
  // is enough for a version.
  EXPECT_EQ(*hall, (ReleaseManifest{.version = "2", .entries = {{"", "HALL.DAX", SHA_A, 7}}}));
}

// Loading through the local server: the manifest and its signature from files in root.
class LoadManifestTest : public ::testing::Test {
protected:
  // Puts a manifest text and its signature (by the test key) under relative path.
  void publish(const std::string& path, const std::string& text) {
    ASSERT_TRUE(create_dirs((root_ / path).parent_path()));
    ASSERT_TRUE(write_file(root_ / path, text));
    std::string sig = path;
    // Turns "release/manifest.txt" into "release/manifest.sig". The path must contain ".txt", or
    // replace throws for a position out of range.
    sig.replace(sig.rfind(".txt"), 4, ".sig");
    ASSERT_TRUE(test_key().sign(root_ / path, root_ / sig));
  }
  ManifestOutcome load(const std::string& path, ManifestKind kind) {
    auto client = make_update_client();
    // Passes the test key explicitly; without that argument the program's own key would apply.
    return load_signed_manifest(client, path, kind, test_key().public_text());
  }
  static std::string error_of(const ManifestOutcome& outcome) {
    return outcome ? "(no error)" : outcome.error();
  }

  // Members are made in this order and destroyed in reverse: the server needs the folder, and the
  // variable needs the server's address.
  test::NoProxyEnv no_proxy_;
  TempDir root_;
  TestServer server_{root_.path()};
  ScopedEnv base_{"VHM_UPDATE_BASE", server_.base().c_str()};
  std::string hall_ = "VHMUPD 1\nVERSION 1.6.0\nFILE VHM.COM 3\nSHA " + SHA_A + "\n";
};

TEST_F(LoadManifestTest, SignedManifestLoads) {
  publish("release/manifest.txt", hall_);
  const auto outcome = load("release/manifest.txt", ManifestKind::HallRelease);
  ASSERT_TRUE(outcome && *outcome) << error_of(outcome);
  EXPECT_EQ((*outcome)->version, "1.6.0");
  // Shows that the signature was really asked for, beside the manifest and under the same base
  // name.
  EXPECT_TRUE(server_.requested("/release/manifest.sig"));
}

TEST_F(LoadManifestTest, MissingManifestIsAbsentMissingSignatureIsAnError) {
  const auto absent = load("launcher.txt", ManifestKind::Launcher);
  // Absence is a success holding an empty optional, not an error, so both levels have to be looked
  // at.
  EXPECT_TRUE(absent && !*absent) << error_of(absent);
  // This text is no complete manifest either, yet the error expected is the missing signature's:
  // that is settled before the text is parsed.
  ASSERT_TRUE(write_file(root_ / "launcher.txt", "VHMLAUNCH 1\n"));
  EXPECT_EQ(error_of(load("launcher.txt", ManifestKind::Launcher)),
            "launcher.sig: http status: 404");
}

TEST_F(LoadManifestTest, OtherStatusIsAnError) {
  EXPECT_EQ(error_of(load("status/500/manifest.txt", ManifestKind::HallRelease)),
            "status/500/manifest.txt: http status: 500");
}

TEST_F(LoadManifestTest, DigitsOf404InAFailureAreNotAbsence) {
  const int port = 40404;
  // The test needs a port where nothing answers, so that the connection itself fails.
  if (test::port_in_use(port)) GTEST_SKIP() << "something listens on port " << port;
  // Overrides the fixture's address for this test. The port and the path both contain 404, so code
  // that searched an error text for those digits would take a failed connection for a missing
  // manifest.
  ScopedEnv base("VHM_UPDATE_BASE", "http://127.0.0.1:40404/404/");
  const auto outcome = load("launcher.txt", ManifestKind::Launcher);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(error_of(outcome).starts_with("launcher.txt: ")) << error_of(outcome);
}

TEST_F(LoadManifestTest, EachBreachHasItsText) {
  // Changed after signing.
  publish("release/manifest.txt", hall_);
  // Overwrites only the manifest, so the signature still belongs to the earlier text. The extra
  // line would also break the format, but the signature is judged first.
  ASSERT_TRUE(write_file(root_ / "release/manifest.txt", hall_ + "\n"));
  EXPECT_EQ(error_of(load("release/manifest.txt", ManifestKind::HallRelease)),
            "release/manifest.txt: the signature doesn't verify - not installed");

  // Signed, but not UTF-8.
  publish("release/manifest.txt", "VHMUPD 1\nVERSION 1.6.0\nFILE \xff 3\nSHA " + SHA_A + "\n");
  // The byte FF can't occur in UTF-8. The signature is valid here, so this refusal comes from the
  // text check alone.
  EXPECT_EQ(error_of(load("release/manifest.txt", ManifestKind::HallRelease)),
            "release/manifest.txt: not text");

  // Signed, but the wrong kind.
  publish("release/manifest.txt", hall_);
  EXPECT_EQ(error_of(load("release/manifest.txt", ManifestKind::Launcher)),
            "release/manifest.txt: not a manifest");

  // Signed by the test key, which the program itself does not trust.
  auto client = make_update_client();
  EXPECT_EQ(
      error_of(load_signed_manifest(client, "release/manifest.txt", ManifestKind::HallRelease)),
      "release/manifest.txt: the signature doesn't verify - not installed");
}

TEST_F(LoadManifestTest, OversizedSignatureIsADownloadError) {
  publish("launcher.txt", "VHMLAUNCH 1\nVERSION 1\nFILE linux a 1\nSHA " + SHA_A + "\n");
  // Replaces the good signature that publish just made. The error speaks of size and not of
  // verifying, so the limit acts during the download, before any check of the signature.
  ASSERT_TRUE(write_file(root_ / "launcher.sig", std::string(1025, 'x')));
  EXPECT_EQ(error_of(load("launcher.txt", ManifestKind::Launcher)),
            "launcher.sig: bigger than expected");
}

} // namespace
} // namespace vhm
