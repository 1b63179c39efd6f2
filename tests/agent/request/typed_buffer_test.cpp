/*
 * Checks that a TypedBuffer takes its kind from the first text appended and refuses the other kind
 * until it is cleared or moved from. Length is counted in bytes for both kinds, and terminating
 * zeros lie beyond it.
 */
#include "agent/request/typed_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace agent {
namespace {

TEST(TypedBuffer, AppendRulesFollowTheTag) {
  TypedBuffer narrow;
  // Empty text is refused and leaves the tag at Empty, so it cannot fix the kind.
  EXPECT_FALSE(narrow.appendNarrow(""));
  EXPECT_EQ(narrow.tag(), TypedBuffer::Empty);
  EXPECT_TRUE(narrow.appendNarrow("ab"));
  EXPECT_TRUE(narrow.appendNarrow("c"));
  EXPECT_FALSE(narrow.appendWide(u"x")) << "no wide text after narrow";
  EXPECT_EQ(narrow.tag(), TypedBuffer::Narrow);
  EXPECT_EQ(narrow.length(), 3);
  EXPECT_STREQ(narrow.narrow(), "abc");
  // Content fills bytes 0 to 2, so the zeros are at 3 and 4.
  EXPECT_EQ(narrow.bytes()[4], 0) << "two zero bytes follow the content";

  TypedBuffer wide;
  EXPECT_FALSE(wide.appendWide(u""));
  EXPECT_TRUE(wide.appendWide(u"\u4e2d"));
  EXPECT_TRUE(wide.appendWide(u"z"));
  EXPECT_FALSE(wide.appendNarrow("x")) << "no narrow text after wide";
  EXPECT_EQ(wide.tag(), TypedBuffer::Wide);
  // Two UTF-16 units of two bytes each.
  EXPECT_EQ(wide.length(), 4);
  EXPECT_EQ(wide.wideView(), u"\u4e2dz");
  EXPECT_EQ(wide.wide()[2], u'\0');

  wide.clear();
  EXPECT_EQ(wide.tag(), TypedBuffer::Empty);
  EXPECT_EQ(wide.length(), 0);
  EXPECT_EQ(wide.bytes(), nullptr);
  EXPECT_TRUE(wide.appendNarrow("now narrow")) << "a cleared buffer takes either kind";
}

// A moved-from buffer must not claim content it no longer holds.
TEST(TypedBuffer, AMovedFromBufferIsEmpty) {
  TypedBuffer source;
  source.appendNarrow("abc");
  TypedBuffer target(std::move(source));
  EXPECT_EQ(target.narrowView(), "abc");
  EXPECT_EQ(source.tag(), TypedBuffer::Empty);
  EXPECT_EQ(source.length(), 0);

  // Reusing the moved-from source with the other kind shows its tag was really reset; the
  // assignment then replaces the narrow content target still held.
  source.appendWide(u"w");
  target = std::move(source);
  EXPECT_EQ(target.wideView(), u"w");
  EXPECT_EQ(source.tag(), TypedBuffer::Empty);
  EXPECT_TRUE(source.empty());
  EXPECT_TRUE(source.appendNarrow("again"));
}

}  // namespace
}  // namespace agent
