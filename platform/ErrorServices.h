// The host framework's error library and the class library's error hook, as
// far as the agent calls them. A recoverable thread's entry calls the vtn*
// functions in a fixed order and ignores their results; they only trace.
#pragma once

struct RAS1_Unit;

// Opens the error context of a thread entry.
int vtnercm();
// Declares the failure-detail interval of the entry: the source file, the
// source line and words the caller does not read (both set to 0).
int vtnerfdi(const char* file, int code, int* word1, int* word2, int a, int b, int c, int line,
             int d);
// Writes text as an error line of the given unit (of the error library's own
// unit when null), attributed to line.
int vtntrerr(RAS1_Unit* unit, int line, const char* text);
// Closes the error context opened by vtnercm.
int vtnerdm();

// The class library's error message: the text of the failure it reports.
class RWxmsg {
 public:
  explicit RWxmsg(const char* text) : text_(text ? text : "") {}
  const char* why() const { return text_; }

 private:
  const char* text_;
};

using rwErrHandler = void (*)(const RWxmsg&);

// Keeps one process-wide handler; returns the one it replaces (null at first).
rwErrHandler rwSetErrHandler(rwErrHandler handler);
// The handler now installed, null when none.
rwErrHandler rwGetErrHandler();
// Reports a class-library error to the installed handler; without one it
// writes the text as an error line.
void rwReportError(const RWxmsg& message);
