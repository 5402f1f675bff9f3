// The ping (request type 1): the first record a data collector or a remote
// performance-data client sends on a new connection, saying which server JVM
// calls, from where and at which build levels. The agent also sends an empty
// one to test an established connection.
#pragma once

#include <string>

#include "transport/KeyedRequest.h"

struct ZORPingRequestKeys {
  static constexpr ZORRequest::RequestType Type = ZORRequest::Ping;
  // Keys 3 and 22 are listed but hold nothing: they are never sent.
  static constexpr ZORRequestNumericKey Numeric[] = {
      {3, ZORRequestNumericKey::NoField},       {4, ZORRequestNumericKey::Whole},
      {22, ZORRequestNumericKey::NoField},      {24, ZORRequestNumericKey::Whole},
      {25, ZORRequestNumericKey::Whole},        {27, ZORRequestNumericKey::Signed32},
      {1340, ZORRequestNumericKey::Signed32},   {1341, ZORRequestNumericKey::Signed32},
  };
  static constexpr int Strings[] = {655, 657, 26, 29, 850, 31, 5, 38, 39, 41};
};

class ZORPingRequest : public ZORKeyedRequest<ZORPingRequestKeys> {
 public:
  static constexpr int ProcessIdKey = 4;
  static constexpr int ProfilerBuildLevelKey = 24;
  static constexpr int WorkloadBuildLevelKey = 25;
  static constexpr int SenderKindKey = 1340;
  static constexpr int ClientTokenKey = 1341;
  static constexpr int WorkingDirectoryKey = 31;
  static constexpr int AppServerNameKey = 5;
  static constexpr int ServerRootDirectoryKey = 38;
  static constexpr int PlatformKey = 39;
  static constexpr int LocaleNameKey = 41;
  // Sender kind of a remote performance-data client; anything else is a
  // data collector.
  static constexpr int RemoteClientSender = 2;

  explicit ZORPingRequest(int processId = 0);
  ZORPingRequest(const ZORPingRequest& other);
  ZORPingRequest& operator=(const ZORPingRequest& other);
  ~ZORPingRequest() override;
  ZORPingRequest* clone() const override;

  // Only the low 32 bits of the process id mean anything.
  long long getProcessId() const { return number(ProcessIdKey); }
  long long getProfilerBuildLevel() const { return number(ProfilerBuildLevelKey); }
  // 0 when the collector has no workload-analysis part.
  long long getWorkloadBuildLevel() const { return number(WorkloadBuildLevelKey); }
  // The low 32 bits as received, sign-extended: only they are compared.
  long long getClientToken() const { return number(ClientTokenKey); }
  int getSenderKind() const { return static_cast<int>(number(SenderKindKey)); }
  const std::string& getWorkingDirectory() const { return text(WorkingDirectoryKey); }
  const std::string& getAppServerName() const { return text(AppServerNameKey); }
  const std::string& getServerRootDirectory() const { return text(ServerRootDirectoryKey); }
  const std::string& getPlatform() const { return text(PlatformKey); }
  const std::string& getLocaleName() const { return text(LocaleNameKey); }
};
