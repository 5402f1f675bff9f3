// One connection from a fake collector on 127.0.0.1 to a real server socket,
// with an agent environment and every sample type registered: the world a
// batch of collector frames needs.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "runtime/AgentEnvironment.h"
#include "runtime/Lock.h"
#include "runtime/ReturnCode.h"
#include "samples/RegisterSampleTypes.h"
#include "tests/support/TestCollector.h"
#include "transport/ServerSocket.h"
#include "transport/SocketConnection.h"

namespace samplestest {

constexpr const char* EndOfBatch998 = "00 00 00 08 00 02 00 02 00 00 03 E6";

class CollectorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORLock::init();
    env_ = std::make_unique<ZORAgentEnvironment>();
    ASSERT_TRUE(registerSampleTypes());
    server_ = std::make_unique<ZORServerSocket>("127.0.0.1", 0, "Server Socket", 10);
    ASSERT_EQ(server_->isOpen(), 1);
    collector_ = std::make_unique<zortest::TestCollector>(server_->localPort());
    ASSERT_TRUE(collector_->connected());
    ZORReturnCode rc;
    connection_ = server_->clientAccept(rc, 5);
    ASSERT_NE(connection_, nullptr);
  }
  void TearDown() override {
    collector_.reset();
    server_.reset();
    env_.reset();
  }

  std::unique_ptr<ZORAgentEnvironment> env_;
  std::unique_ptr<ZORServerSocket> server_;
  std::unique_ptr<zortest::TestCollector> collector_;
  ZORSocketConnection* connection_ = nullptr;
};

}  // namespace samplestest
