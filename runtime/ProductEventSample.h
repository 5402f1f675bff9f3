// One product event: an agent message as a record that the product-events
// table shows as a row. Plain data, filled once by the product-event
// collector and read through fixed-width copies by the table agent.
#pragma once

#include <ctime>
#include <string>

#include "runtime/Collectable.h"

class ZORProductEventSample : public ZORCollectable {
 public:
  ZORProductEventSample() = default;
  ZORProductEventSample(const ZORProductEventSample&) = default;
  ZORProductEventSample& operator=(const ZORProductEventSample&) = default;
  ~ZORProductEventSample() override = default;

  // A new copy that the caller owns.
  virtual ZORProductEventSample* clone() const;
  ZORCollectable* copy() const override { return clone(); }

  // "%03d%02d%02d%02d%02d%02d%03d": years since 1900, month 1 to 12, day,
  // hour, minute, second and 000. Null leaves the time stamp empty.
  void setTimeStamp(const std::tm* time);
  // Keeps what precedes the first '.' of the name. Texts given as null count
  // as "" in every setter.
  void setFile(const char* file);
  void setFunction(const char* function);
  void setSeverity(const int severity) { severity_ = severity; }
  void setMsgId(const char* id);
  void setLine(const int line) { line_ = line; }
  void setMsgDesc(const char* description);

  // Each fills exactly size bytes of a fixed-width field (see copyString).
  void copyTimeStamp(char* buffer, const int size) const;
  void copyMsgId(char* buffer, const int size) const;
  void copyMsgDesc(char* buffer, const int size) const;
  void copyFile(char* buffer, const int size) const;
  void copyFunction(char* buffer, const int size) const;

  int getSeverity() const { return severity_; }
  int getLine() const { return line_; }

  const std::string& timeStamp() const { return timeStamp_; }
  const std::string& msgId() const { return msgId_; }
  const std::string& msgDesc() const { return msgDesc_; }
  const std::string& file() const { return file_; }
  const std::string& function() const { return function_; }

  // Zero-fills size bytes of buffer, then copies as much of the UTF-8 text
  // as fits without splitting a character. A text that fills the field
  // exactly leaves it unterminated: rows are fixed-width, not C strings.
  static void copyString(const std::string* text, char* buffer, const int size);

  // The part of a path after its last '/': what an issuer passes to setFile
  // so that a directory does not become the file name.
  static const char* baseName(const char* path);

 private:
  std::string timeStamp_;
  std::string msgId_;
  std::string msgDesc_;
  std::string file_;
  std::string function_;
  int severity_ = 0;
  int line_ = 0;
};
