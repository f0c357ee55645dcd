#include "platform/library.hpp"

#include <gtest/gtest.h>
#include <utility>

namespace vhm {
namespace {

// The C library's maths, which every process here has loaded, and zlib, which none of them
// loads (the program links its own copy in).
constexpr const char* LOADED = "libm.so.6";
constexpr const char* NOT_LOADED = "libz.so.1";

void not_in_any_library() {}

TEST(SharedLibrary, FindsAFunctionThatWorks) {
  auto library = SharedLibrary::open(LOADED);
  ASSERT_TRUE(library) << library.error();
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(library->find(cosine, "cos"));
  EXPECT_EQ(cosine(0.0), 1.0);
}

TEST(SharedLibrary, NamesWhatIsMissing) {
  const auto missing = SharedLibrary::open("libvhm-no-such-library.so.7");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("libvhm-no-such-library.so.7"), std::string::npos)
      << missing.error();

  auto library = SharedLibrary::open(LOADED);
  ASSERT_TRUE(library) << library.error();
  void (*function)() = &not_in_any_library;
  const Status found = library->find(function, "vhm_no_such_function");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "libm.so.6 has no vhm_no_such_function");
  EXPECT_EQ(function, nullptr);
}

// IfLoaded opens only what is loaded already, and the owner's end closes it: a library
// opened by nobody else is gone again after it.
TEST(SharedLibrary, IfLoadedTakesOnlyALoadedLibraryAndOwnersClose) {
  EXPECT_TRUE(SharedLibrary::open(LOADED, LibraryLoad::IfLoaded));
  const auto before = SharedLibrary::open(NOT_LOADED, LibraryLoad::IfLoaded);
  ASSERT_FALSE(before) << "something in the test program loads " << NOT_LOADED;
  EXPECT_EQ(before.error(), "libz.so.1 is not loaded");
  {
    auto opened = SharedLibrary::open(NOT_LOADED);
    ASSERT_TRUE(opened) << opened.error();
    SharedLibrary moved = std::move(*opened);
    // The moved-from owner closes nothing: the library stays open through moved.
    opened = SharedLibrary::open(LOADED);
    auto again = SharedLibrary::open(NOT_LOADED, LibraryLoad::IfLoaded);
    ASSERT_TRUE(again) << again.error();
    const char* (*version)() = nullptr;
    ASSERT_TRUE(again->find(version, "zlibVersion"));
    EXPECT_EQ(version()[0], '1');
  }
  EXPECT_FALSE(SharedLibrary::open(NOT_LOADED, LibraryLoad::IfLoaded));
}

} // namespace
} // namespace vhm
