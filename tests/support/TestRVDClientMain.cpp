// zor_test_rvd_client: a scripted remote client program against a running
// agent, as a data collector starts it on request 42.
//
//   ZOR_RVD_TOKEN=T zor_test_rvd_client --port N [--pid N] [--kind N]
//       [--client-id N] [--description TEXT]... [--sample METHOD TEXT]...
//       [--all TYPE TEXT]... [--dribble TYPE]...
//
// Connects to the agent's collector port on 127.0.0.1 and pings with the
// token from the environment (never an argument: any local user can read
// those). Then answers the agent: request 22 with the client id (7 by
// default), 23 with one remote sample per description, 24 with the --all
// samples (TYPE in key 1372), 33 with the --sample texts of its method name,
// anything else with success. A request of a --dribble TYPE is answered with
// the length of a 16-MiB frame and then a byte every 200 ms, for ever. In TEXT, "\n" stands for a line break. Prints
// "ping status=S" and then one line per frame received:
// "type=T correlator=C client=I method=M parms=P resource=R" (line breaks
// in R shown as "\n"). Ends when the agent closes the connection, or on
// SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeRVDClient.h"
#include "tests/support/RVDClientLauncher.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  zortest::RVDScript script;
  zortest::RVDPing ping;
  int port = 0;
  std::vector<std::uint32_t> dribbled;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&](int k) -> const char* { return i + k < argc ? argv[i + k] : nullptr; };
    const bool pair = option == "--sample" || option == "--all";
    if (!value(1) || (pair && !value(2))) {
      std::fprintf(stderr, "%s needs a value\n", option.c_str());
      return 2;
    }
    if (option == "--port")
      port = std::atoi(value(1));
    else if (option == "--pid")
      ping.pid = std::atoll(value(1));
    else if (option == "--kind")
      ping.senderKind = std::atoll(value(1));
    else if (option == "--client-id")
      script.clientId = std::atoll(value(1));
    else if (option == "--description")
      script.descriptions.push_back({unescape(value(1)), 81, ""});
    else if (option == "--sample")
      script.byMethod[value(1)].push_back({unescape(value(2)), std::nullopt, ""});
    else if (option == "--all")
      script.allData.push_back({unescape(value(2)), std::atoll(value(1)), ""});
    else if (option == "--dribble")
      dribbled.push_back(static_cast<std::uint32_t>(std::atoll(value(1))));
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
    i += pair ? 2 : 1;
  }
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "usage: %s=T %s --port N [--description TEXT]... [--sample METHOD TEXT]...\n",
                 zortest::kRVDTokenVariable, argv[0]);
    return 2;
  }
  if (const char* token = std::getenv(zortest::kRVDTokenVariable)) ping.token = std::atoll(token);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);

  zortest::FakeRVDClient client(script);
  for (std::uint32_t type : dribbled) {
    zortest::RVDFault dribble;
    dribble.kind = zortest::RVDMisbehaviour::Dribble;
    dribble.delayMs = 200;
    dribble.dribbleLength = 16u << 20;
    client.setFault(type, dribble);
  }
  if (!client.connect(static_cast<unsigned short>(port))) {
    std::fprintf(stderr, "cannot connect to port %d\n", port);
    return 1;
  }
  client.onFrame([](const zortest::RVDFrame& frame) {
    const auto& f = frame.fields;
    if (!f) {
      std::printf("undecodable frame of %zu bytes\n", frame.body.size());
      std::fflush(stdout);
      return;
    }
    std::printf("type=%u correlator=%u client=%lld method=%s parms=%lld resource=%s\n", frame.type(),
                frame.correlator(), static_cast<long long>(f->number(1370).value_or(0)),
                f->text(1357).value_or("").c_str(), static_cast<long long>(f->number(1358).value_or(0)),
                escape(f->text(1359).value_or("")).c_str());
    std::fflush(stdout);
  });
  if (!client.sendPing(ping)) return 1;
  const auto answer = client.readAnswer(30000);
  std::printf("ping status=%lld\n", answer ? static_cast<long long>(answer->number(14).value_or(0)) : -1LL);
  std::fflush(stdout);
  if (!answer) return 1;
  client.start();
  while (!stopRequested && !client.connectionEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client.stop();
  return 0;
}
