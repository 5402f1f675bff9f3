// Message issuers. ZOR_Agent_Log issues the numbered agent messages
// ("ZORA0001I" ... "ZORA0154E"): the English line to the trace as the
// caller's, the catalogue's text as a product event.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <type_traits>

// One message parameter: a text or an integer, tagged by what the caller
// passed. The message's table row decides only how an integer is written
// ("%i", or "%X" for a hexadecimal parameter); a text is always copied.
class ZORLogInsert {
 public:
  ZORLogInsert(const char* text) : text_(text), isText_(true) {}
  // The string must outlive the message call (a temporary argument does).
  ZORLogInsert(const std::string& text) : text_(text.c_str()), isText_(true) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  ZORLogInsert(T number)
      : number_(static_cast<long long>(number)), widthBytes_(static_cast<int>(sizeof(T))) {}

  // The most of a text a message shows: its trace line prints this many
  // bytes of each, the formatted message far fewer. A caller that holds a
  // peer's text only to show it keeps no more than this.
  static constexpr std::size_t kShownBytes = 4096;

  bool isText() const { return isText_; }
  const char* text() const { return text_; }
  long long number() const { return number_; }
  // The integer's own width in bytes: "%X" of an int -1 is "FFFFFFFF".
  int widthBytes() const { return widthBytes_; }

 private:
  const char* text_ = nullptr;
  long long number_ = 0;
  int widthBytes_ = 0;
  bool isText_ = false;
};

class ZOR_Log {
 public:
  // texts: the issuer's own message texts, number 1 at index 0; may be empty.
  explicit ZOR_Log(std::span<const char* const> texts) : texts_(texts) {}
  virtual ~ZOR_Log() = default;

  // Both issue message msgNumber with the parameters in order; LogError
  // passes 1 as the error flag, LogMessage 0.
  template <class... Inserts>
  void LogMessage(const char* file, const char* function, int line, int msgNumber,
                  const Inserts&... inserts) const {
    const std::array<ZORLogInsert, sizeof...(Inserts)> list{ZORLogInsert(inserts)...};
    SendMessage(file, function, line, msgNumber, std::span<const ZORLogInsert>(list), 0);
  }
  template <class... Inserts>
  void LogError(const char* file, const char* function, int line, int msgNumber,
                const Inserts&... inserts) const {
    const std::array<ZORLogInsert, sizeof...(Inserts)> list{ZORLogInsert(inserts)...};
    SendMessage(file, function, line, msgNumber, std::span<const ZORLogInsert>(list), 1);
  }

  // Number form: text msgNumber - 1 of the own table, handed to the text
  // form; a number outside the table issues nothing.
  virtual void SendMessage(const char* file, const char* function, int line, int msgNumber,
                           std::span<const ZORLogInsert> inserts, int isError) const;
  // Text form: nothing in the base.
  virtual void SendMessage(const char* file, const char* function, int line, const char* text,
                           std::span<const ZORLogInsert> inserts, int isError) const;

 protected:
  std::span<const char* const> texts_;
};

class ZOR_Agent_Log : public ZOR_Log {
 public:
  // Its texts come from the environment's catalogue, not from a table of its own.
  ZOR_Agent_Log() : ZOR_Log({}) {}
  ~ZOR_Agent_Log() override = default;

  using ZOR_Log::SendMessage;
  // Issues the message through the environment's catalogue and product-event
  // collector; does nothing without an environment. A number without a row
  // in ZORMsgTable issues nothing at all. The error flag is not used:
  // messages and errors are issued alike.
  void SendMessage(const char* file, const char* function, int line, int msgNumber,
                   std::span<const ZORLogInsert> inserts, int isError) const override;

  // "ZORA0017I" for message 17 (the letter is the built-in text's own); empty
  // for a number without a row.
  static std::string messageId(int msgNumber);
};
