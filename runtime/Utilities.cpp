// Placeholder: replaced by the utilities' real implementation.
#include "runtime/Utilities.h"

int SnapHex(const unsigned char*, int, const char*, std::string* out) {
  if (out) out->clear();
  return 0;
}
ZORDebug_PrintUTF8::ZORDebug_PrintUTF8(const char* text, int) { buffer_[0] = '\0'; (void)text; }
