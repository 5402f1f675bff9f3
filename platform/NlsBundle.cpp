#include "platform/NlsBundle.h"

#include <unicode/uloc.h>
#include <unicode/ures.h>
#include <unicode/utypes.h>

#include <cstdio>
#include <new>
#include <string>

struct NLS2_Resource {
  UResourceBundle* bundle;
};

namespace {

int* orIgnored(int* status, int& ignored) { return status ? status : &ignored; }

// Copies text into buffer cut to size - 1 bytes; false when there is no room at all.
bool copyName(char* buffer, int size, const char* text) {
  if (!buffer || size <= 0) return false;
  std::snprintf(buffer, static_cast<std::size_t>(size), "%s", text);
  return true;
}

}  // namespace

NLS2_Resource* NLS2_ResourceOpen(const char* path, const NLS2_Locale* locale, int* status) {
  int ignored = 0;
  status = orIgnored(status, ignored);
  if (!path || !*path) {
    *status = U_ILLEGAL_ARGUMENT_ERROR;
    return nullptr;
  }
  // ICU reads a path that ends in a separator as a directory of .res files;
  // without one the last component would be taken as a package name.
  std::string directory = path;
  if (directory.back() != '/') directory += '/';

  UErrorCode error = U_ZERO_ERROR;
  UResourceBundle* bundle = ures_open(directory.c_str(), locale ? locale->name : nullptr, &error);
  if (U_FAILURE(error) || !bundle) {
    if (bundle) ures_close(bundle);
    *status = U_FAILURE(error) ? error : U_MISSING_RESOURCE_ERROR;
    return nullptr;
  }
  auto* resource = new (std::nothrow) NLS2_Resource{bundle};
  if (!resource) {
    ures_close(bundle);
    *status = U_MEMORY_ALLOCATION_ERROR;
    return nullptr;
  }
  *status = error;
  return resource;
}

const UChar* NLS2_GetStringByKey(const NLS2_Resource* bundle, const char* key, int* length,
                                 int* status) {
  int ignored = 0;
  status = orIgnored(status, ignored);
  int ignoredLength = 0;
  if (!length) length = &ignoredLength;
  *length = 0;
  if (!bundle || !key) {
    *status = U_ILLEGAL_ARGUMENT_ERROR;
    return nullptr;
  }
  UErrorCode error = U_ZERO_ERROR;
  int32_t units = 0;
  const UChar* text = ures_getStringByKey(bundle->bundle, key, &units, &error);
  *status = error;
  if (U_FAILURE(error) || !text) {
    if (!U_FAILURE(error)) *status = U_MISSING_RESOURCE_ERROR;
    return nullptr;
  }
  *length = units;
  return text;
}

void NLS2_ResourceClose(NLS2_Resource* bundle) {
  if (!bundle) return;
  ures_close(bundle->bundle);
  delete bundle;
}

int NLS2_GetLanguageName(long languageId, char* buffer, int size) {
  copyName(buffer, size, "");
  char id[ULOC_FULLNAME_CAPACITY] = "";
  UErrorCode error = U_ZERO_ERROR;
  const int32_t n =
      languageId > 0 && languageId <= 0xFFFFFFFFL
          ? uloc_getLocaleForLCID(static_cast<uint32_t>(languageId), id, sizeof id, &error)
          : 0;
  if (U_FAILURE(error) || n <= 0) return U_ILLEGAL_ARGUMENT_ERROR;
  return copyName(buffer, size, id) ? U_ZERO_ERROR : U_ILLEGAL_ARGUMENT_ERROR;
}

long NLS2_GetLocaleCodepageId(const NLS2_Locale* locale, int* status) {
  return NLS2_GetLocaleNumInfo(locale, NLS2_INFO_CODEPAGE, status);
}

int NLS2_GetCodepageName(long codepageId, char* buffer, int size) {
  copyName(buffer, size, "");
  // A locale for the code page carries the name the number was handed out
  // under; a number never handed out gets no locale.
  int status = U_ZERO_ERROR;
  NLS2_Locale* locale = codepageId > 0 ? NLS2_GetLocale(0, codepageId, 0, &status) : nullptr;
  if (!locale) return status > U_ZERO_ERROR ? status : U_ILLEGAL_ARGUMENT_ERROR;
  const bool named = locale->charset[0] != '\0' && copyName(buffer, size, locale->charset);
  NLS2_ReleaseLocale(locale);
  return named ? U_ZERO_ERROR : U_ILLEGAL_ARGUMENT_ERROR;
}
