// The record that answers a request (request type 5). It repeats the
// correlator id of the request it answers and carries a status, two numbers
// and a text.
#pragma once

#include <cstdint>
#include <string>

#include "transport/Request.h"

class ZORResponse : public ZORRequest {
 public:
  static constexpr int StatusKey = 14;
  static constexpr int ValueKey = 15;
  static constexpr int SecondValueKey = 37;
  static constexpr int TextKey = 28;
  // Key 14 on the wire.
  static constexpr long long WireFailure = 1;
  static constexpr long long WireSuccess = 2;

  // A non-zero status is success. A null text leaves the text empty. The
  // agent acknowledges with (1, 0, null).
  ZORResponse(int status, long long value, const char* text);
  ZORResponse(const ZORResponse& other);
  ZORResponse& operator=(const ZORResponse& other);
  ~ZORResponse() override;

  RequestType getRequestType() const override { return Response; }
  int getNumNumericKeys() const override;
  void numericKeys(int* keys) const override;
  int getNumStringKeys() const override { return 1; }
  void stringKeys(int* keys) const override;
  // Key 14 takes 2 as success and 1 as failure; any other value is taken
  // as failure, since nothing in it says the request succeeded. Such values
  // are traced once per record, when its fields are all read (a body can
  // repeat key 14 a million times).
  void saveNumericData(int key, long long value) override;
  long long getNumericData(int key) const override;
  void saveStringData(int key, const char* text) override;
  std::string getStringData(int key) const override;
  ZORResponse* clone() const override;

  bool isSuccess() const { return status_ != 0; }
  int getStatus() const { return status_; }
  long long getValue() const { return value_; }
  long long getSecondValue() const { return secondValue_; }
  const std::string& getText() const { return text_; }
  void setSecondValue(long long value) { secondValue_ = value; }
  void setText(const char* text) { text_ = text ? text : ""; }

 protected:
  void fieldsSaved() override;

 private:
  std::int32_t status_;
  std::int64_t value_;
  std::int64_t secondValue_ = 0;
  std::string text_;
  // Status fields of neither value since the last fieldsSaved, and the first.
  std::size_t badStatuses_ = 0;
  long long firstBadStatus_ = 0;
};
