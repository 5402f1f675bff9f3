/*
 * Connects a socket out to a peer while the connection is constructed. A connect that a signal
 * interrupts is finished by waiting until the socket is writable and then reading its pending
 * error. Failure is recorded on the connection with markFailed, not thrown.
 */
#include "transport/ClientSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/Trace.h"
#include "runtime/Utilities.h"

static RAS1_Unit RAS1_unit{"ZORCCLNS"};

bool ZORClientSocket::finishInterruptedConnect() {
  pollfd entry{getDescriptor(), POLLOUT, 0};
  int ready;
  do {
    // Waits with no timeout, and retries a poll that a signal interrupts in turn.
    ready = ::poll(&entry, 1, -1);
  } while (ready == -1 && errno == EINTR);
  if (ready == -1) return false;
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(getDescriptor(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return false;
  // Leaves the connect's own outcome in errno, as a direct connect failure would.
  errno = pending;
  return pending == 0;
}

ZORClientSocket::ZORClientSocket(unsigned short port, const char* name, unsigned long address)
    : ZORSocketConnection(port, name) {
  if (getDescriptor() == -1) return;
  sockaddr_in& socketAddress = this->socketAddress();
  // With 0 the address the base set up stays; otherwise the value is already in network byte order
  // and is stored as is.
  if (address != 0) {
    socketAddress.sin_addr.s_addr = static_cast<in_addr_t>(address);
    if (RAS1_Flags(RAS1_unit) & RAS1_DETAIL)
      RAS1_Dump(RAS1_unit, __LINE__, &socketAddress, sizeof socketAddress,
                "Connect SockAddr structure follows:");
  }
  if (::connect(getDescriptor(), reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) == 0)
    return;
  // An interrupted connect goes on in the background: its outcome is the
  // socket's pending error once it is writable.
  if (errno == EINTR && finishInterruptedConnect()) return;
  // Reached when connect failed with an error other than EINTR, or the interrupted connect ended
  // with a pending error.
  markFailed(determineError());
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__, "Bad return code %i from connect.  Name = %s", getReturnCode(),
                printable(getLocalName()).c_str());
}
