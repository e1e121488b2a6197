#include "workflow/white_space.h"

#include <gtest/gtest.h>

namespace tarnix::workflow {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n\v\f a b \n"), "a b");
  EXPECT_EQ(trim_white_space("\u00a0\u2003\u3000caf\u00e9\u202f\u2029\u0085"), "caf\u00e9");
  EXPECT_EQ(trim_white_space(" \u00a0 \u200a "), "");
  EXPECT_EQ(trim_white_space(""), "");
  // Not white space: the zero-width space and the byte-order mark.
  EXPECT_EQ(trim_white_space("\u200bx\ufeff"), "\u200bx\ufeff");
}

}  // namespace
}  // namespace tarnix::workflow
