#include "appserver/Pipe.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Log.h"
#include "runtime/ThreadId.h"
#include "runtime/Utilities.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCPIPE"};

bool dumping() { return (RAS1_Flags(RAS1_unit) & RAS1_DUMP) != 0; }

// Message 30 for a failed call; errorNumber 0 reads errno.
void logFailure(const char* function, int line, const char* call, int errorNumber) {
  const std::string details = ZORGetLastError(nullptr, errorNumber);
  const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  if (!env || !env->getAgentLog()) return;
  env->getAgentLog()->LogMessage(__FILE__, function, line, 30, call, details);
}

// SIGPIPE keeps its default action in the agent, which ends the process:
// a write to a pipe whose reader is gone must fail with EPIPE instead. The
// signal is blocked on this thread for the write and a SIGPIPE the write
// raised is taken off the thread again before it is unblocked.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHold() {
    if (raised_ && !wasPending_) {
      const struct timespec none {};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

  void raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool wasPending_ = false;
  bool raised_ = false;
};

}  // namespace

ZORPipe::ZORPipe() {
  int ends[2] = {0, 0};
  if (pipe2(ends, O_CLOEXEC) != 0) {
    logFailure("ZORPipe::ZORPipe", __LINE__, "pipe", 0);
    return;
  }
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
  if (dumping())
    RAS1_Printf(RAS1_unit, __LINE__, "Pipe: Write end <%i> Read end <%i>", writeEnd_, readEnd_);
}

ZORPipe::~ZORPipe() {
  closeReadEnd();
  closeWriteEnd();
}

ZORReturnCode ZORPipe::Read(std::string* out) {
  const bool dump = dumping();
  if (dump) RAS1_Printf(RAS1_unit, __LINE__, "Reading from pipe <%i>", readEnd_);
  // Descriptor 0 is the agent's standard input, not this pipe.
  if (readEnd_ == 0) {
    logFailure("ZORPipe::Read", __LINE__, "read", EBADF);
    return 44;
  }
  const std::size_t first = out->size();
  ZORReturnCode rc = 0;
  for (;;) {
    char byte = 0;
    const ssize_t got = ::read(readEnd_, &byte, 1);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      logFailure("ZORPipe::Read", __LINE__, "read", 0);
      rc = 44;
      break;
    }
    out->push_back(byte);
    if (dump) RAS1_Printf(RAS1_unit, __LINE__, "<%c>", byte);
  }
  if (dump) {
    char title[64];
    std::snprintf(title, sizeof title, "Message read from pipe %i follows:", readEnd_);
    RAS1_Dump(RAS1_unit, __LINE__, out->data() + first, out->size() - first, title);
  }
  return rc;
}

ZORReturnCode ZORPipe::Write(const std::string& text) {
  if (dumping()) {
    char title[64];
    std::snprintf(title, sizeof title, "Message written to pipe %i follows:", writeEnd_);
    RAS1_Dump(RAS1_unit, __LINE__, text.data(), text.size(), title);
  }
  // Descriptors 0-2 are the agent's own: a closed end is never one of them.
  if (writeEnd_ == 0) {
    logFailure("ZORPipe::Write", __LINE__, "write", EBADF);
    return 44;
  }
  ssize_t written = 0;
  int error = 0;
  {
    SigpipeHold hold;
    do {
      written = ::write(writeEnd_, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    error = errno;
    if (written < 0 && error == EPIPE) hold.raised();
  }
  if (written < 0) {
    logFailure("ZORPipe::Write", __LINE__, "write", error);
    return 44;
  }
  return 0;
}

int ZORPipe::closeReadEnd() {
  destroy(&readEnd_);
  return 0;
}

int ZORPipe::closeWriteEnd() {
  destroy(&writeEnd_);
  return 0;
}

ZORReturnCode ZORPipe::destroy(int* end) {
  if (dumping())
    RAS1_Printf(RAS1_unit, __LINE__, "Destroy pipe %i at address %lx", *end, ZORAddressNumber(end));
  if (*end == 0) return 0;
  ZORReturnCode rc = 0;
  // Not retried on EINTR: Linux has released the descriptor either way.
  if (::close(*end) != 0) {
    logFailure("ZORPipe::destroy", __LINE__, "close", 0);
    rc = 44;
  }
  *end = 0;
  return rc;
}
