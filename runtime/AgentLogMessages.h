// The message catalogue: agent messages ("ZORA"), return-code descriptions
// ("ZORR") and server status texts ("ZORS") in the user's language from the
// "zormsg" resource bundle, beside the built-in English texts.
#pragma once

#include <unicode/ucnv.h>

#include <array>
#include <span>

#include "platform/Nls.h"
#include "platform/NlsBundle.h"
#include "runtime/Mutex.h"

// The ten parameters of a message in UTF-8, p0 first.
using ZORMessageTexts = std::array<const char*, 10>;

class ZOR_Agent_Log_Messages {
 public:
  // The bundle path and the language and code-page names are kept in
  // buffers of these sizes, terminator included.
  static constexpr int PathBytes = 1024;
  static constexpr int NameBytes = 80;

  // Opens nothing: see open.
  ZOR_Agent_Log_Messages();
  virtual ~ZOR_Agent_Log_Messages();
  ZOR_Agent_Log_Messages(const ZOR_Agent_Log_Messages&) = delete;
  ZOR_Agent_Log_Messages& operator=(const ZOR_Agent_Log_Messages&) = delete;

  void open();
  // Finds the bundle path (ZOR_RB_PATH whole, else NLS1_LOCALEDIR or "./rb"
  // followed by "/zormsg"), the locale (ZOR_LOCALE, ZOR_LOCALE_LANGID,
  // ZOR_LOCALE_CODEPAGEID), opens the converters and the bundle. The prefix
  // is not used: each retrieval names its own. A bundle that fails to open
  // leaves every retrieval on the built-in texts.
  void open(const char* prefix);

  // text: the catalogue message in UTF-8; englishText: the built-in one in the
  // local code page; both with the parameters substituted, each at most
  // size - 1 bytes (cut where a character starts) and terminated. On any
  // failure both are empty. builtIn is indexed by the number; a number
  // outside it has an empty built-in text.
  virtual void RetrieveMessage2(char* text, char* englishText, int size,
                                std::span<const char* const> builtIn, const char* prefix,
                                int number, const ZORMessageTexts& parms) const;
  void RetrieveMessage2(char* text, char* englishText, int size,
                        std::span<const char* const> builtIn, const char* prefix, int number,
                        const char* p0 = nullptr, const char* p1 = nullptr,
                        const char* p2 = nullptr, const char* p3 = nullptr,
                        const char* p4 = nullptr, const char* p5 = nullptr,
                        const char* p6 = nullptr, const char* p7 = nullptr,
                        const char* p8 = nullptr, const char* p9 = nullptr) const {
    RetrieveMessage2(text, englishText, size, builtIn, prefix, number,
                     ZORMessageTexts{p0, p1, p2, p3, p4, p5, p6, p7, p8, p9});
  }
  // The same without parameters and substitution.
  virtual void RetrieveString2(char* text, char* englishText, int size,
                               std::span<const char* const> builtIn, const char* prefix,
                               int number) const;
  // RetrieveString2 for callers whose built-in texts are no table indexed by
  // the number (the return codes): builtInText is the number's own text.
  void RetrieveString(char* text, char* englishText, int size, const char* builtInText,
                      const char* prefix, long long number) const;

  // Under trace flag 0x80: the built-in texts, then every catalogue text.
  virtual void print();

  // 1 once the bundle opened (its own locale or a fallback).
  int isOpen() const { return opened_; }
  const char* getBundlePath() const { return path_; }
  // The locale's ICU id; "" without a locale.
  const char* getLocaleName() const { return locale_ ? locale_->name : ""; }

 private:
  void close();
  void retrieve(char* text, char* englishText, int size, const char* builtInText,
                const char* prefix, long long number, const ZORMessageTexts* parms) const;

  NLS2_Resource* bundle_ = nullptr;
  char path_[PathBytes];
  NLS2_Locale* locale_ = nullptr;
  // Strict: text that is no UTF-8 fails instead of being replaced.
  UConverter* utf8_ = nullptr;
  // The native code page's converter, substituting what it cannot write.
  UConverter* local_ = nullptr;
  int opened_ = 0;
  // Serialises the converters' use (an ICU converter serves one call at a
  // time) and the bundle lookups. Held only inside one retrieval, and not
  // while it formats; the product event of a message is posted after it is
  // released.
  mutable ZORMutex mutex_;
};
