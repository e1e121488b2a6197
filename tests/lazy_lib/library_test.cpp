/*
 * Checks that a Library opened by name reports failures through ok() and error() rather than
 * crashing. It also checks that bind() stores each found symbol in the given function pointer, and
 * that a symbol that is not found leaves its pointer null without stopping later binds.
 */
#include "lazy_lib/library.h"

#include <gtest/gtest.h>

namespace tarnix::lazy_lib {
namespace {

using Cosine = double(double);

TEST(LazyLibrary, MissingLibraryIsAnErrorNotACrash) {
  Library lib("libtarnix-no-such-library.so.7");
  // Starts non-null so the test shows that bind() sets it to null when the library itself cannot
  // be opened.
  Cosine* cosine = reinterpret_cast<Cosine*>(1);
  lib.bind(cosine, "cos");
  EXPECT_FALSE(lib.ok());
  EXPECT_NE(lib.error().find("libtarnix-no-such-library.so.7"), std::string::npos) << lib.error();
  EXPECT_EQ(cosine, nullptr);
}

TEST(LazyLibrary, FoundFunctionsAreCallable) {
  Library lib("libm.so.6");
  Cosine* cosine = nullptr;
  lib.bind(cosine, "cos");
  ASSERT_TRUE(lib.ok()) << lib.error();
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
}

TEST(LazyLibrary, MissingFunctionIsTheErrorAndTheOthersStayBound) {
  Library lib("libm.so.6");
  Cosine* missing = nullptr;
  Cosine* also_missing = nullptr;
  Cosine* cosine = nullptr;
  lib.bind(missing, "tarnix_no_such_function");
  lib.bind(also_missing, "tarnix_nor_this_one");
  lib.bind(cosine, "cos");
  EXPECT_FALSE(lib.ok());
  // The first miss is the one reported.
  EXPECT_NE(lib.error().find("tarnix_no_such_function"), std::string::npos) << lib.error();
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(also_missing, nullptr);
  EXPECT_NE(cosine, nullptr);
}

}  // namespace
}  // namespace tarnix::lazy_lib
