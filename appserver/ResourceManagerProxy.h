// The remote resource manager as servers see it: resource-data requests by
// mask, the client calls, and the process's one instance.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/AsynchronousCollectionRequest.h"
#include "runtime/AsynchronousTask.h"
#include "runtime/ReturnCode.h"

class ZORApplicationServerBase;
class ZORPingRequest;
class ZORSocketConnection;

class ZORResourceManagerProxy : public ZORAsynchronousTask {
 public:
  // "The RVD collector is currently not active".
  static constexpr unsigned kNotActive = 34;

  // One request for remote data of one server. The server is not owned.
  class EPMCollectionRequest : public EPMAsynchronousCollectionRequest {
   public:
    EPMCollectionRequest(std::uint64_t mask, ZORApplicationServerBase* server, const char* argument = nullptr);
    ~EPMCollectionRequest() override = default;

    std::uint64_t getRequestMask() const { return mask_; }
    const std::string& getServerName() const { return serverName_; }
    const std::string& getArgument() const { return argument_; }
    ZORApplicationServerBase* getAppServer() const { return server_; }
    int getDeleteAfterProcessing() const { return deleteAfterProcessing_; }
    void setDeleteAfterProcessing(int flag) { deleteAfterProcessing_ = flag; }

   private:
    std::uint64_t mask_;
    std::string serverName_;
    std::string argument_;
    int deleteAfterProcessing_ = 0;
    ZORApplicationServerBase* server_;
  };

  class EPMEJBCollectionRequest : public EPMCollectionRequest {
   public:
    static constexpr std::uint64_t Mask = 16;
    EPMEJBCollectionRequest(ZORApplicationServerBase* server, const char* name, const char* argument);
    const std::string& getName() const { return name_; }

   private:
    std::string name_;
  };

  class EPMApplicationCollectionRequest : public EPMCollectionRequest {
   public:
    static constexpr std::uint64_t Mask = 128;
    EPMApplicationCollectionRequest(ZORApplicationServerBase* server, const char* name, const char* argument);
    const std::string& getName() const { return name_; }

   private:
    std::string name_;
  };

  class EPMServletCollectionRequest : public EPMCollectionRequest {
   public:
    static constexpr std::uint64_t Mask = 256;
    EPMServletCollectionRequest(ZORApplicationServerBase* server, const char* name, const char* argument,
                                const char* name2, const char* name3);
    const std::string& getName() const { return name_; }
    const std::string& getName2() const { return name2_; }
    const std::string& getName3() const { return name3_; }

   private:
    std::string name_;
    std::string name2_;
    std::string name3_;
  };

  using Creator = ZORResourceManagerProxy* (*)();

  ZORResourceManagerProxy() = default;
  ~ZORResourceManagerProxy() override = default;

  // A new proxy from the installed creator, or null without one.
  static ZORResourceManagerProxy* getProxy();
  // Installed by the remote folder at start-up; returns the previous one.
  static Creator installCreator(Creator creator);

  void backgroundProcessing() override;

  // Hands the request on and returns when it is complete. Without a running
  // thread the request completes with 34 at once.
  virtual ZORReturnCode startProcessing(EPMCollectionRequest& request);
  virtual unsigned createRVDClient(ZORApplicationServerBase* server);
  virtual int isThisPingExpected(ZORPingRequest* ping);
  virtual int takeRemoteRVDSocket(ZORSocketConnection* connection, ZORPingRequest* ping);
  virtual unsigned suspendCollectingResourceData(ZORApplicationServerBase* server);
  virtual unsigned resumeCollectingResourceData(ZORApplicationServerBase* server);
};
