// Small helpers shared by every subsystem: hex dumps and printable forms of
// untrusted text for the trace, the last system error, and thin wrappers.
#pragma once

#include <string>

// Hex dump of length bytes: into *out when given (replacing its content),
// else to the trace. Returns 0.
int SnapHex(const unsigned char* data, int length, const char* label = nullptr,
            std::string* out = nullptr);

// Printable form of UTF-8 text of unknown content; length 0 means up to the
// terminating NUL. Made as a temporary and handed to a trace call.
class ZORDebug_PrintUTF8 {
 public:
  ZORDebug_PrintUTF8(const char* text, int length = 0);
  const char* c_str() const { return buffer_; }
  operator const char*() const { return buffer_; }

 private:
  char buffer_[1024];
};

// "errno=N" and the system's text for it, in UTF-8; errorNumber 0 reads errno.
std::string ZORGetLastError(std::string* out, int errorNumber);

void ZORSleep(int seconds);

// Stores an empty string in buffer (nothing when buffer is null or size < 1).
void NT_GetName(char* buffer, const int size);

// Case-insensitive comparison.
int ZORstricmp(const char* a, const char* b);
