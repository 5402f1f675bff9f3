// The runner of the application servers' start and stop scripts: callers
// queue a command and return at once; the manager's own thread runs the
// queued commands one at a time and reports each outcome as message 71 or 72.
//
// A command's program is started directly, never through a shell: its
// arguments reach it as separate words, so names and options taken from
// collectors or operators are never read as shell syntax.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appserver/Pipe.h"
#include "runtime/AsynchronousTask.h"
#include "runtime/Collectable.h"
#include "runtime/Event.h"
#include "runtime/Lock.h"
#include "runtime/ReturnCode.h"

class ZORSystemCommandManager : public ZORAsynchronousTask {
 public:
  class SystemCommand : public ZORCollectable {
   public:
    // The program is path + "/" + executable; its words are the arguments
    // split at blanks (runs of blanks separate, empty words are dropped).
    SystemCommand(const std::string& path, const std::string& executable,
                  const std::string& arguments);
    // arguments is only the display text of traces and messages (it may be
    // masked); words are the program's arguments exactly as given.
    SystemCommand(const std::string& path, const std::string& executable,
                  const std::string& arguments, std::vector<std::string> words);
    // Reaps the process it started if start() left it unreaped.
    ~SystemCommand() override;
    SystemCommand(const SystemCommand&) = delete;
    SystemCommand& operator=(const SystemCommand&) = delete;

    // Runs the program with default signal actions, an empty signal mask and
    // descriptors 0-2 only, and waits for it: 0 when it exited with status
    // 0, else 43. A program the kernel cannot execute (ENOEXEC: a script
    // without "#!") is run once more as a /bin/sh script with the same words.
    ZORReturnCode start();
    // The display text: the application server named in the messages.
    std::string getServer() const { return arguments_; }
    // Waits for the process start() started and did not reap; only that
    // one, never any other child of the agent. Returns 0.
    int stop();
    // 44 before start() has made the pipes.
    ZORReturnCode getOutput(std::string* out);
    ZORReturnCode getError(std::string* out);

    const std::string& getPath() const { return path_; }
    const std::string& getExecutable() const { return executable_; }
    const std::vector<std::string>& getWords() const { return words_; }
    int getProcessId() const { return processId_; }

    static std::vector<std::string> splitAtBlanks(const std::string& text);

   private:
    // The running program's process id while start() waits for it; 0 when
    // there is none to reap.
    int processId_ = 0;
    std::string path_;
    std::string executable_;
    std::string arguments_;
    std::vector<std::string> words_;
    // Made by start(), not with the command: a queued command holds no
    // descriptor, so a long queue cannot take the agent's descriptors.
    std::unique_ptr<ZORPipe> output_;
    std::unique_ptr<ZORPipe> error_;
  };

  // Commands waiting behind the one under way; past this a command is
  // refused at once and reported as a failed start (message 72).
  static constexpr std::size_t kMaxQueuedCommands = 64;
  // Message 72 ends the reason with its own ".".
  static constexpr const char* kQueueFullReason = "Too many commands are waiting to run";

  ZORSystemCommandManager();
  // Stops the loop (waiting for a command under way to end) and deletes the
  // commands still queued: they never run.
  ~ZORSystemCommandManager() override;

  // Queues a command from copies of the strings and wakes the thread; true
  // when it was queued. With the cap's number of commands already waiting,
  // or the queue lock refused, the command is dropped: false, and for a
  // full queue message 72.
  bool QueueCommand(const std::string& path, const std::string& executable,
                    const std::string& arguments);
  // The same with the program's words given apart from the display text (a
  // password passed whole while the text shows it masked).
  // Virtual so that tests can record what would run.
  virtual bool QueueCommand(const std::string& path, const std::string& executable,
                            const std::string& arguments, std::vector<std::string> words);

  // The cap in force: kMaxQueuedCommands unless a test lowered it.
  std::size_t maxQueuedCommands() const { return maxQueued_.load(); }
  void setMaxQueuedCommands(std::size_t cap) { maxQueued_.store(cap); }

  void backgroundProcessing() override;

  // Sets the terminating flag and wakes the thread; returns at once. The
  // loop then posts the completion event and ends, once the command under
  // way (if any) has ended; commands still queued are not run.
  void requestStop();
  // 1 when the loop has ended (or never ran) within the time, 0 while a
  // command still runs. For a bounded stop before the manager is deleted.
  int waitForCompletion(long seconds);
  // requestStop, then the base task's wait for the loop's end.
  void shutdown() override;
  // For a stop whose waitForCompletion has failed, before the environment
  // goes: from now on the loop neither issues a message nor ends its thread
  // (both reach the environment); once the command under way ends, the
  // thread waits for the process's end. False when the loop has ended
  // meanwhile: the manager is then deleted as usual.
  bool abandon();

 private:
  // Taken alone, only around a queue operation; no command runs under it.
  ZORLock queueLock_;
  // Auto-reset: one wake-up may stand for several queued commands.
  ZOREvent work_;
  ZOREvent completion_;
  std::deque<std::unique_ptr<SystemCommand>> queue_;
  std::atomic<std::size_t> maxQueued_{kMaxQueuedCommands};
  // Issues message 71 or 72 for the current command.
  void report(ZORReturnCode rc) const;
  [[noreturn]] void waitForTheProcessEnd(std::unique_lock<std::mutex>& end);

  // Touched only by the command thread.
  std::unique_ptr<SystemCommand> current_;
  // The end lock: the loop holds it while it issues a command's message and
  // when it ends, abandon() while it decides. Taken with no other lock held;
  // what a message takes comes after it.
  std::mutex endLock_;
  std::condition_variable neverWoken_;
  bool abandoned_ = false;  // under endLock_
  bool loopEnded_ = false;  // under endLock_
};
