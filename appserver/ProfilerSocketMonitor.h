// The collector connection listener, as far as servers use it: the one
// instance, and disposing of a connection a server drops.
#pragma once

#include <atomic>

class ZORServerSocket;
class ZORSocketConnection;

class ZORProfilerSocketMonitor {
 public:
  // The live instance, or null.
  static std::atomic<ZORProfilerSocketMonitor*> pMonitor;

  // Becomes the instance.
  explicit ZORProfilerSocketMonitor(unsigned short port);
  virtual ~ZORProfilerSocketMonitor();
  ZORProfilerSocketMonitor(const ZORProfilerSocketMonitor&) = delete;
  ZORProfilerSocketMonitor& operator=(const ZORProfilerSocketMonitor&) = delete;

  // Hands the connection to the server socket, which closes and frees it.
  // Without a server socket nothing happens: its owner disposes of it.
  void deleteSocket(ZORSocketConnection* connection);

  unsigned short getPort() const { return port_; }
  // The server socket whose connections this monitor disposes of.
  void setServerSocket(ZORServerSocket* socket) { serverSocket_.store(socket, std::memory_order_release); }

 private:
  unsigned short port_;
  std::atomic<ZORServerSocket*> serverSocket_{nullptr};
};
