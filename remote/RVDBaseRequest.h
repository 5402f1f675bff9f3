// The requests the agent sends to a remote client program (types 22-35)
// and request 42, which a server's data collector receives to start such a
// program. Send side only: the factory never rebuilds them from a buffer.
// Every record but 22 and 42 carries the remote client's id in key 1370;
// its own keys follow, and zero numbers and empty texts stay off the wire.
#pragma once

#include <array>
#include <string>

#include "transport/KeyedRequest.h"

namespace ZORRVDKey {
inline constexpr int Port = 3;
inline constexpr int ServerName = 5;
inline constexpr int Version = 830;
inline constexpr int Text1 = 1350;
inline constexpr int Number = 1352;
inline constexpr int Text7 = 1353;
inline constexpr int Text3 = 1354;
inline constexpr int Delimiter = 1355;
inline constexpr int MethodName = 1357;
inline constexpr int ParameterCount = 1358;
inline constexpr int ResourceName = 1359;
inline constexpr int ExceptionClass = 1360;
inline constexpr int Text5 = 1361;
inline constexpr int ClientId = 1370;
inline constexpr int Token = 1400;
}  // namespace ZORRVDKey

// Type and key lists of one record of the family. WithClientId puts 1370
// before the record's own numbers.
template <int TypeNumber, bool WithClientId, std::array OwnNumeric, std::array OwnStrings>
struct ZORRVDKeys {
  static constexpr ZORRequest::RequestType Type = static_cast<ZORRequest::RequestType>(TypeNumber);
  static constexpr auto Numeric = [] {
    std::array<ZORRequestNumericKey, OwnNumeric.size() + (WithClientId ? 1 : 0)> keys{};
    std::size_t at = 0;
    if (WithClientId) keys[at++] = {ZORRVDKey::ClientId, ZORRequestNumericKey::Signed32};
    for (int key : OwnNumeric) keys[at++] = {key, ZORRequestNumericKey::Signed32};
    return keys;
  }();
  static constexpr auto Strings = OwnStrings;
};

inline constexpr std::array<int, 0> ZORRVDNoKeys{};

template <int TypeNumber, std::array OwnNumeric = ZORRVDNoKeys, std::array OwnStrings = ZORRVDNoKeys>
using ZORRVDClientKeys = ZORRVDKeys<TypeNumber, true, OwnNumeric, OwnStrings>;

// The records that name a remote client: the id it was given in the answer
// to request 22 (0 leaves key 1370 off, -1 sends it as all ones).
template <class Keys>
class ZORRVDRequest : public ZORKeyedRequest<Keys> {
 public:
  explicit ZORRVDRequest(int clientId) { this->setNumber(ZORRVDKey::ClientId, clientId); }
  int getClientId() const { return static_cast<int>(this->number(ZORRVDKey::ClientId)); }
  ZORRVDRequest* clone() const override { return new ZORRVDRequest(*this); }
};

class ZORRVDBaseRequest : public ZORRVDRequest<ZORRVDClientKeys<0>> {
 public:
  using ZORRVDRequest::ZORRVDRequest;
  ZORRVDBaseRequest* clone() const override { return new ZORRVDBaseRequest(*this); }
};

// 22: asks the program to create a remote client. The agent fills only the
// version and the exception class; the other fields are for the peer.
class ZORCreateRVDClientRequest
    : public ZORKeyedRequest<ZORRVDKeys<22, false, std::array{ZORRVDKey::Number},
                                        std::array{ZORRVDKey::Text1, ZORRVDKey::Version, ZORRVDKey::Text7,
                                                   ZORRVDKey::Text5, ZORRVDKey::ExceptionClass, ZORRVDKey::Text3}>> {
 public:
  ZORCreateRVDClientRequest(const char* text1, const char* version, const char* text3, int number, const char* text5,
                            const char* exceptionClass, const char* text7);
  ZORCreateRVDClientRequest* clone() const override { return new ZORCreateRVDClientRequest(*this); }
  const std::string& getVersion() const { return text(ZORRVDKey::Version); }
  const std::string& getExceptionClass() const { return text(ZORRVDKey::ExceptionClass); }
};

// 23: the servers the client serves; answered by descriptions.
class ZORGetHXSInstances : public ZORRVDRequest<ZORRVDClientKeys<23>> {
 public:
  using ZORRVDRequest::ZORRVDRequest;
  ZORGetHXSInstances* clone() const override { return new ZORGetHXSInstances(*this); }
};

// The records that add a server name to the client id.
template <int TypeNumber>
class ZORRVDServerRequest
    : public ZORRVDRequest<ZORRVDClientKeys<TypeNumber, ZORRVDNoKeys, std::array{ZORRVDKey::ServerName}>> {
  using Base = ZORRVDRequest<ZORRVDClientKeys<TypeNumber, ZORRVDNoKeys, std::array{ZORRVDKey::ServerName}>>;

 public:
  ZORRVDServerRequest(int clientId, const char* serverName) : Base(clientId) {
    this->setText(ZORRVDKey::ServerName, serverName);
  }
  const std::string& getServerName() const { return this->text(ZORRVDKey::ServerName); }
  ZORRVDServerRequest* clone() const override { return new ZORRVDServerRequest(*this); }
};

// 24: everything about one server.
class ZORGetAllRVDDataRequest : public ZORRVDServerRequest<24> {
 public:
  using ZORRVDServerRequest::ZORRVDServerRequest;
  ZORGetAllRVDDataRequest* clone() const override { return new ZORGetAllRVDDataRequest(*this); }
};

class ZORGetRemoteReferences : public ZORRVDRequest<ZORRVDClientKeys<25>> {
 public:
  using ZORRVDRequest::ZORRVDRequest;
  ZORGetRemoteReferences* clone() const override { return new ZORGetRemoteReferences(*this); }
};

// 26: the character between name parts and text lines.
class ZORSetRVDDelimeter
    : public ZORRVDRequest<ZORRVDClientKeys<26, ZORRVDNoKeys, std::array{ZORRVDKey::Delimiter}>> {
 public:
  ZORSetRVDDelimeter(int clientId, char delimiter);
  ZORSetRVDDelimeter* clone() const override { return new ZORSetRVDDelimeter(*this); }
  const std::string& getDelimiter() const { return text(ZORRVDKey::Delimiter); }
};

class ZORGetLocalHostNameRequest : public ZORRVDRequest<ZORRVDClientKeys<27>> {
 public:
  using ZORRVDRequest::ZORRVDRequest;
  ZORGetLocalHostNameRequest* clone() const override { return new ZORGetLocalHostNameRequest(*this); }
};

class ZORRVDCleanupRequest : public ZORRVDRequest<ZORRVDClientKeys<28>> {
 public:
  using ZORRVDRequest::ZORRVDRequest;
  ZORRVDCleanupRequest* clone() const override { return new ZORRVDCleanupRequest(*this); }
};

class ZORPingHXSInstancesRequest : public ZORRVDServerRequest<29> {
 public:
  using ZORRVDServerRequest::ZORRVDServerRequest;
  ZORPingHXSInstancesRequest* clone() const override { return new ZORPingHXSInstancesRequest(*this); }
};

// 30: refresh the remote name cache of one server.
class ZORGetRVDNameSpacesRequest : public ZORRVDServerRequest<30> {
 public:
  using ZORRVDServerRequest::ZORRVDServerRequest;
  ZORGetRVDNameSpacesRequest* clone() const override { return new ZORGetRVDNameSpacesRequest(*this); }
};

class ZORGetAdminServerRequest : public ZORRVDRequest<ZORRVDClientKeys<32>> {
 public:
  using ZORRVDRequest::ZORRVDRequest;
  ZORGetAdminServerRequest* clone() const override { return new ZORGetAdminServerRequest(*this); }
};

// 33: one kind of resource through the named collection method.
class ZORGetRVDSamples
    : public ZORRVDRequest<ZORRVDClientKeys<33, std::array{ZORRVDKey::ParameterCount},
                                            std::array{ZORRVDKey::MethodName, ZORRVDKey::ResourceName}>> {
 public:
  ZORGetRVDSamples(int clientId, const char* methodName, int parameterCount, const char* resourceName);
  ZORGetRVDSamples* clone() const override { return new ZORGetRVDSamples(*this); }
  const std::string& getMethodName() const { return text(ZORRVDKey::MethodName); }
  int getParameterCount() const { return static_cast<int>(number(ZORRVDKey::ParameterCount)); }
  const std::string& getResourceName() const { return text(ZORRVDKey::ResourceName); }
};

// 35: is the remote client there and working.
class ZORTestRVDClientStatusRequest : public ZORRVDRequest<ZORRVDClientKeys<35>> {
 public:
  using ZORRVDRequest::ZORRVDRequest;
  ZORTestRVDClientStatusRequest* clone() const override { return new ZORTestRVDClientStatusRequest(*this); }
};

// 42: through a server's collector connection, asks its data collector to
// start a remote client program that connects back to port and proves
// itself with token.
class ZORInitiateRemoteRVDClientRequest
    : public ZORKeyedRequest<ZORRVDKeys<42, false, std::array{ZORRVDKey::Port, ZORRVDKey::Token}, ZORRVDNoKeys>> {
 public:
  ZORInitiateRemoteRVDClientRequest(int port, int token);
  ZORInitiateRemoteRVDClientRequest* clone() const override { return new ZORInitiateRemoteRVDClientRequest(*this); }
  int getPort() const { return static_cast<int>(number(ZORRVDKey::Port)); }
  int getToken() const { return static_cast<int>(number(ZORRVDKey::Token)); }
};
