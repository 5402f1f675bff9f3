// Message issuers. ZOR_Agent_Log issues the numbered agent messages
// ("ZORA0002E" ...). For now it knows the table rows of the messages the
// runtime core issues (2, 3, 55, 56) and writes one error line per message
// with its id and its inserts in order; the catalogue texts and the product
// event come with the full message log.
#pragma once

#include <string>
#include <type_traits>

// One message insert: a text or a number. The message's table row decides
// how it is written (string, number or hexadecimal).
class ZORLogInsert {
 public:
  ZORLogInsert(const char* text) : text_(text), isText_(true) {}
  ZORLogInsert(const std::string& text) : text_(text.c_str()), isText_(true) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  ZORLogInsert(T number) : number_(static_cast<long long>(number)) {}

  bool isText() const { return isText_; }
  const char* text() const { return text_; }
  long long number() const { return number_; }

 private:
  const char* text_ = nullptr;
  long long number_ = 0;
  bool isText_ = false;
};

class ZOR_Log {
 public:
  ZOR_Log(const char* const* texts, int count) : texts_(texts), count_(count) {}
  virtual ~ZOR_Log() = default;

  template <class... Inserts>
  void LogMessage(const char* file, const char* function, int line, int msgNumber,
                  const Inserts&... inserts) const {
    const ZORLogInsert list[] = {ZORLogInsert(inserts)..., ZORLogInsert("")};
    SendMessage(file, function, line, msgNumber, list, static_cast<int>(sizeof...(Inserts)), 0);
  }
  template <class... Inserts>
  void LogError(const char* file, const char* function, int line, int msgNumber,
                const Inserts&... inserts) const {
    const ZORLogInsert list[] = {ZORLogInsert(inserts)..., ZORLogInsert("")};
    SendMessage(file, function, line, msgNumber, list, static_cast<int>(sizeof...(Inserts)), 1);
  }

  // Number form: text msgNumber - 1 of the own table, handed to the text form.
  virtual void SendMessage(const char* file, const char* function, int line, int msgNumber,
                           const ZORLogInsert* inserts, int count, int isError) const;
  // Text form: nothing in the base.
  virtual void SendMessage(const char* file, const char* function, int line, const char* text,
                           const ZORLogInsert* inserts, int count, int isError) const;

 protected:
  const char* const* texts_;
  int count_;
};

class ZOR_Agent_Log : public ZOR_Log {
 public:
  // Parameter types of a message's table row.
  enum ParameterType : int { String = 0, Number = 1, Hex = 2 };
  struct MessageRow {
    int number;
    int severity;  // 0 informational, 1 warning, 2 error, 3 severe
    int parameterCount;
    int types[10];
  };

  ZOR_Agent_Log() : ZOR_Log(nullptr, 0) {}
  ~ZOR_Agent_Log() override = default;

  using ZOR_Log::SendMessage;
  // A number without a row issues nothing.
  void SendMessage(const char* file, const char* function, int line, int msgNumber,
                   const ZORLogInsert* inserts, int count, int isError) const override;

  static const MessageRow* findRow(int msgNumber);
  // "ZORA0002E" for message 2; empty for a number without a row.
  static std::string messageId(int msgNumber);
};
