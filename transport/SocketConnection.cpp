#include "transport/SocketConnection.h"

#include "platform/Trace.h"
#include "runtime/ReturnCode.h"
#include "transport/Buffer.h"

static RAS1_Unit RAS1_unit{"ZORCSOCK"};

unsigned ZORSocketConnection::Send(const ZORBuffer& buffer) {
  if (RAS1_Flags(RAS1_unit) & RAS1_ERROR)
    RAS1_Printf(RAS1_unit, __LINE__, "No socket to send %zu bytes on", buffer.bytes().size());
  return ZORReturnCode::SocketNotConnected;
}
