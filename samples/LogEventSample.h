// One event read from an application server's log file: a plain record that
// the log-file monitor fills once and the log-analysis table copies into one
// fixed-width row. No keys and nothing sent on the wire.
#pragma once

#include <string>

#include "runtime/Collectable.h"

class ZORTime;

class ZORLogEventSample : public ZORCollectable {
 public:
  // A new record has empty texts, severity 0 and sequence number -1.
  ZORLogEventSample() = default;
  ZORLogEventSample(const ZORLogEventSample&) = default;
  ZORLogEventSample& operator=(const ZORLogEventSample&) = default;
  ~ZORLogEventSample() override = default;

  // A new copy that the caller owns.
  virtual ZORLogEventSample* clone() const;
  ZORCollectable* copy() const override { return clone(); }

  // The local time as "%03d%02d%02d%02d%02d%02d%03d": years since 1900,
  // month, day, hour, minute, second, milliseconds. Years outside 1900-2899
  // and milliseconds outside 0-999 are clamped so that the stamp is always
  // 16 digits. A null time leaves the stamp empty.
  void setTimeStamp(const ZORTime* time, const int milliseconds);
  // Null is the empty text for these four.
  void setThreadId(const char* threadId);
  void setComponent(const char* component);
  void setMsgId(const char* msgId);
  // The first character of the type through the severity table; a character
  // the table lacks, an empty text and null give 0.
  void setSeverity(const char* type);
  // Null leaves the field as it was for these three.
  void setMessage(const char* message);
  void setProcessId(const char* processId);
  void setServerInstanceName(const char* name);
  void setLogEventSampleSeqNum(int number) { seqNum_ = number; }

  int getSeverity() const { return severity_; }
  int getLogEventSampleSeqNum() const { return seqNum_; }

  // Each fills exactly size bytes of a fixed-width row field (copyString).
  void copyTimeStamp(char* buf, const int size) const;
  void copyThreadId(char* buf, const int size) const;
  void copyComponent(char* buf, const int size) const;
  void copyMsgId(char* buf, const int size) const;
  void copyMessage(char* buf, const int size) const;
  void copyJobName(char* buf, const int size) const;
  void copyOrigin(char* buf, const int size) const;
  void copyServerInstanceName(char* buf, const int size) const;
  void copyJobASID(char* buf, const int size) const;
  void copyProcessId(char* buf, const int size) const;

  // Zero-fills size bytes, then copies as much of the field as fits without
  // splitting a UTF-8 character. A field that fills the buffer exactly
  // leaves it unterminated: rows are fixed-width, not C strings. A size of
  // 0 or less writes nothing.
  static void copyString(const std::string* field, char* buf, const int size);

  // The fields as trace lines, one each; the caller has decided to trace.
  void dumpLogEventSample() const;

 private:
  std::string timeStamp_;
  std::string threadId_;
  std::string component_;
  std::string msgId_;
  std::string message_;
  std::string jobName_;  // stays empty in this agent
  std::string origin_;   // stays empty in this agent
  std::string serverInstanceName_;
  std::string jobASID_;  // stays empty in this agent
  std::string processId_;
  int severity_ = 0;
  int seqNum_ = -1;
};
