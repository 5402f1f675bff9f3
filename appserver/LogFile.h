// The monitor of one application server's log file: each scan reads what was
// added since the last one, cuts it into records (a record begins with a
// line starting with '['), parses each into a log event, pushes the event at
// once and keeps the latest for sampling. Pushes that fail wait, in order,
// in a bounded pending queue.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/Collectable.h"
#include "runtime/Lock.h"

class ZORApplicationServer;
class ZORLogEventSample;
class ZORLogFileCollector;

struct ZORLogFileDateFormat;

// The fields of one parsed record. Texts are bounded copies; the date is the
// text as written, a view into the record.
struct ZORLogRecordFields {
  static constexpr std::size_t ThreadIdLimit = 8;
  static constexpr std::size_t ComponentLimit = 13;
  static constexpr std::size_t SourceComponentLimit = 99;
  static constexpr std::size_t MsgIdLimit = 11;
  static constexpr std::size_t MessageLimit = 256;
  static constexpr std::size_t RestLimit = 1024;

  std::string_view date;
  unsigned hour = 0, minute = 0, second = 0, milliseconds = 0;
  bool clockValid = true;  // every clock field it read is in range
  char threadId[ThreadIdLimit + 1] = {};
  char component[SourceComponentLimit + 1] = {};
  char type[2] = {};
  char msgId[MsgIdLimit + 1] = {};
  char message[MessageLimit + 1] = {};
  std::size_t messageLength = 0;
};

// Why a record gives no event.
enum class ZORLogRecordVerdict { Parsed, HeaderWidth, NoHeader, NoForm };

// Parses one record's text (the lines joined; a NUL ends it). Pure: no
// allocation, no state.
ZORLogRecordVerdict zorParseLogRecord(std::string_view record, ZORLogRecordFields& out);

class ZORLogFile : public ZORCollectable {
 public:
  // The push of one event to the log-analysis table's open requests: 0
  // pushed (or nothing to push to), else refused.
  using Emitter = unsigned (*)(const ZORLogEventSample*, const ZORApplicationServer*);
  static void setEmitter(Emitter emitter) { emitter_.store(emitter, std::memory_order_release); }
  static Emitter getEmitter() { return emitter_.load(std::memory_order_acquire); }

  static constexpr int MaxPendingSamples = 100;
  static constexpr int InitialReadBytes = 4000;
  static constexpr std::size_t LineBufferCeiling = 64 * 1024;
  static constexpr std::size_t RecordLimit = 8 * 1024;
  static constexpr int MaxSequenceNumber = 10000000;
  // The widest field any row shows the server instance name in (the
  // log-analysis table's srvi_name). Every event carries the name, and a
  // server's name may be as long as a ping allows (64 KiB): events hold only
  // the part that fits this field, so what they keep grows with the events'
  // count, not with the name's length.
  static constexpr std::size_t InstanceNameBytes = 8;

  ZORLogFile(const char* name, int scanInterval, int retainCount, ZORApplicationServer* server);
  // Off the collector's list first (under its lock, so no scan uses it).
  ~ZORLogFile() override;
  ZORLogFile(const ZORLogFile&) = delete;
  ZORLogFile& operator=(const ZORLogFile&) = delete;

  unsigned short isA() const override { return 0x7FDB; }

  // One scan: 0, or 42 when the file could not be opened or examined.
  unsigned read();
  unsigned open();
  unsigned close();
  const char* getFileName() const { return nativeName_.c_str(); }
  const std::string& getName() const { return name_; }
  // '\' becomes '/', then the first '!' goes; returns the text.
  static const char* getOSFileName(std::string* name);
  // 1 when the rewritten name is the native name.
  int isNamed(const char* name) const;
  void processLine(const char* record);
  void processRecord(std::string_view record);
  struct Date {
    int day = 0, month = 0, year = 0;
  };
  void parseDate(const char* text, Date& date);
  // The agent time (seconds since 1901) of a date text and clock, through
  // one-entry caches; 0 when invalid.
  unsigned long long lookupTime(std::string_view dateText, unsigned hour, unsigned minute, unsigned second);
  // Takes ownership.
  unsigned insertSample(ZORLogEventSample* event);
  unsigned releasePendingSamples();
  int getNewLogEventSampleSeqNum();

  int getScanInterval() const { return scanInterval_; }
  int getRetainedEvents() const { return retainCount_; }
  ZORApplicationServer* getServer() const { return server_; }
  // Taken exclusively; after the server's log-file lock and the
  // collector's lock, before the table manager's lock.
  ZORLock& getLock() { return lock_; }
  // Read under getLock().
  const std::deque<std::unique_ptr<ZORLogEventSample>>& heldSamples() const { return kept_; }
  std::size_t pendingCount();
  std::size_t keptCount();
  off_t getPosition() const { return position_; }
  off_t getFileSize() const { return fileSize_; }
  void setSequenceNumberForTest(int number) { sequence_ = number; }
  // The positioned read of the file (pread); tests replace it to force a
  // failure. Returns the call it replaces.
  using ReadCall = ssize_t (*)(int fd, void* buffer, std::size_t count, off_t offset);
  static ReadCall setReadCall(ReadCall call);

 private:
  friend class ZORLogFileCollector;
  struct Reader;

  void reportFailure(const char* call, const std::string& details);
  void reportReadFailure(int error, off_t at);
  bool readLine(Reader& reader, bool& complete);

  std::string name_;
  std::string nativeName_;
  int fd_ = -1;
  off_t position_ = 0;
  bool everRead_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  dev_t openDevice_ = 0;
  ino_t openInode_ = 0;
  off_t deferredAt_ = -1;  // the size at which an unfinished last line was left for later
  int scanInterval_;
  int retainCount_;
  std::string lineBuffer_;
  std::size_t lineBufferSize_ = 1024;
  bool lineAllocated_ = false;
  std::unique_ptr<char[]> chunk_;  // what one read fetches from the file
  std::string recordBuffer_;
  bool recordAllocated_ = false;
  std::unique_ptr<ZORLogFileDateFormat> dateFormat_;
  off_t fileSize_ = 0;
  int openFailureReported_ = 0;
  int readFailureTraced_ = 0;  // errno of the read failure last traced; 0 after a clean scan
  std::deque<std::unique_ptr<ZORLogEventSample>> kept_;     // under lock_
  std::deque<std::unique_ptr<ZORLogEventSample>> pending_;  // under lock_
  ZORApplicationServer* server_;
  std::string serverInstanceName_;  // cut to InstanceNameBytes
  int processId_ = 0;
  std::string processIdText_;
  ZORLock lock_{"ZORLogFile"};
  int elapsed_ = 0;  // the collector's thread only
  int sequence_ = -1;
  ZORLogFileCollector* listedIn_ = nullptr;  // under the collectors' registration mutex
  // The caches of lookupTime.
  std::string cachedDateText_;
  Date cachedDate_;
  bool cachedDateValid_ = false;
  Date cachedHourDate_;
  int cachedHour_ = -1;
  long long cachedHourBase_ = 0;

  static inline std::atomic<Emitter> emitter_{nullptr};
  static inline std::atomic<ReadCall> readCall_{&::pread};
};
