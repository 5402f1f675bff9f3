/*
 * Adds listening to the socket connection base and keeps each accepted connection in a vector of
 * unique_ptrs guarded by allSocketsLock_. The constructor uses the descriptor and address that the
 * base prepared, sets the listen address in place, then binds and listens, recording any failure
 * on the object. clientAccept hands out a raw pointer that stays valid until deleteSocket,
 * releaseSocket or the destructor takes it off the list.
 */
#include "transport/ServerSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>

#include "platform/Trace.h"
#include "runtime/Utilities.h"

static RAS1_Unit RAS1_unit{"ZORCSRVS"};

ZORServerSocket::ZORServerSocket(const char* address, unsigned short port, const char* name, int backlog,
                                 bool reuseAddress)
    : ZORSocketConnection(port, name) {
  // The base could not create a socket and has already set its return code.
  if (getDescriptor() == -1) return;
  if (reuseAddress) {
    const int on = 1;
    // A failed setsockopt is only traced; bind is still attempted.
    if (::setsockopt(getDescriptor(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 &&
        (RAS1_Flags(RAS1_unit) & RAS1_ERROR))
      RAS1_Printf(RAS1_unit, __LINE__, "SO_REUSEADDR not set, errno %d", errno);
  }
  // A reference to the base's stored address, edited in place; family and port are already set.
  sockaddr_in& socketAddress = this->socketAddress();
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Dump(RAS1_unit, __LINE__, &socketAddress, sizeof socketAddress, "SockAddr structure follows:");

  bool bound = true;
  // An empty string is treated the same as null.
  if (address && *address) {
    // inet_pton takes only the dotted quad: no "0x7f.1" forms, no host names.
    if (inet_pton(AF_INET, address, &socketAddress.sin_addr) != 1) {
      if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
        RAS1_Printf(RAS1_unit, __LINE__, "Listen address \"%s\" is not an IPv4 address",
                    printable(address).c_str());
      // Sets errno so that determineError below records this failure instead of a stale errno.
      errno = EINVAL;
      bound = false;
    }
  } else {
    socketAddress.sin_addr.s_addr = htonl(INADDR_ANY);
  }
  // listen runs only if bind succeeded.
  if (bound)
    bound = ::bind(getDescriptor(), reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) == 0 &&
            ::listen(getDescriptor(), backlog) == 0;
  if (!bound) {
    markFailed(determineError());
    logSocketError("ZORServerSocket::ZORServerSocket", __LINE__, "bind or listen", getReturnCode());
  }
}

ZORServerSocket::~ZORServerSocket() {
  // Each connection is destroyed while the lock is held; the base destructor closes the listening
  // descriptor afterwards.
  ZORLockGuard hold(allSocketsLock_, ZORLock::Exclusive);
  connections_.clear();
}

// When port 0 was requested, getsockname reports the port the kernel chose, which getPort does
// not.
unsigned short ZORServerSocket::localPort() const {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (getDescriptor() == -1 || ::getsockname(getDescriptor(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return 0;
  return ntohs(bound.sin_port);
}

ZORSocketConnection* ZORServerSocket::clientAccept(ZORReturnCode& rc, long timeoutSeconds) {
  rc = 0;
  int descriptor = getDescriptor();
  // A time-out of 0 skips the wait and blocks in accept.
  if (timeoutSeconds != 0) {
    rc = waitForSocketOrTimeout(timeoutSeconds, descriptor);
    if (rc != 0) return nullptr;
  }

  int accepted;
  do {
    // Retried after a signal; SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
    accepted = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
  } while (accepted == -1 && errno == EINTR);
  if (accepted == -1) {
    rc = determineError();
    if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
      RAS1_Printf(RAS1_unit, __LINE__, "Bad return code %i from accept", static_cast<unsigned>(rc));
    return nullptr;
  }
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "New socket %X created by accept", static_cast<unsigned>(accepted));

  // Built with the listener's port and no name, so its name is the unknown-name default.
  auto connection = std::unique_ptr<ZORSocketConnection>(new ZORSocketConnection(accepted, getPort(), nullptr));
  ZORSocketConnection* result = connection.get();
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "ZORServerSocket::clientAccept inserting socket %" PRIXPTR "  Name = %s",
                reinterpret_cast<std::uintptr_t>(result), printable(result->getLocalName()).c_str());
  // The lock covers only the insertion; the tracing above runs outside it.
  ZORLockGuard hold(allSocketsLock_, ZORLock::Exclusive);
  connections_.push_back(std::move(connection));
  return result;
}

// Linear search by pointer; the caller becomes the owner.
std::unique_ptr<ZORSocketConnection> ZORServerSocket::releaseSocket(ZORSocketConnection* connection) {
  std::unique_ptr<ZORSocketConnection> found;
  ZORLockGuard hold(allSocketsLock_, ZORLock::Exclusive);
  auto at = std::find_if(connections_.begin(), connections_.end(),
                         [connection](const auto& held) { return held.get() == connection; });
  if (at != connections_.end()) {
    found = std::move(*at);
    connections_.erase(at);
  }
  return found;
}

bool ZORServerSocket::deleteSocket(ZORSocketConnection* connection) {
  if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
    RAS1_Printf(RAS1_unit, __LINE__, "ZORServerSocket::deleteSocket deleting socket %" PRIXPTR,
                reinterpret_cast<std::uintptr_t>(connection));
  // Declared outside the locked block, so the connection is destroyed on return, after the lock is
  // released.
  std::unique_ptr<ZORSocketConnection> found;
  {
    ZORLockGuard hold(allSocketsLock_, ZORLock::Exclusive);
    auto at = std::find_if(connections_.begin(), connections_.end(),
                           [connection](const auto& held) { return held.get() == connection; });
    if (at != connections_.end()) {
      found = std::move(*at);
      connections_.erase(at);
    }
  }
  if (!found) {
    // Destroying a connection it does not own would free someone else's object.
    if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
      RAS1_Printf(RAS1_unit, __LINE__, "Socket %" PRIXPTR " is not one of %s; not deleted",
                  reinterpret_cast<std::uintptr_t>(connection),
                  printable(getLocalName()).c_str());
    return false;
  }
  return true;
}

std::size_t ZORServerSocket::connectionCount() {
  // A shared hold lets counts run together; the size can change as soon as the lock is released.
  ZORLockGuard hold(allSocketsLock_, ZORLock::Shared);
  return connections_.size();
}
