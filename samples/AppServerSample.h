// The sample of one whole application server (type 1), with the two readings
// of the host that the class hosts: a process's CPU time from
// /proc/<pid>/stat and the number of online processors. Also the CPU sample
// (type 60), which nothing in the agent builds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "samples/SampleFamily.h"

class ZORAppServerSample : public SampleFamily<ZORAppServerSample> {
 public:
  static constexpr SampleType Type = 1;
  static constexpr std::string_view ClassName = "ZORAppServerSample";
  static constexpr const char* Unit = "ZORCASSA";

  static constexpr unsigned AppServerSampleIntKeys[] = {
      4,  58, 60, 61, 316, 62,  63,  64,  65,  66,  67,  68, 69, 70, 71, 72, 73, 74, 75, 76, 78, 240, 241,
      242, 207, 129, 130, 131, 260, 261, 77, 79, 80, 81, 82, 83, 84, 85, 86, 92, 87, 88, 89, 90, 91};
  static constexpr int NumAppServerSampleIntKeys = 45;
  static constexpr int AppServerSampleStringKeys[] = {5, 436};
  static constexpr int NumAppServerSampleStringKeys = 2;
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"session_il", 58},
      {"otp_il", 60},
      {"wc_il", 86},
      {"jvm_il", 85},
      {"freeMemory", 62},
      {"totalMemory", 63},
      {"usedMemory", 64},
      {"activeSessions", 70},
      {"liveSessions", 71},
      {"sessionLifeTime", 68},
      {"sessionInvalidateTime", 69},
      {"createdSessions", 65},
      {"invalidatedSessions", 66},
      {"finalizedSessions", 67},
      {"orb_ActiveThreads", 74},
      {"orb_poolSize", 75},
      {"orb_percentMaxed", 76},
      {"orb_threadCreates", 72},
      {"orb_threadDestroys", 73},
      {"wc_ActiveThreads", 81},
      {"wc_poolSize", 82},
      {"wc_percentMaxed", 83},
      {"wc_threadCreates", 79},
      {"wc_threadDestroys", 80},
      {"configuredMaxSize", 77},
      {"thread_il", 92},
      {"threadCreates", 87},
      {"threadDestroys", 88},
      {"activeThreads", 89},
      {"poolSize", 90},
      {"percentMaxed", 91},
      {"webContainerConfiguredMaxSize", 84},
      {"instanceName", 436},
      {nullptr, 0},
  };
  static constexpr ZORSampleColumns Columns{45, 2, 33};
  static constexpr const auto& IntKeys = AppServerSampleIntKeys;
  static constexpr const auto& StringKeys = AppServerSampleStringKeys;
  static constexpr int ResourceNameKey = 5;

  // The keys of the ten roll-up totals, in saveRollUpValues' argument order.
  static constexpr int RollUpKeys[] = {78, 207, 129, 130, 131, 240, 241, 242, 260, 261};
  // The server process's CPU time in milliseconds (getProcessCPUUsage).
  static constexpr int ProcessCPUKey = 316;

  ZORAppServerSample() = default;

  // The server's own totals, each through saveNumericData, so each key's kind
  // decides how it is kept: argument 1 to key 78 ... argument 10 to key 261.
  void saveRollUpValues(long long a1, long long a2, long long a3, long long a4, long long a5, long long a6,
                        long long a7, long long a8, long long a9, long long a10);

  // User plus system CPU time of the process in milliseconds, or -1 (after
  // message 30 when the record cannot be opened or read, after a detail trace
  // line when it belongs to another process or is not a stat record).
  static long long getProcessCPUUsage(unsigned pid);
  // The same under another /proc root, for tests.
  static long long getProcessCPUUsage(unsigned pid, const char* procRoot);

  // The online processors, at least 1; read once per process.
  static long long getNumProcessors();

 private:
  friend SampleFamily;
  std::array<std::string, 2> texts_{};  // 5 (the server's name), 436 (instance name)
};

// A server's CPU reading as a sample of its own (type 60). The factory never
// builds it and it makes no anchor: one filed under a workload-management
// client anchor would pose as a type-74 resource.
class AppServerCpuSample : public SampleFamily<AppServerCpuSample> {
 public:
  static constexpr SampleType Type = 60;
  static constexpr std::string_view ClassName = "AppServerCpuSample";
  static constexpr const char* Unit = "ZORCASSA";

  static constexpr unsigned AppServerCpuSampleIntKeys[] = {4};
  static constexpr int NumAppServerCpuSampleIntKeys = 1;
  static constexpr int AppServerCpuSampleStringKeys[] = {6};
  static constexpr int NumAppServerCpuSampleStringKeys = 1;
  static constexpr ZORSampleColumns Columns{1, 1, 0};
  static constexpr const auto& IntKeys = AppServerCpuSampleIntKeys;
  static constexpr const auto& StringKeys = AppServerCpuSampleStringKeys;
  static constexpr int ResourceNameKey = 6;

  AppServerCpuSample() = default;

  // -1 until set; copied by clone.
  virtual long long getAsCpu() const { return cpu_; }
  void setAsCpu(long long milliseconds) { cpu_ = milliseconds; }

 private:
  friend SampleFamily;
  std::array<std::string, 1> texts_{};
  long long cpu_ = -1;
};

// The pieces of the host readings, apart from the system so that tests can
// feed them directly.
namespace zorhost {

enum class StatParse {
  Valid,      // fields 1 to 15 present and sound, pid as requested
  Truncated,  // the record ends before field 15 is complete
  Invalid,    // another process's record, or a field that is malformed or too large
};

// Parses a /proc/<pid>/stat record: field 1 the pid (must equal pid), the
// command name from the first "(" to the last ")", fields 14 and 15 (utime,
// stime) unsigned decimal clock ticks. On Valid, *milliseconds receives
// utime*1000/hz + stime*1000/hz, each part truncated, in 64 bits.
StatParse parseProcessStat(std::string_view record, unsigned pid, long long hz, long long* milliseconds);

// sysconf's processor count as the agent uses it: a failure (-1) or a count
// below 1 is 1.
long long processorCount(long sysconfResult);

}  // namespace zorhost
