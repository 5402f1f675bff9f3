// Message bundles of the national-language service, and the names of
// languages and code pages. A bundle is a directory of ICU resource bundles
// compiled by genrb, one "<locale>.res" per locale with "root.res" at the
// bottom; ICU's fallback rules pick the file and report how they did it.
//
// Statuses follow ICU's convention (see Nls.h): 0 the locale's own file,
// below 0 a fallback (U_USING_FALLBACK_WARNING to a parent locale,
// U_USING_DEFAULT_WARNING to the default locale or root), above 0 a failure.
#pragma once

#include <unicode/umachine.h>

#include "platform/Nls.h"

// An open bundle; released with NLS2_ResourceClose.
struct NLS2_Resource;

// Opens the bundle in the directory path (a trailing '/' is added when
// missing) for the locale's name; a null locale asks for ICU's default
// locale. A missing directory or file, or a file that is no resource bundle,
// gives null with *status > 0.
NLS2_Resource* NLS2_ResourceOpen(const char* path, const NLS2_Locale* locale, int* status);

// The UTF-16 text of a key, owned by the bundle and valid until it is
// closed; *length (when given) its length in units. A key found only in a
// parent gives a negative *status; a key found nowhere, a null bundle or key
// gives null, *length 0 and *status > 0.
const UChar* NLS2_GetStringByKey(const NLS2_Resource* bundle, const char* key, int* length,
                                 int* status);

void NLS2_ResourceClose(NLS2_Resource* bundle);

// The ICU locale id of a language id ("de_DE" for 1031) into buffer, cut to
// size - 1 bytes and terminated. Returns 0, or a failure with "" for an id
// without a locale.
int NLS2_GetLanguageName(long languageId, char* buffer, int size);

// The locale's code-page number (NLS2_GetLocaleNumInfo item 9).
long NLS2_GetLocaleCodepageId(const NLS2_Locale* locale, int* status);

// ICU's name of a code-page number already handed out ("UTF-8" for 1208) into
// buffer, cut to size - 1 bytes and terminated. Returns 0, or a failure with
// "" for a number never handed out.
int NLS2_GetCodepageName(long codepageId, char* buffer, int size);
