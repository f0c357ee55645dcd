/*
 * Checks how version texts become lists of numbers and how two such texts are ordered. What
 * follows the first hyphen takes no part in the order, and a text that doesn't parse ranks below
 * one that does.
 */
#include "core/version.hpp"

#include <gtest/gtest.h>

namespace vhm {
namespace {

using Numbers = std::vector<std::uint64_t>;

TEST(ParseVersion, AcceptsNumbersAndIgnoresTheBuildTag) {
  const struct {
    const char* text;
    Numbers numbers;
  } cases[] = {
      {"1.5.0-0fd5254", {1, 5, 0}},
      {"0.2.2", {0, 2, 2}},
      {"+3.1", {3, 1}},
      {"7", {7}},
      {"18446744073709551615", {18446744073709551615ull}},
      {"1.6.0-beta-2", {1, 6, 0}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_version(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.numbers) << c.text;
  }
}

TEST(ParseVersion, RejectsWhatIsNotAVersion) {
  // Up to its hyphen, 1.-2 is 1. with an empty last number. The twenty-digit case is one more than
  // 64 bits can hold.
  for (const char* text : {"", "1..2", "1.2.", ".1", "1. 5", "a.b", "18446744073709551616", "-1",
                           "+", "1.+", "1.-2", "++1", "beta", "1.2a"})
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
}

TEST(IsNewer, ComparesNumberByNumber) {
  // Missing numbers count as zero, so 1.5 and 1.5.0 are equal and neither is newer.
  const struct {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"0.2.10", "0.2.9", true},
      {"0.2.9", "0.2.10", false},
      {"0.2.2", "0.2.2", false},
      {"1.0", "not a version", true},
      {"junk", "0.1", false},
      {"junk", "junk", false},
      {"1.5.0", "1.5", false},
      {"1.5", "1.5.0", false},
      {"1.5.1", "1.5", true},
      {"1.6.0-beta", "1.5.0-0fd5254", true},
      {"1.5.0-a", "1.5.0-b", false},
      {"0.2.2", "", true},
      {"", "", false},
      {"0.3.0", "0.2.99", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

} // namespace
} // namespace vhm
