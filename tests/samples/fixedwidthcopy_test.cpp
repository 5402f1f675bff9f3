// The fixed-width copy shared by the product-event and log-event records: a
// row field is exactly its size, zero-filled behind a short text, full and
// unterminated for a text that fills it, and never ends in half a character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/FixedWidthCopy.h"
#include "runtime/ProductEventSample.h"
#include "runtime/UTF8Handler.h"

namespace {

std::string copied(const std::string& text, int size) {
  std::vector<char> field(static_cast<std::size_t>(size), '#');
  zorCopyFixedWidth(text, field.data(), size);
  return std::string(field.begin(), field.end());
}

TEST(FixedWidthCopy, CutsOnACharacterBoundary) {
  const std::string ascii(255, 'a');
  const std::string cut = copied(ascii + "\xC3\xA9", 256);
  EXPECT_EQ(cut, ascii + std::string(1, '\0'));

  EXPECT_EQ(copied(std::string(254, 'a') + "\xC3\xA9", 256), std::string(254, 'a') + "\xC3\xA9");  // exactly full
  EXPECT_EQ(copied("ab", 4), std::string("ab\0\0", 4));
  EXPECT_EQ(copied("\xF0\x9F\x98\x80" "z", 3), std::string(3, '\0'));

  // Valid UTF-8 is cut where the UTF-8 handler cuts it.
  for (const std::string& text : {std::string("x\xE2\x82\xACyz"), std::string("\xE2\x82\xAC\xE2\x82\xAC"),
                                 std::string("abc\xC3\xA9\xF0\x9F\x98\x80")}) {
    for (std::size_t room = 0; room <= text.size(); ++room)
      EXPECT_EQ(text.substr(0, zorFittingBytes(text, room)),
                ZORUTF8Handler(text).safelyTruncate(room, ZORUTF8Handler::keepHead))
          << room;
  }
}

TEST(FixedWidthCopy, NoFieldOrNoRoomWritesNothing) {
  char one = '#';
  zorCopyFixedWidth("abc", &one, 0);
  zorCopyFixedWidth("abc", &one, -5);
  EXPECT_EQ(one, '#');
  zorCopyFixedWidth("abc", nullptr, 8);
}

TEST(FixedWidthCopy, ProductEventRecordUsesIt) {
  ZORProductEventSample event;
  event.setMsgDesc((std::string(255, 'd') + "\xC3\xA9").c_str());
  std::vector<char> field(256, '#');
  event.copyMsgDesc(field.data(), 256);
  EXPECT_EQ(std::string(field.begin(), field.end()), std::string(255, 'd') + std::string(1, '\0'));
}

}  // namespace
