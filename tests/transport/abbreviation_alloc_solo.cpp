// A string abbreviation redefined when memory runs out: the refused
// definition leaves no earlier text in force. This process replaces the
// global allocation functions so a test can refuse its thread's
// allocations from a chosen point on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "runtime/Lock.h"
#include "support/ReplacedAllocation.h"
#include "transport/StringAbbreviationSample.h"
#include "transport/StringAbbreviationTable.h"

namespace {

// Allocations of this thread still granted before every one is refused;
// negative: none is refused.
thread_local long grantedAllocations = -1;

}  // namespace

void* zor::test::allocate(std::size_t size) {
  if (grantedAllocations == 0) throw std::bad_alloc();
  if (grantedAllocations > 0) --grantedAllocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

namespace {

using Table = ZORStringAbbreviationTable;

ZORStringAbbreviationSample definition(const char* abbreviation, const std::string& fullString) {
  ZORStringAbbreviationSample sample;
  sample.saveStringData(ZORStringAbbreviationSample::AbbreviationKey, abbreviation);
  sample.saveStringData(ZORStringAbbreviationSample::FullStringKey, fullString.c_str());
  return sample;
}

// Out of memory while the redefinition copies its text (the first
// allocation) or stores its entry (the second): the bad_alloc reaches the
// caller, and the earlier entry is gone with its bytes, as for any refused
// definition; the table's other entries stay.
TEST(AbbreviationOutOfMemory, ARedefinitionThatCannotBeCopiedOrStoredRemovesTheEarlierEntry) {
  ZORLock::init();
  const std::string oldText(40, 'o'), newText(40, 'n');
  for (const long granted : {0L, 1L}) {
    SCOPED_TRACE(granted == 0 ? "copy" : "store");
    Table table(17);
    const std::size_t budgetBefore = Table::budget().inUse();
    ASSERT_NE(table.createAbbreviation(definition("#x0", oldText)), nullptr);
    ASSERT_NE(table.createAbbreviation(definition("#x1", "/kept")), nullptr);
    ASSERT_EQ(table.getFullStringForAbbreviation("#x0"), oldText);  // cached
    const std::size_t bytes = table.bytes();
    const std::size_t oldBytes = Table::bytesOf(Table::Entry(oldText.c_str(), "#x0"));
    const ZORStringAbbreviationSample redefined = definition("#x0", newText);

    grantedAllocations = granted;
    EXPECT_THROW(table.createAbbreviation(redefined), std::bad_alloc);
    grantedAllocations = -1;

    EXPECT_EQ(table.getFullStringForAbbreviation("#x0"), std::nullopt);
    EXPECT_EQ(table.getFullStringForAbbreviation("#x1"), "/kept");
    EXPECT_EQ(table.entries(), 1u);
    EXPECT_EQ(table.bytes(), bytes - oldBytes);
    EXPECT_EQ(table.account().held(), bytes - oldBytes);
    EXPECT_EQ(Table::budget().inUse(), budgetBefore + bytes - oldBytes);
  }
}

}  // namespace
