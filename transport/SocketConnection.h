// One connected stream socket that carries collector frames. Only the part
// the record layer sends through exists so far; the socket itself, receiving
// and the server socket are still to come.
#pragma once

#include "runtime/Collectable.h"

class ZORBuffer;

class ZORSocketConnection : public ZORCollectable {
 public:
  static constexpr unsigned short ClassId = 0x7FF4;

  ZORSocketConnection() = default;
  ~ZORSocketConnection() override = default;

  unsigned short isA() const override { return ClassId; }

  // Sends one frame body; 0 or a return code. Without a socket there is
  // nothing to send on, so the answer is "not connected".
  virtual unsigned Send(const ZORBuffer& buffer);
};
