// The message catalogue of the agent log. For now it opens nothing and its
// retrievals answer that it holds no text, so every user falls back to the
// built-in English texts.
#pragma once

class ZOR_Agent_Log_Messages {
 public:
  ZOR_Agent_Log_Messages() = default;
  ~ZOR_Agent_Log_Messages() = default;
  ZOR_Agent_Log_Messages(const ZOR_Agent_Log_Messages&) = delete;
  ZOR_Agent_Log_Messages& operator=(const ZOR_Agent_Log_Messages&) = delete;

  void open();
  void open(const char* prefix);
  // Writes the text tables to the trace; called after open at start-up.
  void print();

  // Empty outputs (no catalogue text); returns 0.
  int RetrieveString2(char* text, char* englishText, int size, const char* const* builtIn,
                              const char* prefix, int number) const;

  int isOpen() const { return opened_; }
  // How often print ran, and whether it ever ran before open.
  int printCount() const { return printCount_; }
  int printedBeforeOpen() const { return printedBeforeOpen_; }

 private:
  int opened_ = 0;
  int printCount_ = 0;
  int printedBeforeOpen_ = 0;
};
