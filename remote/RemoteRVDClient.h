// The agent's side of one performance-data client inside a remote client
// program. Its thread creates the client on the remote side (request 22),
// tests it (35), sets the delimiter (26) and lists its servers (23); then
// serves collection requests by mask (24, 33, 30), turning the type-81
// answers into ordinary samples for the requester.
//
// Its fields are written by its own thread, the program's thread (a lost
// connection, a time-out) and the manager (suspension, reuse): each is an
// atomic, and the name is built once under a mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "remote/RemoteResourceManager.h"
#include "runtime/ServiceTask.h"
#include "transport/Sample.h"

class ZORBatchBytesHold;
class ZORRequest;
class ZORResponse;
class ZORRVDSample;

class ZORRemoteResourceManager::RemoteRVDClient : public ZORServiceTask {
 public:
  static constexpr unsigned short ClassId = 0x7F8F;
  // Between the parts of a resource name and the lines of a sample text.
  static constexpr char Delim = '\n';

  // What a request mask asks for: the method's category, the type its
  // samples become and the part of the resource name the request gives.
  enum class NamePart { None, Text, NameAndText, Servlet };
  struct Dispatch {
    int category = 0;
    ZORSample::SampleType type = 0;
    NamePart part = NamePart::None;
  };

  explicit RemoteRVDClient(RemoteJVM* program);
  ~RemoteRVDClient() override;

  unsigned short isA() const override { return ClassId; }
  // Another client of the same program with the same id.
  bool isEqual(const ZORCollectable* other) const override;

  void backgroundProcessing() override;

  virtual ZORReturnCode pingApplicationServers(ZORApplicationServerBase* server);
  virtual ZORReturnCode collectAllRVDData(EPMCollectionRequest* request);
  virtual ZORReturnCode processSpecificRVDRequest(EPMCollectionRequest* request, int category, const char* name,
                                                  ZORSample::SampleType type);
  virtual ZORReturnCode processRVDSampleSet(EPMCollectionRequest* request, const SampleSet& samples,
                                            ZORSample::SampleType type);
  virtual ZORReturnCode processRVDSample(ZORRVDSample* sample, EPMCollectionRequest* request,
                                         ZORSample::SampleType type);
  virtual ZORReturnCode processEnumerateAppServersRequest(EPMCollectionRequest* request);
  virtual ZORReturnCode processRefreshNameCacheRequest(EPMCollectionRequest* request);

  ZORReturnCode createRemoteRVDClient();
  int isConnected();
  int testIfFullyInitialized();
  ZORReturnCode setDelimiter(char delimiter);
  void disconnected();
  ZORReturnCode sendAndGetResponse(ZORRequest* request, ZORResponse*& response, int timeout);
  // held, when given, takes over the answer's draw on the process's budget
  // of batch bytes: the caller keeps it until the samples are filed.
  ZORReturnCode sendRequestAndGetSamples(ZORRequest* request, ZORResponse*& response, SampleSet& samples,
                                         int timeout, ZORBatchBytesHold* held = nullptr);
  // Serves one collection request by its mask.
  ZORReturnCode serve(EPMCollectionRequest* request);
  static Dispatch dispatchFor(std::uint64_t mask);
  // The resource name of request 33: long name, delimiter, the request's part.
  static std::string resourceName(const std::string& longName, const EPMCollectionRequest& request, NamePart part);

  // Built on first use and frozen: the program's name, ':', the client id.
  const char* getName();
  int hasAppServer(const ZORApplicationServerBase* server);

  int getClientId() const { return clientId_.load(std::memory_order_acquire); }
  int isFullyInitialised() const { return fullyInitialised_.load(std::memory_order_acquire); }
  int getReconnectCount() const { return reconnectCount_.load(std::memory_order_acquire); }
  void markForReinitialisation() { reinitialise_.store(1, std::memory_order_release); }
  int isMarkedForReinitialisation() const { return reinitialise_.load(std::memory_order_acquire); }
  // A define reuses the client: its retry count starts again.
  void resetForReuse() { reconnectCount_.store(0, std::memory_order_release); }
  // A periodic round queues a request of a kind (enumerate, ping, refresh)
  // only while none of that kind is queued here or in service: true when
  // this caller may queue one; endPeriodic when that request is gone.
  bool beginPeriodic(std::uint64_t mask);
  void endPeriodic(std::uint64_t mask);
  void setSuspended(int suspended) { suspended_.store(suspended, std::memory_order_release); }
  int isSuspended() const { return suspended_.load(std::memory_order_acquire); }
  RemoteJVM* getProgram() const { return program_; }

 protected:
  // Completes with 171; deletes a request whose delete flag is set.
  void requestRefused(EPMAsynchronousCollectionRequest* request) override;

 private:
  // 140 or 151 when the client cannot serve now, else 0.
  ZORReturnCode checkReady();
  // Traces (or counts) samples of an answer refused at the process's
  // budget of batch bytes while they were made.
  void traceMadeAtBudget(const ZORBatchBytesHold& made);
  // An answer that ended without being turned: frees its samples, then
  // gives its bytes back as freed for good.
  static void letGoOfUnfiled(SampleSet& samples, ZORBatchBytesHold& held);
  ZORRemoteResourceManager* manager() const;

  std::atomic<int> clientId_{-1};
  RemoteJVM* program_;  // not owned
  std::atomic<int> fullyInitialised_{0};
  std::atomic<int> reinitialise_{0};
  std::atomic<int> reconnectCount_{0};
  std::atomic<int> creating_{0};
  std::mutex nameMutex_;
  std::string name_;  // under nameMutex_ until built, then frozen
  std::atomic<bool> nameBuilt_{false};
  std::atomic<int> suspended_{0};
  std::atomic<unsigned> periodic_{0};  // one bit per periodic kind outstanding
  // Samples built from the answer in hand and not yet handed to the
  // requester; only this client's thread touches them.
  static constexpr std::size_t kHandOverBatch = 256;
  std::vector<std::unique_ptr<ZORCollectable>> built_;
  bool batching_ = false;
};
