// Doubles for take-action tests: a server whose collection operations
// record their calls and answer chosen codes, and a command runner that
// records what it would run instead of running it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "appserver/ApplicationServer.h"
#include "appserver/SystemCommandManager.h"
#include "platform/Trace.h"

namespace zortest {

class RecordingServer : public ZORApplicationServer {
 public:
  RecordingServer(const char* name, const char* root, const char* platform)
      : ZORApplicationServer(name, root, "/", nullptr, platform, "en_US", nullptr,
                             ZORApplicationServerBase::SupportedServer, nullptr, 0) {}

  unsigned suspendCollectingResourceData() override { return note("suspendResource"); }
  unsigned resumeCollectingResourceData() override { return note("resumeResource"); }
  ZORReturnCode suspendCollectingGCData() override { return note("suspendGC"); }
  ZORReturnCode resumeCollectingGCData() override { return note("resumeGC"); }
  ZORReturnCode suspendCollectingRequestData() override { return note("suspendRequest"); }
  ZORReturnCode processCollectRequest(int level, int percent) override {
    return note("collect " + std::to_string(level) + " " + std::to_string(percent));
  }
  int CollectingRequestData() const override { return collecting.load(); }

  std::vector<std::string> calls() const {
    std::lock_guard hold(mutex_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard hold(mutex_);
    calls_.clear();
  }

  // What every recorded operation answers.
  std::atomic<unsigned> answer{0};
  std::atomic<int> collecting{1};

 private:
  unsigned note(const std::string& call) {
    std::lock_guard hold(mutex_);
    calls_.push_back(call);
    return answer.load();
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class RecordingManager : public ZORSystemCommandManager {
 public:
  struct Queued {
    std::string directory;
    std::string command;
    std::string display;
    std::vector<std::string> words;
  };

  using ZORSystemCommandManager::QueueCommand;
  bool QueueCommand(const std::string& path, const std::string& executable, const std::string& arguments,
                    std::vector<std::string> words) override {
    std::lock_guard hold(mutex_);
    queued_.push_back({path, executable, arguments, std::move(words)});
    return true;
  }

  std::vector<Queued> queued() const {
    std::lock_guard hold(mutex_);
    return queued_;
  }
  void clear() {
    std::lock_guard hold(mutex_);
    queued_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Queued> queued_;
};

// The bytes of every hex dump among the records, each dump on a line of its
// own, so that a search sees what the dumps showed.
inline std::string decodeDumps(const std::vector<RAS1_Record>& records) {
  std::string bytes;
  for (const RAS1_Record& record : records) {
    const std::string& line = record.text;
    if (line.find(" bytes at ") != std::string::npos) {
      bytes += '\n';
      continue;
    }
    if (line.size() < 11 || line[8] != ' ' || line.find_first_not_of("0123456789ABCDEF") != 8) continue;
    for (std::size_t at = 9; at + 2 < line.size() + 1; at += 3) {
      if (line[at] != ' ') break;
      bytes += static_cast<char>(std::stoi(line.substr(at + 1, 2), nullptr, 16));
    }
  }
  return bytes;
}

}  // namespace zortest
