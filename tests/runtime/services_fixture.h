// The minimum world of the runtime services tests: environment variables set
// for a scope, small message bundles compiled with genrb into a temporary
// directory, and an emitter that records the product events pushed to it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ProductEventCollector.h"
#include "runtime/ProductEventSample.h"

#ifndef ZOR_TEST_GENRB
#define ZOR_TEST_GENRB "genrb"
#endif

namespace servicestest {

// Sets (or, with a null value, unsets) a variable and restores it at the end.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (previous_)
      setenv(name_.c_str(), previous_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A temporary directory, removed with everything in it. One per bundle: ICU
// keeps what it opened by path and locale for the life of the process.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorservices-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }

  // Compiles "<locale> { KEY { "text" } ... }" (genrb escapes allowed in the
  // texts) into this directory.
  void compile(const std::string& locale,
               const std::vector<std::pair<std::string, std::string>>& texts) const {
    const std::filesystem::path source = path_ / (locale + ".txt");
    {
      std::ofstream out(source);
      out << locale << " {\n";
      for (const auto& [key, text] : texts) out << "  " << key << " { \"" << text << "\" }\n";
      out << "}\n";
    }
    const std::string command = std::string(ZOR_TEST_GENRB) + " -q -e UTF-8 -d '" + string() +
                                "' '" + source.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove(source);
  }
  void write(const std::string& file, const std::string& bytes) const {
    std::ofstream(path_ / file, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path path_;
};

// One push as the emitter saw it.
struct Push {
  std::string id;
  std::string description;
  int severity = 0;
  std::string file;
  std::string function;
  int line = 0;
};

// The product-events table's stand-in: records every push in order and
// answers the status it is told to (0 accepted, 45 refused).
class RecordingEmitter {
 public:
  unsigned operator()(const ZORProductEventSample& sample) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++attempts_;
    const unsigned status = answer_.load();
    if (status == 0)
      pushes_.push_back({sample.msgId(), sample.msgDesc(), sample.getSeverity(), sample.file(),
                         sample.function(), sample.getLine()});
    return status;
  }
  void install(ZORProductEventCollector& collector) {
    collector.setEmitter([this](const ZORProductEventSample& s) { return (*this)(s); });
  }
  void answer(unsigned status) { answer_.store(status); }
  std::vector<Push> pushes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return pushes_;
  }
  int attempts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return attempts_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    pushes_.clear();
    attempts_ = 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Push> pushes_;
  int attempts_ = 0;
  std::atomic<unsigned> answer_{0};
};

}  // namespace servicestest
