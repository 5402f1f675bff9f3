// A connection that connects out to a listening peer at construction. The
// agent itself never makes one; it serves tools and tests.
#pragma once

#include "transport/SocketConnection.h"

class ZORClientSocket : public ZORSocketConnection {
 public:
  // address: IPv4 address in network byte order (as inet_addr gives it);
  // 0 keeps 127.0.0.1. A failed connect leaves the open flag 0 and the
  // return code set.
  ZORClientSocket(unsigned short port, const char* name, unsigned long address);
  ~ZORClientSocket() override = default;

 private:
  bool finishInterruptedConnect();
};
