// One recovery frame as the agent records it, on the recovery stack of the
// thread that entered the guarded operation; and the raise through it.
#pragma once

#include <atomic>

#include "runtime/Collectable.h"
#include "runtime/Exception.h"

class ZORThreadRecoveryEnvironmentElement : public ZORCollectable {
 public:
  ZORThreadRecoveryEnvironmentElement();
  // unit and function are static strings, kept as given.
  ZORThreadRecoveryEnvironmentElement(const char* unit, const char* function);
  ZORThreadRecoveryEnvironmentElement(const ZORThreadRecoveryEnvironmentElement& other);
  ZORThreadRecoveryEnvironmentElement& operator=(const ZORThreadRecoveryEnvironmentElement& other);
  ~ZORThreadRecoveryEnvironmentElement() override = default;

  unsigned short isA() const override { return 0x7FFD; }
  // Identity: 1 only for the same object.
  int operator==(const ZORThreadRecoveryEnvironmentElement& other) const { return this == &other; }

  // Reuse for a new frame at the same depth: new names, default exception.
  void reset(const char* unit, const char* function);
  // The same without a trace record, for the guarded operations' fast path.
  void resetQuietly(const char* unit, const char* function) {
    exception_ = ZORReturnCode(0);
    unit_.store(unit, std::memory_order_relaxed);
    function_.store(function, std::memory_order_relaxed);
  }

  void setException(const ZORException& exception);
  ZORException& getException() { return exception_; }
  const ZORException& getException() const { return exception_; }

  // Records the exception and ends the innermost guarded operation of the
  // calling thread. Callers raise through ZORRaise, which finds the element.
  [[noreturn]] void throwException(const ZORException& exception);

  // Other threads' dumps read the names while the owner reuses the element.
  const char* getUnit() const { return unit_.load(std::memory_order_relaxed); }
  const char* getFunction() const { return function_.load(std::memory_order_relaxed); }

 private:
  friend class ZORGuardedOperation;
  // What throwException throws; only the guarded operation catches it.
  struct Raise {};

  ZORException exception_;
  std::atomic<const char*> unit_{nullptr};
  std::atomic<const char*> function_{nullptr};
};

// The raise: through the calling thread's current recovery element, when
// there is an environment and an element; otherwise it returns and the raiser
// carries on with its own failure result.
void ZORRaise(const ZORException& exception);
