// Small helpers shared by every subsystem: hex dumps and printable forms of
// untrusted text for the trace, the last system error, and thin wrappers.
// All of them are reentrant and keep no state between calls.
#pragma once

#include <string>

// Hex dump of length bytes: into *out when given (replacing its content),
// else to the trace (unit ZORCUTIL), one line per 16 bytes. Returns 0.
//
// A line is "OOOO-" and four groups of four hex pairs, a blank, "*", the
// bytes as characters (32..126 as themselves, others as "."), padded to 16
// columns, and "*". In *out a "%" is shown as "%%", widening the character
// area when it no longer fits 16 columns; in the trace it is shown once, so
// the columns stay exact. Never allocates through ZORMemoryManager: the
// allocator's heap walk calls it under its list lock.
int SnapHex(const unsigned char* data, int length, const char* label = nullptr,
            std::string* out = nullptr);

// Printable form of UTF-8 text of unknown content; length 0 means up to the
// terminating NUL, and a NUL always ends the text (shown as "<nul>"). Bytes
// are read only inside the length and never past a NUL; an item is written
// only when it fits whole, so the form holds at most 1023 characters. A null
// text (or a negative length) gives "". No allocation: made as a temporary
// and handed to a trace call.
class ZORDebug_PrintUTF8 {
 public:
  ZORDebug_PrintUTF8(const char* text, int length = 0);
  const char* c_str() const { return buffer_; }
  operator const char*() const { return buffer_; }

 private:
  char buffer_[1024];
};

// "errno=N" and the system's text for it, in UTF-8; errorNumber 0 reads the
// calling thread's errno. Fills *out when given and returns a copy.
std::string ZORGetLastError(std::string* out, int errorNumber);

// Sleeps whole seconds through the framework.
void ZORSleep(int seconds);

// Stores an empty string in buffer (nothing when buffer is null or size < 1).
void NT_GetName(char* buffer, const int size);

// ASCII case-insensitive comparison: below 0, 0 or above 0 as a sorts before,
// equal to or after b. A null text sorts before any other.
int ZORstricmp(const char* a, const char* b);
