// An operating-system pipe owned by one system command: both ends stay with
// the agent (created close-on-exec, so no script inherits them). An end of 0
// counts as closed.
#pragma once

#include <string>

#include "runtime/ReturnCode.h"

class ZORPipe {
 public:
  // Opens the pipe; a failure issues message 30 and leaves both ends 0.
  ZORPipe();
  // Closes the read end, then the write end.
  virtual ~ZORPipe();
  ZORPipe(const ZORPipe&) = delete;
  ZORPipe& operator=(const ZORPipe&) = delete;

  // Appends every byte up to the end of file to *out: 0, or 44 (message 30)
  // when a read fails or the read end is closed; what was read stays.
  ZORReturnCode Read(std::string* out);
  // One write of the whole text (a short write is not continued): 0, or 44
  // (message 30) when it fails or the write end is closed. A reader that is
  // gone gives 44, never SIGPIPE.
  ZORReturnCode Write(const std::string& text);
  int closeReadEnd();
  int closeWriteEnd();
  // Closes *end unless it is 0 and sets it to 0 either way: 0, or 44
  // (message 30) when the close fails.
  ZORReturnCode destroy(int* end);

  int getReadEnd() const { return readEnd_; }
  int getWriteEnd() const { return writeEnd_; }

 private:
  int writeEnd_ = 0;
  int readEnd_ = 0;
};
