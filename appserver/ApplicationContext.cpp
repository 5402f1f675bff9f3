/*
 * Keeps the list of monitored application servers and the context file that remembers them. A
 * background task waits for start() and the load delay, then, under the exclusive registry lock,
 * reads the file. The first line becomes the global context, and each later line is parsed into a
 * server and listed, up to the listener's cap. A load that read every line is written back. Adding
 * and removing change the vector of shared pointers under the exclusive lock and rewrite the file.
 * A rewrite takes the lock shared plus the file mutex, writes a temporary file and renames it over
 * the old one. Unlinked servers are destroyed when their last pin drops, outside the lock.
 */
#include "appserver/ApplicationContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "appserver/ApplicationServer.h"
#include "appserver/ContextRecord.h"
#include "appserver/ProfilerSocketMonitor.h"
#include "appserver/ServerMessages.h"
#include "platform/Trace.h"
#include "runtime/Utilities.h"

namespace {

RAS1_Unit RAS1_unit{"ZORCAPCX"};

// True when any bit of flag is set for this unit; each trace line here is guarded by it, so its
// arguments are built only when traced.
bool traced(unsigned flag) { return (RAS1_Flags(RAS1_unit) & flag) != 0; }

ZORDebug_PrintUTF8 printable(const std::string& text) {
  return ZORDebug_PrintUTF8(text.c_str(), static_cast<int>(text.size()));
}

// The directory to fsync after the rename: "/a/b/zorapctx" gives "/a/b", "/zorapctx" gives "/",
// and a bare "zorapctx" gives ".".
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The servers a context file names past the cap on listed servers: counted,
// and only the first few named, so their trace line stays short however
// many lines the file holds.
class LeftOutServers {
 public:
  static constexpr std::size_t kNamed = 4;
  static constexpr int kNameBytes = 256;

  // Only lines that parse as a record are counted. The count keeps rising past kNamed, but names
  // are appended only while count_ is 0 to 3 before its increment.
  void note(std::string_view line) {
    ZORContextRecord record;
    if (ZORContextRecord::parse(line, record) != ZORContextRecord::ParseResult::Record) return;
    if (count_++ >= kNamed) return;
    const std::string& name = record.value(ZORContextRecord::AppServerName);
    if (!names_.empty()) names_ += ", ";
    names_ += ZORDebug_PrintUTF8(name.c_str(), std::min(static_cast<int>(name.size()), kNameBytes)).c_str();
  }
  std::size_t count() const { return count_; }
  // With six servers left out, this gives the four names plus " and 2 more"; with four or fewer,
  // just the names.
  std::string list() const {
    return count_ > kNamed ? names_ + " and " + std::to_string(count_ - kNamed) + " more" : names_;
  }

 private:
  std::size_t count_ = 0;
  std::string names_;
};

}  // namespace

// Takes the first line's text and keeps nothing of it.
ZORGlobalContext::ZORGlobalContext(char*) {}

// ---- Iterator -------------------------------------------------------------------------

ZORApplicationServerBase* ZORAppServerIterator::operator()() {
  // position_ is one past the current server. After the last server it becomes size+1, so key()
  // and pin() yield null, and later calls keep returning null until reset(). With two servers, the
  // calls return s0 (position 1), s1 (position 2), then null (position 3).
  if (position_ < servers_.size()) return servers_[position_++].get();
  position_ = servers_.size() + 1;
  return nullptr;
}

ZORApplicationServerBase* ZORAppServerIterator::key() const {
  return position_ >= 1 && position_ <= servers_.size() ? servers_[position_ - 1].get() : nullptr;
}

// Same bounds as key(), but it copies the shared pointer, which keeps the server alive after the
// registry lock is released.
std::shared_ptr<ZORApplicationServerBase> ZORAppServerIterator::pin() const {
  return position_ >= 1 && position_ <= servers_.size() ? servers_[position_ - 1] : nullptr;
}

// ---- Life -------------------------------------------------------------------------------

ZORApplicationContext::ZORApplicationContext(const char* directory, long loadDelaySeconds)
    : path_(std::string(directory ? directory : "") + kContextFileName),
      loadDelaySeconds_(loadDelaySeconds < 0 ? 0 : loadDelaySeconds) {
  // The name is appended to the prefix with no separator added, so "/etc/ag/" gives
  // "/etc/ag/zorapctx". A negative delay has already been clamped to 0.
  if (traced(RAS1_DUMP)) RAS1_Printf(RAS1_unit, __LINE__, "ContextFilePath: %s", printable(path_).c_str());
}

ZORApplicationContext::~ZORApplicationContext() {
  // Runs first, so the thread has ended and every server is unlinked before the global context is
  // freed.
  shutdown();
  delete globalContext_;
}

void ZORApplicationContext::start() { startEvent_.post(); }

void ZORApplicationContext::shutdown() {
  // A thread still waiting for start, or inside the load delay, must end
  // before any server goes: the loader appends to the list.
  setStopFlag();
  // Releases a thread still blocked on startEvent_, so it finds the stop flag set and returns
  // without loading.
  startEvent_.post();
  ZORAsynchronousTask::shutdown();
  std::vector<ServerPin> unlinked;
  {
    ZORLockGuard hold(registryLock_, ZORLock::Exclusive);
    // Swapping under the lock empties the list at once for every other thread; the pins move to
    // the local vector.
    unlinked.swap(servers_);
  }
  // Outside the lock: each destructor waits for its server's threads, which
  // may take the registry lock shared.
  unlinked.clear();
}

int ZORApplicationContext::lock(ZORLock::LockRequestType type, ZORLock::WaitRequestType wait) {
  return registryLock_.get(type, wait);
}

void ZORApplicationContext::release(ZORLock::LockRequestType type) { registryLock_.release(type); }

// ---- Loading ----------------------------------------------------------------------------

void ZORApplicationContext::backgroundProcessing() {
  // Taken before startup is reported, so a thread that proceeds once startup completes finds the
  // lock already held until the remembered servers are listed.
  ZORLockGuard hold(registryLock_, ZORLock::Exclusive);
  startupCompleted(1);
  // Startup is reported even when the lock was refused; in that case nothing is loaded.
  if (!hold.held()) return;
  if (traced(RAS1_DUMP)) RAS1_Printf(RAS1_unit, __LINE__, "Starting context initialization thread");
  startEvent_.wait();
  if (stopRequested()) return;
  if (loadDelaySeconds_ > 0) getWakeEvent().waitWithTimeout(loadDelaySeconds_);
  // Stopped before or during the load: the file keeps every server it had.
  if (stopRequested()) return;
  // Rewrites only after a load that was neither stopped nor cut short by a read error. The rewrite
  // keeps only listed servers, so lines that gave no server drop out of the file.
  if (loadContextFile()) writeContextFile();
}

bool ZORApplicationContext::loadContextFile() {
  int descriptor = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is first created holding the empty list (one blank line), then opened again.
  // Any other open failure returns false, so nothing is rewritten.
  if (descriptor < 0 && errno == ENOENT) {
    writeContextFile();
    descriptor = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (descriptor < 0) {
    // Not created over an existing file that only cannot be read.
    const std::string why = ZORGetLastError(nullptr, errno);
    if (traced(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "Context file %s cannot be opened: %s", printable(path_).c_str(),
                  why.c_str());
    return false;
  }
  bool readFailed = false;
  // The reader pulls bytes through this callback. read is retried on EINTR. A failure reaches the
  // reader as 0 (end of file) with readFailed set, so the loop ends and the rewrite is withheld.
  ZORContextLineReader reader([descriptor, &readFailed](char* area, std::size_t count) -> std::size_t {
    ssize_t got;
    do got = ::read(descriptor, area, count);
    while (got < 0 && errno == EINTR);
    if (got < 0) readFailed = true;
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  });
  std::string line;
  const ZORContextLineReader::Result first = reader.next(line);
  // The first line belongs to the global context; if it is not a complete line, an empty text is
  // used. The NUL is pushed because the constructor takes a char pointer.
  if (first != ZORContextLineReader::Result::Line) line.clear();
  removeCRandLF(line, 'B');
  line.push_back('\0');
  delete globalContext_;
  globalContext_ = new ZORGlobalContext(line.data());

  // Every bound the README gives for the process assumes at most the
  // listener's cap of servers, whoever wrote the file.
  const std::size_t maxServers = ZORProfilerSocketMonitor::kMaxServers.load();
  LeftOutServers leftOut;
  bool complete = true;
  // Starting from the first result makes an empty file (first == End) read nothing further; each
  // pass reads the next line.
  for (ZORContextLineReader::Result result = first; result != ZORContextLineReader::Result::End;) {
    result = reader.next(line);
    if (result == ZORContextLineReader::Result::End) break;
    // Checked on each line: a stopped load leaves the list partial and returns false.
    if (stopRequested()) {
      complete = false;
      break;
    }
    // Past the cap, lines are still read but not built into servers, so leftOut can count and name
    // them. Overlong lines past the cap are not counted.
    if (servers_.size() >= maxServers) {
      if (result == ZORContextLineReader::Result::Line) {
        removeCRandLF(line, 'B');
        leftOut.note(line);
      }
      continue;
    }
    if (result == ZORContextLineReader::Result::TooLong) {
      if (traced(RAS1_ERROR))
        RAS1_Printf(RAS1_unit, __LINE__, "Context file line %zu is longer than %zu bytes: skipped",
                    reader.lineNumber(), ZORContextLineReader::kMaxLineBytes);
      continue;
    }
    removeCRandLF(line, 'B');
    ZORReturnCode rc;
    // Servers are listed without a rewrite, because the file is written once after the loop. A
    // null result with rc 0 is a line the parse step already skipped and traced.
    if (ZORApplicationServer* server = createAppServerFromContextRecord(std::string_view(line), rc))
      defineNewAppServer(server, false);
    else if (rc != 0 && traced(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "Context file line %zu gave no server: %s", reader.lineNumber(),
                  rc.getDescription().c_str());
  }
  ::close(descriptor);
  if (leftOut.count() != 0 && traced(RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__,
                "Application server limit of %zu reached loading the context file %s: %zu servers of its later "
                "lines left out (%s)",
                maxServers, printable(path_).c_str(), leftOut.count(), leftOut.list().c_str());
  if (readFailed && traced(RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__, "Context file %s could not be read to its end", printable(path_).c_str());
  // A partial read is not written back: the rewrite would lose what was not read.
  return complete && !readFailed;
}

ZORApplicationServer* ZORApplicationContext::createAppServerFromContextRecord(const char* line,
                                                                              ZORReturnCode& rc) const {
  // A null line is parsed as an empty one and ends in the EmptyLine case.
  return createAppServerFromContextRecord(std::string_view(line ? line : ""), rc);
}

ZORApplicationServer* ZORApplicationContext::createAppServerFromContextRecord(std::string_view line,
                                                                              ZORReturnCode& rc) const {
  ZORContextRecord record;
  switch (ZORContextRecord::parse(line, record)) {
    case ZORContextRecord::ParseResult::EmptyLine:
      if (traced(RAS1_DETAIL)) RAS1_Printf(RAS1_unit, __LINE__, "Empty context record skipped");
      return nullptr;
    case ZORContextRecord::ParseResult::NoServerName:
      if (traced(RAS1_ERROR)) RAS1_Printf(RAS1_unit, __LINE__, "Context record without appServerName skipped");
      return nullptr;
    case ZORContextRecord::ParseResult::Record:
      break;
  }
  auto& v = record.values;
  // A file written before encodings and locales were held to their limits
  // may carry longer ones: the server comes back with the rest of its line.
  struct Bounded {
    ZORContextRecord::Key key;
    std::size_t limit;
    const char* what;
  };
  for (const Bounded& b : {Bounded{ZORContextRecord::LocaleName, ZORApplicationServerBase::kMaxLocaleBytes, "Locale"},
                           Bounded{ZORContextRecord::Encoding, ZORApplicationServerBase::kMaxEncodingBytes,
                                   "Encoding"}}) {
    // A value longer than its limit is traced and replaced by an empty string; the line still
    // yields a server. At limit+1 bytes the value is dropped, and at the limit it is kept.
    std::string& value = v[b.key];
    if (value.size() <= b.limit) continue;
    if (traced(RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__,
                  "%s of application server %s in the context file is %zu bytes long, past the limit of %zu: "
                  "dropped",
                  b.what, printable(v[ZORContextRecord::AppServerName]).c_str(), value.size(), b.limit);
    // Swapping with a temporary empties the value and releases its storage.
    std::string().swap(value);
  }
  if (record.occurrenceOutOfRange && traced(RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__, "Occurrence %s of application server %s is out of range: 0 used",
                printable(v[ZORContextRecord::Occurrence]).c_str(),
                printable(v[ZORContextRecord::AppServerName]).c_str());
  // Servers read back are built as supported and not active, with the record's occurrence and
  // alias.
  return ZORApplicationServer::buildNew(
      v[ZORContextRecord::AppServerName].c_str(), v[ZORContextRecord::ServerRootDirectory].c_str(),
      v[ZORContextRecord::WorkingDirectory].c_str(), v[ZORContextRecord::SubnodeName].c_str(),
      v[ZORContextRecord::Platform].c_str(), v[ZORContextRecord::LocaleName].c_str(),
      v[ZORContextRecord::Encoding].c_str(), ZORApplicationServerBase::SupportedServer, record.occurrence,
      ZORApplicationServerBase::NotActive, rc, v[ZORContextRecord::AliasName].c_str());
}

// ---- The list ---------------------------------------------------------------------------

ZORAppServerIterator* ZORApplicationContext::getAppServerIterator() const {
  // The iterator holds a reference to servers_, not a copy, so it is valid only while the list is
  // unchanged, hence the lock the caller holds.
  return new ZORAppServerIterator(servers_);
}

std::vector<ZORApplicationServerBase*> ZORApplicationContext::servers() const {
  std::vector<ZORApplicationServerBase*> listed;
  listed.reserve(servers_.size());
  // Raw pointers, not pins: they stay valid only while the caller holds the lock.
  for (const ServerPin& server : servers_) listed.push_back(server.get());
  return listed;
}

unsigned ZORApplicationContext::defineNewAppServer(ZORApplicationServerBase* server, bool writeFile) {
  // The raw pointer gets a new owning shared pointer, so the caller must not own or delete it
  // afterwards.
  return defineNewAppServer(ServerPin(server), writeFile);
}

unsigned ZORApplicationContext::defineNewAppServer(ServerPin server, bool writeFile) {
  // A null server is neither listed nor announced, and 0 is still returned.
  if (!server) return 0;
  {
    ZORLockGuard hold(registryLock_, ZORLock::Exclusive);
    if (!hold.held()) {
      if (traced(RAS1_ERROR))
        RAS1_Printf(RAS1_unit, __LINE__, "Registry lock refused: application server %s not listed",
                    printable(server->getServerName()).c_str());
      return 0;
    }
    servers_.push_back(server);
    // Runs under the exclusive lock; writeContextFile re-enters it.
    if (writeFile) writeContextFile();
  }
  // Logged after the lock is released; the local pin keeps the server alive even if it is removed
  // meanwhile.
  zorServerMessage("ZORApplicationContext::defineNewAppServer", __LINE__, 7, server->getServerName(),
                   server->getStatusText());
  return 0;
}

ZORApplicationContext::ServerPin ZORApplicationContext::pinAppServerMatchingSubnode(const char* subnode) {
  if (!subnode) return nullptr;
  ZORLockGuard hold(registryLock_, ZORLock::Shared);
  if (!hold.held()) return nullptr;
  for (const ServerPin& server : servers_)
    if (server->isSubnodeRegistered() && ZORstricmp(server->getSubnodeName().c_str(), subnode) == 0) return server;
  return nullptr;
}

ZORApplicationServerBase* ZORApplicationContext::findAppServerMatchingSubnode(const char* subnode) {
  // The temporary pin drops at return, so the raw pointer can dangle once the server is removed.
  return pinAppServerMatchingSubnode(subnode).get();
}

ZORApplicationContext::ServerPin ZORApplicationContext::pin(const ZORApplicationServerBase* server) {
  if (!server) return nullptr;
  ZORLockGuard hold(registryLock_, ZORLock::Shared);
  if (!hold.held()) return nullptr;
  // Matches by address, so a pin is found only while that exact object is listed.
  for (const ServerPin& listed : servers_)
    if (listed.get() == server) return listed;
  return nullptr;
}

int ZORApplicationContext::isSubNodeNameUnique(const char* subnode) {
  // A null name compares as empty. The comparison is exact, unlike the case-insensitive lookup
  // above.
  const std::string name = subnode ? subnode : "";
  ZORLockGuard hold(registryLock_, ZORLock::Shared);
  for (const ServerPin& server : servers_)
    if (server->isSubnodeRegistered() && server->getSubnodeName() == name) return 0;
  return 1;
}

unsigned ZORApplicationContext::deleteAppServerContext(ZORApplicationServerBase* server) {
  // Returns 7 for null or an unlisted server, and the lock's result when the lock is refused.
  if (!server) return 7;
  ServerPin unlinked;
  {
    // Held from the check to the rewrite: two removals of one server (or a
    // removal racing a command) find it listed once, and only the first
    // deregisters it.
    ZORLockGuard hold(registryLock_, ZORLock::Exclusive);
    if (!hold.held()) return hold.result();
    auto found = std::find_if(servers_.begin(), servers_.end(),
                              [server](const ServerPin& listed) { return listed.get() == server; });
    if (found == servers_.end()) return 7;
    // A refusal returns its code with the server still listed and the file untouched.
    if (const ZORReturnCode rc = server->deRegisterSubNode(); rc != 0) return rc;
    unlinked = std::move(*found);
    servers_.erase(found);
    writeContextFile();
  }
  // Called after the lock is released, so the server's own work never runs under the registry
  // lock.
  unlinked->removedFromRegistry();
  // The last pin destroys the server, here or on a thread that still uses
  // it: never under the registry lock.
  unlinked.reset();
  return 0;
}

// ---- The file ---------------------------------------------------------------------------

void ZORApplicationContext::writeToStream(const std::string& text) {
  // Does nothing without an open stream or after a failure, so the first errno is kept. A short
  // write continues where it stopped, and a write of 0 is recorded as EIO to end the loop.
  if (stream_ < 0 || streamError_ != 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(stream_, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      streamError_ = wrote < 0 ? errno : EIO;
      return;
    }
    done += static_cast<std::size_t>(wrote);
  }
}

unsigned ZORApplicationContext::writeContextRecord(const ZORApplicationServerBase* server) {
  if (!server) return 0;
  const ZORContextRecord record = ZORContextRecord::fromServer(*server);
  if (record.keepsIdentity()) {
    writeToStream(record.format());
    return 0;
  }
  // insert's second is true only the first time this address is left out, so each such server is
  // traced once while it stays listed.
  if (leftOut_.insert(server).second && traced(RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__,
                "Application server %s (root %s, working directory %s) left out of the context file: "
                "a name or directory holding '=', TAB, CR, LF or NUL would not read back",
                printable(record.value(ZORContextRecord::AppServerName)).c_str(),
                printable(record.value(ZORContextRecord::ServerRootDirectory)).c_str(),
                printable(record.value(ZORContextRecord::WorkingDirectory)).c_str());
  return 0;
}

void ZORApplicationContext::reportWriteFailure(const char* call, const std::string& file, int error) {
  // The message names the call and file, for example "rename(/x/zorapctx.tmp)", along with the
  // error text.
  const std::string function = std::string(call) + "(" + file + ")";
  zorServerMessage("ZORApplicationContext::writeContextFile", __LINE__, 30, function, ZORGetLastError(nullptr, error));
  if (traced(RAS1_ERROR))
    RAS1_Printf(RAS1_unit, __LINE__, "Context file not rewritten: %s failed, errno %d", printable(function).c_str(),
                error);
}

unsigned ZORApplicationContext::writeContextFile() {
  // Shared: a server's own thread rewrites while table and listener threads
  // hold the lock shared and wait for that thread. An exclusive holder
  // re-enters. The file mutex keeps the rewrites apart.
  ZORLockGuard hold(registryLock_, ZORLock::Shared);
  // A refused lock writes nothing and still returns 0.
  if (!hold.held()) return 0;
  std::lock_guard<std::mutex> file(fileMutex_);
  // Counts attempts, failed ones included.
  writes_.fetch_add(1, std::memory_order_acq_rel);

  // Written beside the file and renamed over it: a crash or a full disk
  // leaves the old file or the new one, never a part of either.
  const std::string temporary = path_ + ".tmp";
  struct stat old {};
  const bool existed = ::stat(path_.c_str(), &old) == 0;
  // An existing file's permission bits are kept; a new file asks for 0644, which open narrows by
  // the umask.
  const mode_t mode = existed ? (old.st_mode & 07777) : 0644;
  // O_TRUNC discards a leftover temporary file, and O_NOFOLLOW refuses a symbolic link at that
  // path.
  stream_ = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (stream_ < 0) {
    reportWriteFailure("open", temporary, errno);
    return 0;
  }
  if (existed) (void)::fchmod(stream_, mode);  // the umask may have narrowed it
  streamError_ = 0;
  // The leading empty line is the one a later load takes as the global context line.
  writeToStream("\n");
  // Servers are written in list order, the order the next load lists them in.
  for (const ServerPin& server : servers_) writeContextRecord(server.get());
  // Forget servers no longer listed, so a later one at the same address is
  // traced in its turn.
  std::erase_if(leftOut_, [this](const ZORApplicationServerBase* server) {
    return std::none_of(servers_.begin(), servers_.end(),
                        [server](const ServerPin& listed) { return listed.get() == server; });
  });

  const char* failed = nullptr;
  int error = streamError_;
  // Records only the first failing call and its errno. The "failed ||" guards skip fsync and
  // rename after an earlier failure, while close always runs so the descriptor is released.
  auto check = [&](bool ok, const char* call) {
    if (ok || failed) return;
    failed = call;
    error = errno;
  };
  // A failed write keeps the errno streamError_ saved, not the current errno.
  if (error != 0) failed = "write";
  check(failed || ::fsync(stream_) == 0, "fsync");
  check(::close(stream_) == 0, "close");
  stream_ = -1;
  check(failed || ::rename(temporary.c_str(), path_.c_str()) == 0, "rename");
  if (failed) {
    ::unlink(temporary.c_str());
    reportWriteFailure(failed, temporary, error);
    return 0;
  }
  // Syncs the directory after the rename so the new entry survives a crash. A failure here is
  // reported, but the rename stands.
  const std::string directory = directoryOf(path_);
  const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    reportWriteFailure("open", directory, errno);
    return 0;
  }
  if (::fsync(folder) != 0) reportWriteFailure("fsync", directory, errno);
  ::close(folder);
  return 0;
}
