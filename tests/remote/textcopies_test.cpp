// A remote program's texts are read where they lie: a description or a
// sample text of a frame's length, already charged as the answer's sample,
// costs the agent what it keeps from it, not copies of it made on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "remote/RVDSample.h"
#include "remote/RemoteResourceManager.h"
#include "tests/remote/RemoteFixture.h"
#include "tests/support/CaseNames.h"
#include "tests/transport/HeapPeak.h"
#include "transport/Sample.h"

namespace {

constexpr std::size_t kLong = 4u << 20;
// What the agent's own small blocks (a trace line, a refused name's note)
// may add.
constexpr long long kSlack = 64 << 10;

using Samples = ZORRemoteResourceManager::SampleSet;

struct RemoteText {
  const char* name;
  // The program's sample text.
  std::string (*text)();
  // Handles the answer's samples; returns what the agent keeps of them
  // afterwards, charged as it keeps it.
  std::size_t (*handle)(ZORRemoteResourceManager& manager, const Samples& samples);
};

std::size_t describe(ZORRemoteResourceManager& manager, const Samples& samples) {
  // No server: the description is read and nothing of it is kept.
  const unsigned rc = manager.handleAppServerSamples(samples, nullptr, nullptr);
  EXPECT_EQ(rc, static_cast<unsigned>(ZORReturnCode::AppServerNotFound));
  return 0;
}

// As a request for servlets makes its sample of the program's text.
std::size_t buildServlet(ZORRemoteResourceManager&, const Samples& samples) {
  const auto& text = static_cast<const ZORRVDSample&>(*samples.front()).getText();
  const std::unique_ptr<ZORSample> built(ZORSample::buildFromSampleString(9, text.c_str()));
  EXPECT_NE(built, nullptr);
  if (!built) return 0;
  EXPECT_EQ(built->getNumericData(272), 12);
  return built->heldBytes();
}

const RemoteText kTexts[] = {
    {"a description with a file name past its bound",
     [] { return "instanceName=server1\nprocessId=7\nstdoutFileName=/" + std::string(kLong, 'o') + "\n"; }, describe},
    {"a description with an unknown keyword of a frame's length",
     [] { return "instanceName=server1\n" + std::string(kLong, 'k') + "=v\n"; }, describe},
    {"a servlet text whose number is a frame long",
     [] { return "appl_name=app\nsvlt_name=sv\nis_jsp=12" + std::string(kLong, ' ') + "\n"; }, buildServlet},
    {"a servlet text whose number runs into a long tail",
     [] { return "appl_name=app\nsvlt_name=sv\nis_jsp=12.5/" + std::string(kLong, '7') + "\n"; },
     buildServlet},
};

class RemoteTextCopies : public remotetest::ProgramWorld, public ::testing::WithParamInterface<RemoteText> {};

TEST_P(RemoteTextCopies, CostNoMoreThanWhatIsKept) {
  if (!zortest::HeapPeak::available()) GTEST_SKIP() << "no allocation hooks in this build";
  const RemoteText& c = GetParam();
  // The answer's sample, decoded and charged before its text is handled.
  Samples samples;
  auto sample = std::make_unique<ZORRVDSample>();
  sample->saveStringData(1371, c.text().c_str());
  const std::size_t length = sample->getText().size();
  samples.push_back(std::move(sample));
  zortest::HeapPeak::watch();
  const std::size_t kept = c.handle(*manager_, samples);
  zortest::HeapPeak::stopWatching();
  const long long peak = zortest::HeapPeak::peak();
  EXPECT_LE(peak, static_cast<long long>(kept) + kSlack) << "a text of " << length << " bytes";
  std::printf("%s: peak %lld bytes, %zu kept\n", c.name, peak, kept);
}

INSTANTIATE_TEST_SUITE_P(Texts, RemoteTextCopies, ::testing::ValuesIn(kTexts), zortest::caseNameOf<RemoteText>);

}  // namespace
