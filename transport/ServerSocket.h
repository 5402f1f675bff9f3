// The agent's listening socket on the collector session port. It accepts
// collectors and owns every accepted connection until deleteSocket or its
// own end.
#pragma once

#include <memory>
#include <vector>

#include "runtime/Lock.h"
#include "transport/SocketConnection.h"

class ZORServerSocket : public ZORSocketConnection {
 public:
  // address: IPv4 dotted text of the interface to listen on; null or empty
  // listens on every interface. Text that is not an IPv4 address fails like
  // bind: open flag 0, return code 15, message 79. reuseAddress sets
  // SO_REUSEADDR before the bind, so connections of a previous process in
  // TIME_WAIT do not keep a restarted agent off its port.
  ZORServerSocket(const char* address, unsigned short port, const char* name, int backlog,
                  bool reuseAddress = false);
  // Destroys every accepted connection, then closes the listening socket.
  ~ZORServerSocket() override;

  // The next collector, owned by this server socket; null with rc set when
  // none came within the time-out (30) or accept failed. A time-out of 0
  // waits in accept without limit.
  ZORSocketConnection* clientAccept(ZORReturnCode& rc, long timeoutSeconds);
  // Destroys the connection if it is one of this server socket's; false,
  // and nothing destroyed, for any other.
  bool deleteSocket(ZORSocketConnection* connection);
  // Takes the connection off the list and hands it out, open and not
  // destroyed; null when it is not one of this server socket's.
  std::unique_ptr<ZORSocketConnection> releaseSocket(ZORSocketConnection* connection);

  // The port the socket is bound to (the kernel's choice for port 0); 0
  // when it is not bound.
  unsigned short localPort() const;
  // The number of accepted connections held.
  std::size_t connectionCount();

 private:
  // Guards the list. Taken alone: no other lock is taken while it is held,
  // and a connection's own use never takes it.
  ZORLock allSocketsLock_{"AllSocketsLock"};
  std::vector<std::unique_ptr<ZORSocketConnection>> connections_;
};
