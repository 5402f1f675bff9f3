/*
 * Runs queued commands one at a time on a background thread and records each outcome in the agent
 * log. QueueCommand wraps the path, program and argument words in a SystemCommand, appends it to a
 * capped deque under queueLock_ and posts work_. backgroundProcessing wakes on that post, drains
 * the deque and calls start, which spawns the program (falling back to /bin/sh when it is not
 * directly executable) and waits for it to end. A stop is requestStop, which sets the stop flag
 * and posts work_, then waitForCompletion on completion_. abandon makes the thread park for good
 * under endLock_ instead of logging again.
 */
#include "appserver/SystemCommandManager.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Log.h"

// Handed to posix_spawn so the child inherits the agent's own environment.
extern char** environ;

namespace {

RAS1_Unit RAS1_unit{"ZORCSYSC"};

bool dumping() { return (RAS1_Flags(RAS1_unit) & RAS1_DUMP) != 0; }

const ZOR_Agent_Log* agentLog() {
  // Null when no environment is published; callers then log nothing.
  const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  return env ? env->getAgentLog() : nullptr;
}

// posix_spawn's own result (an errno value), or 0 with *pid set.
int spawnProgram(const std::string& file, const std::vector<std::string>& words, pid_t* pid) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // posix_spawn wants non-const pointers; they point into words, which outlives the call.
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) return rc;
  posix_spawnattr_t attributes;
  rc = posix_spawnattr_init(&attributes);
  // A failed init returns after destroying whatever was already initialised.
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  // The agent's sockets, files and pipes are no business of a script, nor
  // are the handlers and the masks of the agent's threads.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  // Every descriptor from 3 up is closed in the child, leaving stdin, stdout and stderr; each
  // later step runs only if the one before succeeded.
  rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &none);
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) rc = posix_spawn(pid, file.c_str(), &actions, &attributes, argv.data(), environ);
  // Both objects are destroyed once both inits succeeded, whether or not the spawn did.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// The child's wait status, or -1 with *error set.
int reap(pid_t pid, int* error) {
  int status = 0;
  for (;;) {
    // A wait cut short by a signal is retried; any other failure reports errno.
    if (waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
}

}  // namespace

// ---- SystemCommand ----------------------------------------------------------

ZORSystemCommandManager::SystemCommand::SystemCommand(const std::string& path,
                                                      const std::string& executable,
                                                      const std::string& arguments)
    : SystemCommand(path, executable, arguments, splitAtBlanks(arguments)) {}

// Callers passing their own words can keep blanks inside one argument, which splitAtBlanks would
// cut.
ZORSystemCommandManager::SystemCommand::SystemCommand(const std::string& path,
                                                      const std::string& executable,
                                                      const std::string& arguments,
                                                      std::vector<std::string> words)
    : path_(path), executable_(executable), arguments_(arguments), words_(std::move(words)) {}

// Waits for a child still recorded, so none is left unreaped.
ZORSystemCommandManager::SystemCommand::~SystemCommand() { stop(); }

// Only the space character separates, and runs of spaces give no empty words: "  a  bc " gives
// {"a", "bc"}; empty or all-space text gives none.
std::vector<std::string> ZORSystemCommandManager::SystemCommand::splitAtBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t begin = text.find_first_not_of(' ', at);
    if (begin == std::string::npos) break;
    std::size_t end = text.find(' ', begin);
    if (end == std::string::npos) end = text.size();
    words.emplace_back(text, begin, end - begin);
    at = end;
  }
  return words;
}

ZORReturnCode ZORSystemCommandManager::SystemCommand::start() {
  const bool dump = dumping();
  if (dump) RAS1_Printf(RAS1_unit, __LINE__, "Path = %s", path_.c_str());
  const std::string program = path_ + "/" + executable_;
  if (dump) RAS1_Printf(RAS1_unit, __LINE__, "Executable = %s", (program + " " + arguments_).c_str());

  output_ = std::make_unique<ZORPipe>();
  error_ = std::make_unique<ZORPipe>();

  // The full program path becomes argv[0], ahead of the argument words.
  std::vector<std::string> words{program};
  words.insert(words.end(), words_.begin(), words_.end());
  // A NUL would cut the C string into another path or argument: a root
  // "/x\0/y" would run "/x".
  for (const std::string& word : words)
    if (word.find('\0') != std::string::npos) {
      if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
        RAS1_Printf(RAS1_unit, __LINE__, "Command %s not run: a path or argument holds a NUL byte",
                    executable_.c_str());
      // The same code as a failed run, with nothing spawned.
      return 43;
    }
  pid_t pid = 0;
  int error = spawnProgram(program, words, &pid);
  // ENOEXEC is what a file without a recognised header, such as a script lacking "#!", yields; the
  // argv then becomes {"/bin/sh", "--", program, words...}.
  if (error == ENOEXEC) {
    // The script file is sh's operand, not a command text; "--" keeps a
    // program path that begins with "-" from reading as options.
    words.insert(words.begin(), {"/bin/sh", "--"});
    error = spawnProgram("/bin/sh", words, &pid);
  }
  int result = -1;
  if (error == 0) {
    processId_ = pid;
    // processId_ is set only while the child runs, so stop knows whether there is one to wait for.
    result = reap(pid, &error);
    processId_ = 0;
  }
  if (result == 0) return 0;
  // A wait status is taken apart by hand: exit code 2 gives status 512, so errorNumber is 2; a
  // spawn or wait failure passes the errno instead.
  const int errorNumber = result == -1 ? error : (result >> 8) & 255;
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR) {
    char text[256];
    RAS1_Printf(RAS1_unit, __LINE__, "Results = %d, WEXITSTATUS=%d, WTERMSIG=%d, WSTOPSIG=%d", result,
                errorNumber, result & 127, (result >> 8) & 255);
    RAS1_Printf(RAS1_unit, __LINE__, "Error message: %s", strerror_r(errorNumber, text, sizeof text));
  }
  return 43;
}

int ZORSystemCommandManager::SystemCommand::stop() {
  // Nothing is running, or start already reaped it.
  if (processId_ <= 0) return 0;
  int error = 0;
  reap(processId_, &error);
  processId_ = 0;
  return 0;
}

ZORReturnCode ZORSystemCommandManager::SystemCommand::getOutput(std::string* out) {
  // 44 until start has created the pipe.
  if (!output_) return 44;
  const ZORReturnCode rc = output_->Read(out);
  if (dumping()) RAS1_Printf(RAS1_unit, __LINE__, "Standard output:\n%s", out->c_str());
  return rc;
}

ZORReturnCode ZORSystemCommandManager::SystemCommand::getError(std::string* out) {
  if (!error_) return 44;
  const ZORReturnCode rc = error_->Read(out);
  if (dumping()) RAS1_Printf(RAS1_unit, __LINE__, "Standard error:\n%s", out->c_str());
  return rc;
}

// ---- ZORSystemCommandManager -------------------------------------------------

ZORSystemCommandManager::ZORSystemCommandManager() : queueLock_(nullptr) {}

ZORSystemCommandManager::~ZORSystemCommandManager() {
  shutdown();
  // Runs after shutdown, so queued commands that never started are dropped here.
  ZORLockGuard hold(queueLock_, ZORLock::Exclusive);
  queue_.clear();
}

bool ZORSystemCommandManager::QueueCommand(const std::string& path, const std::string& executable,
                                           const std::string& arguments) {
  return QueueCommand(path, executable, arguments, SystemCommand::splitAtBlanks(arguments));
}

bool ZORSystemCommandManager::QueueCommand(const std::string& path, const std::string& executable,
                                           const std::string& arguments,
                                           std::vector<std::string> words) {
  auto command = std::make_unique<SystemCommand>(path, executable, arguments, std::move(words));
  // Taken before the lock, keeping the critical section to the size check and push.
  const std::size_t cap = maxQueuedCommands();
  {
    ZORLockGuard hold(queueLock_, ZORLock::Exclusive);
    if (!hold.held()) {
      if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
        RAS1_Printf(RAS1_unit, __LINE__, "Command %s not queued: queue lock refused with %d",
                    executable.c_str(), hold.result());
      return false;
    }
    if (queue_.size() < cap) {
      queue_.push_back(std::move(command));
      // A null command marks it accepted; a refused one is still owned here for the log message.
      command = nullptr;
    }
  }
  if (!command) {
    work_.post();
    return true;
  }
  // Refused after the queue lock is let go: the message takes locks of its own.
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__, "Command %s not queued: %zu commands are waiting", executable.c_str(), cap);
  if (const ZOR_Agent_Log* log = agentLog())
    log->LogError(__FILE__, "ZORSystemCommandManager::QueueCommand", __LINE__, 72, executable,
                  command->getServer(), std::string(kQueueFullReason));
  return false;
}

void ZORSystemCommandManager::backgroundProcessing() {
  // A post left by an earlier run's stop would end this one's wait early.
  completion_.reset();
  {
    // A new run starts as not ended, so abandon can again mark it.
    std::lock_guard end(endLock_);
    loopEnded_ = false;
  }
  startupCompleted(1);
  if (dumping()) RAS1_Printf(RAS1_unit, __LINE__, "Starting command manager thread");
  for (;;) {
    work_.wait();
    // One wake-up may stand for several commands: drain the queue.
    for (;;) {
      // Checked before each command, so commands still queued at a stop never run.
      if (stopRequested()) {
        std::unique_lock end(endLock_);
        if (abandoned_) waitForTheProcessEnd(end);
        loopEnded_ = true;
        completion_.post();
        return;
      }
      {
        ZORLockGuard hold(queueLock_, ZORLock::Exclusive);
        // A refused lock or an empty queue ends the drain until the next post.
        if (!hold.held() || queue_.empty()) break;
        current_ = std::move(queue_.front());
        queue_.pop_front();
      }
      const ZORReturnCode rc = current_->start();
      std::unique_lock end(endLock_);
      // Checked after the command and before report, which would touch the log of an environment
      // that may be gone.
      if (abandoned_) waitForTheProcessEnd(end);
      report(rc);
      current_.reset();
    }
  }
}

void ZORSystemCommandManager::report(ZORReturnCode rc) const {
  const ZOR_Agent_Log* log = agentLog();
  if (!log) return;
  // current_ is non-null here; only backgroundProcessing calls report, between start and reset.
  const std::string server = current_->getServer();
  if (rc == 0)
    log->LogError(__FILE__, "ZORSystemCommandManager::backgroundProcessing", __LINE__, 71,
                  current_->getExecutable(), server);
  else
    log->LogError(__FILE__, "ZORSystemCommandManager::backgroundProcessing", __LINE__, 72,
                  current_->getExecutable(), server, ZORReturnCode::getDescription(rc));
}

// The environment this thread would log through and leave its record in is
// going or gone, and the agent no longer waits for it: the thread touches
// nothing more and ends with the process.
void ZORSystemCommandManager::waitForTheProcessEnd(std::unique_lock<std::mutex>& end) {
  // The wait releases endLock_, so abandon and other holders can still take it; any wake-up just
  // waits again.
  for (;;) neverWoken_.wait(end);
}

bool ZORSystemCommandManager::abandon() {
  std::lock_guard end(endLock_);
  // Once the loop has ended there is no thread left to park, and false tells the caller so.
  if (loopEnded_) return false;
  abandoned_ = true;
  return true;
}

void ZORSystemCommandManager::requestStop() {
  setStopFlag();
  work_.post();
}

int ZORSystemCommandManager::waitForCompletion(long seconds) {
  if (!getBackgroundThread()) return 1;
  if (completion_.waitWithTimeout(seconds)) {
    // Passed on, so that a second wait answers alike.
    completion_.post();
    return 1;
  }
  // On a timeout, 0 only while the background thread still exists.
  return getBackgroundThread() ? 0 : 1;
}

void ZORSystemCommandManager::shutdown() {
  // The post wakes a thread blocked on work_ so it sees the stop flag before the base class shuts
  // down.
  requestStop();
  ZORAsynchronousTask::shutdown();
}
