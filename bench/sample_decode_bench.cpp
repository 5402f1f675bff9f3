// Decoding collector frames into the real sample classes: a servlet frame
// (type 9: time, duration, 7 numeric keys, 4 strings of 20 to 60 bytes) and an
// application-server frame (type 1: time, duration, 45 numeric keys, 2
// strings; 49 fields), each read by the transport's frame decoder into its
// class and deleted. Aim: at least 5 million fields per second per core; the
// items counter is fields, and the time per iteration is the time per sample.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "samples/AppServerSample.h"
#include "samples/ApplicationSample.h"
#include "samples/RegisterSampleTypes.h"
#include "transport/Buffer.h"
#include "transport/TransportableData.h"

namespace {

std::string frameOf(const ZORSample& sample) {
  ZORBuffer buffer;
  sample.stream(buffer);
  return buffer.bytes();
}

// Every numeric key of the class gets a value, every string key its text.
template <class T>
std::string filledFrame(const char* const* texts) {
  T sample;
  sample.setDuration(60);
  long long value = 1000;
  for (unsigned key : T::IntKeys) sample.saveNumericData(static_cast<int>(key), value += 37);
  int i = 0;
  for (int key : T::StringKeys) sample.saveStringData(key, texts[i++]);
  return frameOf(sample);
}

void decodeFrames(benchmark::State& state, const std::string& body, int fields) {
  registerSampleTypes();
  for (auto _ : state) {
    ZORBuffer buffer(body);
    std::unique_ptr<ZORTransportableData> record(ZORTransportableData::buildFromBuffer(buffer));
    benchmark::DoNotOptimize(record.get());
  }
  state.SetItemsProcessed(state.iterations() * fields);
}

void BM_DecodeServletFrame(benchmark::State& state) {
  static const char* const Texts[] = {"default_host.example.org", "shop-application-frontend",
                                      "com.example.shop.web.CartServlet",
                                      "/WEB-INF/jsp/cart/checkout/summary-with-totals-v2.jsp"};
  const std::string body = filledFrame<ZORServletSample>(Texts);
  decodeFrames(state, body, 2 + 7 + 4);
}
BENCHMARK(BM_DecodeServletFrame);

void BM_DecodeAppServerFrame(benchmark::State& state) {
  static const char* const Texts[] = {"server1.cell01.node07.example", "instance-primary-01"};
  const std::string body = filledFrame<ZORAppServerSample>(Texts);
  decodeFrames(state, body, 2 + 45 + 2);
}
BENCHMARK(BM_DecodeAppServerFrame);

}  // namespace
