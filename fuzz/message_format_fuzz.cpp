// Message formatting from hostile texts: the input splits at NUL bytes into a
// catalogue pattern and up to ten parameters (p0 first; those not given are
// null). The parameters go through the parameter conversion, the pattern
// through ZOR2_FormatMessage, and the result out to UTF-8 and to a
// single-byte local code page, as a message's two outputs do.
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/FormatMessage.h"

namespace {

constexpr int kOutputSize = 2048;  // a message's output buffers

void check(bool condition) {
  if (!condition) __builtin_trap();
}

UConverter* openOrTrap(const char* name, bool strict) {
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = strict ? ZOROpenStrictConverter(name, &error) : ucnv_open(name, &error);
  check(U_SUCCESS(error) && converter);
  return converter;
}

bool isValidUTF8(const char* text, int length) {
  if (length == 0) return true;
  UErrorCode error = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8WithSub(nullptr, 0, &units, text, length, U_SENTINEL, nullptr, &error);
  return error == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(error);
}

// The output through one converter: within size - 1 bytes and terminated.
void convertOut(UConverter* converter, const UChar* text, int length, bool mustBeUTF8) {
  std::vector<char> out(kOutputSize + 1, '#');
  UErrorCode error = U_ZERO_ERROR;
  const int written =
      ZORConvertMessageText(converter, text, length, out.data(), kOutputSize, &error);
  check(written >= 0 && written <= kOutputSize - 1);
  check(out[static_cast<std::size_t>(written)] == '\0' && out[kOutputSize] == '#');
  if (U_FAILURE(error)) check(written == 0);
  if (mustBeUTF8) check(isValidUTF8(out.data(), written));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static UConverter* const utf8 = openOrTrap("utf-8", true);
  static UConverter* const latin1 = openOrTrap("ISO-8859-1", false);

  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (pieces.size() == 11) break;
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }

  // The pattern as a catalogue would hand it: UTF-16 of any length, bytes
  // that are no UTF-8 as U+FFFD.
  const std::string& patternBytes = pieces[0];
  UErrorCode error = U_ZERO_ERROR;
  int32_t patternLength = 0;
  u_strFromUTF8WithSub(nullptr, 0, &patternLength, patternBytes.data(),
                       static_cast<int32_t>(patternBytes.size()), 0xFFFD, nullptr, &error);
  std::vector<UChar> pattern(static_cast<std::size_t>(patternLength) + 1);
  error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(pattern.data(), static_cast<int32_t>(pattern.size()), &patternLength,
                       patternBytes.data(), static_cast<int32_t>(patternBytes.size()), 0xFFFD,
                       nullptr, &error);
  check(U_SUCCESS(error));

  ZORMessageParm parms[10];
  ZORMessageParms pointers{};
  for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
    ZORConvertMessageParm(utf8, pieces[k + 1].c_str(), parms[k]);
    check(parms[k].length > 0 && parms[k].length < ZORMessageParmUnits);
    check(parms[k].text[parms[k].length] == 0);
    check(!U16_IS_LEAD(parms[k].text[parms[k].length - 1]));
    pointers[k] = parms[k].text;
  }

  std::vector<UChar> result(ZORMessageTextUnits + 1, u'#');
  UErrorCode status = U_ZERO_ERROR;
  const int length = ZOR2_FormatMessage("en_US", pattern.data(), patternLength, result.data(),
                                        ZORMessageTextUnits, &status, pointers);
  check(result[ZORMessageTextUnits] == u'#');
  if (U_FAILURE(status)) {
    check(status == U_BUFFER_OVERFLOW_ERROR && length > ZORMessageTextUnits);
    for (int i = 0; i < ZORMessageTextUnits; ++i)
      check(result[static_cast<std::size_t>(i)] == u'#');
    return 0;
  }
  check(length >= 0 && length <= ZORMessageTextUnits);
  convertOut(utf8, result.data(), length, true);
  convertOut(latin1, result.data(), length, false);
  return 0;
}
