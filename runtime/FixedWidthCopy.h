// Copies of texts into the fixed-width fields of table rows, shared by the
// product-event and log-event records. A row field is exactly size bytes: a
// text shorter than the field leaves zero bytes behind it, and a text that
// fills it leaves it full and unterminated, because the row layout is
// fixed-width, not C strings. A longer text is cut on a UTF-8 character
// boundary so that a row never holds half a character.
#pragma once

#include <cstddef>
#include <string_view>

// How many of the text's first bytes fit into room bytes without splitting a
// character. A text that fits is kept whole. Otherwise only a character that
// starts before the cut and runs past it is dropped; stray continuation
// bytes (10xxxxxx with no lead) are no character and are cut anywhere, so
// the cut never backs off more than three bytes.
std::size_t zorFittingBytes(std::string_view text, std::size_t room);

// Zero-fills size bytes of field, then copies zorFittingBytes of the text. A
// null field or a size of 0 or less writes nothing.
void zorCopyFixedWidth(std::string_view text, char* field, int size);
