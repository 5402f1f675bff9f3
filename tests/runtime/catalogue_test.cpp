/*
 * Checks that the compiled message bundle agrees exactly with the built-in message tables, and
 * that one message can be formatted from that bundle. shippedTexts walks every key of the bundle's
 * root table with ICU, and utf8 turns each UTF-16 text into a std::string. key builds the names
 * that the expected map is keyed by. A key that is missing, extra or worded differently on either
 * side makes the map comparison fail. The second test goes from locale lookup through parameter
 * conversion and formatting back to UTF-8 text.
 */
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "platform/NlsBundle.h"
#include "runtime/FormatMessage.h"
#include "runtime/MsgTable.h"
#include "runtime/ReturnCode.h"

#ifndef ZOR_TEST_SHIPPED_BUNDLE
#error "ZOR_TEST_SHIPPED_BUNDLE names the compiled zormsg directory (tests/solo/messages.cmake)"
#endif

namespace {

std::string utf8(const UChar* text, int32_t length) {
  // Each UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair becomes four bytes
  // from two units, so length * 3 always fits; the extra byte leaves room for the terminator that
  // u_strToUTF8 writes.
  std::string out(static_cast<std::size_t>(length) * 3 + 1, '\0');
  int32_t n = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n, text, length, &error);
  EXPECT_TRUE(U_SUCCESS(error));
  // Shrinks to the n bytes actually written, so the padding does not count in comparisons.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string key(const char* prefix, int number) {
  char text[16];
  // Pads the number to four digits, so ("ZORA", 17) gives "ZORA0017"; a four-character prefix
  // leaves the 16-byte buffer ample room.
  std::snprintf(text, sizeof text, "%s%04i", prefix, number);
  return text;
}

// Every key of the shipped root bundle with its text, read with ICU itself.
std::map<std::string, std::string> shippedTexts() {
  std::map<std::string, std::string> texts;
  UErrorCode error = U_ZERO_ERROR;
  // ures_open takes a directory path ending in a separator, so the trailing slash is needed.
  const std::string dir = std::string(ZOR_TEST_SHIPPED_BUNDLE) + "/";
  UResourceBundle* root = ures_open(dir.c_str(), "root", &error);
  EXPECT_EQ(error, U_ZERO_ERROR) << u_errorName(error);
  // An unreadable bundle yields an empty map, and the comparison in the caller then reports every
  // key as missing.
  if (U_FAILURE(error)) return texts;
  ures_resetIterator(root);
  while (ures_hasNext(root)) {
    const char* name = nullptr;
    int32_t length = 0;
    const UChar* text = ures_getNextString(root, &length, &name, &error);
    EXPECT_TRUE(U_SUCCESS(error)) << name;
    if (U_FAILURE(error)) break;
    texts[name] = utf8(text, length);
  }
  ures_close(root);
  return texts;
}

TEST(Catalogue, ShippedBundleMatchesTheBuiltInTablesKeyForKey) {
  std::map<std::string, std::string> expected;
  for (const ZORMsgTableRow& row : ZORMsgTable)
    expected[key("ZORA", row.number)] = zorenu[row.number];
  // Codes whose built-in text is empty are left out; the check looks only at the first character.
  for (unsigned code = 0; code < ZORReturnCode::NumberOfCodes; ++code)
    if (*ZORReturnCode::builtInText(code))
      expected[key("ZORR", static_cast<int>(code))] = ZORReturnCode::builtInText(code);
  // The server model's built-in status texts (it lives above this folder).
  expected["ZORS0000"] = "Disconnected";
  expected["ZORS0001"] = "Connected";
  // The request workload's built-in activity type names (above this folder too).
  const char* const activities[] = {"Servlet",    "EJB Method",  "SQL Get Conn", "SQL Query",   "SQL Update",
                                    "SQL Other",  "JMS Browse",  "JMS Receive",  "JMS Send",    "JMS Publish",
                                    "JCA Execute", "JNDI Lookup", "Application"};
  for (int i = 0; i < 13; ++i) expected[key("ZORQ", i)] = activities[i];
  // Pins the combined size, so a table that lost rows fails here rather than only showing up as a
  // diff of the maps.
  ASSERT_EQ(expected.size(), 62u + 96u + 2u + 13u);
  EXPECT_EQ(shippedTexts(), expected);
}

// The road of one message short of the log object: the catalogue text of the
// shipped bundle, the parameter converted, formatted and back to UTF-8.
TEST(Catalogue, Message17FormatsFromTheShippedBundle) {
  int status = 99;
  NLS2_Locale locale{};
  std::snprintf(locale.name, sizeof locale.name, "de_DE");
  std::unique_ptr<NLS2_Resource, void (*)(NLS2_Resource*)> bundle(
      NLS2_ResourceOpen(ZOR_TEST_SHIPPED_BUNDLE, &locale, &status), NLS2_ResourceClose);
  ASSERT_TRUE(bundle);
  EXPECT_LT(status, 0);  // root only: a fallback
  int length = 0;
  // The key is looked up in the root table, which the German request fell back to.
  const UChar* pattern = NLS2_GetStringByKey(bundle.get(), "ZORA0017", &length, &status);
  ASSERT_NE(pattern, nullptr);

  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(
      ZOROpenStrictConverter("utf-8", &error), ucnv_close);
  ASSERT_TRUE(converter);
  ZORMessageParm p0;
  // The parameter goes through the same strict UTF-8 converter that is later used to turn the
  // result back into text.
  ASSERT_EQ(ZORConvertMessageParm(converter.get(), "server1", p0), U_ZERO_ERROR);
  UChar result[ZORMessageTextUnits];
  const int units = ZOR2_FormatMessage(locale.name, pattern, length, result, ZORMessageTextUnits,
                                       &error, p0.text);
  ASSERT_EQ(error, U_ZERO_ERROR);
  char text[2048];
  ZORConvertMessageText(converter.get(), result, units, text, sizeof text, &error);
  EXPECT_EQ(error, U_ZERO_ERROR);
  EXPECT_STREQ(text, "ZORA0017I Application server server1 is now active.");
}

}  // namespace
