#include "tests/support/AllTablesScript.h"

#include <cstdint>
#include <string>
#include <utility>

namespace zortest {

const std::string kAllTablesLongPool = "jdbc/a-forty-byte-data-source-name-here0";

PingFields allTablesPing() {
  PingFields ping;
  ping.name = "server1";
  ping.platform = "hxs70.0.1";
  return ping;
}

Batch allTablesBatch(int k, long long startUnixSeconds) {
  // Collector times count seconds from 1900.
  const long long time = startUnixSeconds + 60LL * k + 2177452800LL;
  auto sample = [&](std::uint32_t type) {
    Bytes bytes;
    bytes.header(2, type).numeric(20, time).numeric(21, 60);
    return bytes;
  };
  // A running counter at batch k grows by step per batch.
  auto counter = [k](long long step) { return step * k; };
  Batch batch;
  auto add = [&](const Bytes& bytes) { batch.bodies.push_back(bytes.body()); };

  // Containers, beans, object pools, transactions (running counters).
  add(sample(2).text(6, "cont1").numeric(17, 0).numeric(59, 3).numeric(121, counter(10)));
  add(sample(5).text(6, "cont1").text(7, "beanA").numeric(200, 2).numeric(122, counter(6)));
  add(sample(4).text(6, "cont1").numeric(17, 0).numeric(122, counter(6)));
  add(sample(3).text(6, "cont1").numeric(17, 0).numeric(370, counter(6)));

  // Pools: one DB pool name too long for a short name, one short enough.
  add(sample(7).text(8, kAllTablesLongPool).numeric(17, 0).numeric(252, 50).numeric(242, counter(6)));
  add(sample(7).text(8, "jdbc/short").numeric(17, 0).numeric(252, 60).numeric(242, counter(12)));
  for (int i = 1; i <= 3; ++i)
    add(sample(69).text(1245, "cf" + std::to_string(i)).numeric(17, 0).numeric(1246, 10 * i));
  add(sample(73).text(1295, "WebContainer").numeric(17, 0).numeric(1296, 50).numeric(87, counter(3)));

  // Web tier: one application, one dynamic cache, three cache templates
  // whose misses grow at 6, 18 and 12 per batch (so sorting by misses puts
  // them in another order than they arrive), and the application's
  // sessions. Statistics travel only as keyword text, never in a collector
  // batch, so the session's 1275 below is not taken.
  add(sample(8).text(267, "vhost1").text(9, "shop").numeric(17, 0).numeric(265, 4).numeric(260, counter(3))
          .numeric(261, counter(12)).numeric(266, counter(6)).numeric(268, 2).numeric(269, 5));
  add(sample(67).text(6, "baseCache").numeric(1200, 1).numeric(1201, 2000).numeric(1202, 150)
          .numeric(1203, counter(6)));
  for (auto [name, misses] : {std::pair{"tA", 6}, std::pair{"tB", 18}, std::pair{"tC", 12}})
    add(sample(68).text(1205, name).numeric(17, 0).numeric(1200, 1).numeric(1212, misses)
            .numeric(1206, counter(6)).numeric(1213, counter(misses)));
  add(sample(72).text(9, "shop").numeric(17, 0).numeric(58, 2).numeric(1258, counter(6)).numeric(1259, counter(3))
          .numeric(1263, counter(12)).numeric(1269, counter(3)).numeric(1271, 4096).numeric(1274, 1024)
          .numeric(1275, 3723004));

  // Workload management (running counters, 60 s apart).
  add(sample(74).text(6, "wlmc").numeric(1280, 1).numeric(1289, counter(6)));
  add(sample(75).text(6, "wlms").numeric(1280, 1).numeric(1292, 7).numeric(1281, counter(12)));

  // Data-source and message-queue access: interval samples, the same
  // amounts every interval.
  add(sample(34).numeric(4, 4242).text(8, "jdbc/ds").numeric(783, 6).numeric(784, 12).numeric(786, 3)
          .numeric(787, 9).numeric(788, 2).numeric(789, 4));
  add(sample(35).numeric(4, 4242).text(800, "QM1").text(801, "Q.A").numeric(808, 1).numeric(802, 6)
          .numeric(805, 10).numeric(803, 3).numeric(806, 20).numeric(804, 1).numeric(807, 30).numeric(820, 2)
          .numeric(821, 40));

  // Request summaries of types 2, 4 and 5 and one activity: interval
  // samples too.
  for (auto [type, name] : {std::pair{2, "/a"}, std::pair{4, "/b"}, std::pair{5, "/c"}})
    add(sample(31).numeric(4, 4242).numeric(700, type).text(701, name).text(702, "d").numeric(705, 9)
            .numeric(703, 6).numeric(715, 60));
  add(sample(32).numeric(4, 4242).numeric(700, 2).text(701, "/a").text(702, "d").numeric(750, 4)
          .text(751, "select x from y").text(752, "").numeric(755, 8).numeric(753, 4).numeric(754, 8)
          .numeric(761, 16));
  // The server's own request summary; it joins the one the agent sums from
  // the request summaries above.
  add(sample(76).numeric(703, 6));

  // Garbage collection: interval samples.
  add(sample(14).numeric(4, 4242).numeric(352, 4));
  for (long long af : {3, 1, 2})
    add(sample(53).numeric(4, 4242).numeric(1061, af).numeric(1062, 512).numeric(1066, 100).numeric(1067, 400)
            .numeric(1068, 50).numeric(1069, 200).numeric(1071, 30).numeric(1073, -20));
  add(sample(54).numeric(4, 4242).numeric(1061, 1).numeric(1076, 1).numeric(1077, 1000).numeric(1071, 300)
          .numeric(1078, 4000).numeric(1088, 0));

  // Mail services; queue q's four counters grow by q, 2q, 3q and 4q.
  add(sample(77).numeric(1490, 2));
  add(sample(78).numeric(1490, 3));
  add(sample(79).numeric(1490, 4));
  Bytes queues = sample(80);
  queues.numeric(1490, 5);
  for (int q = 1; q <= 8; ++q)
    for (int j = 0; j < 4; ++j)
      queues.numeric(static_cast<std::uint32_t>(1450 + 4 * (q - 1) + j), counter(static_cast<long long>(q) * (j + 1)));
  add(queues);
  return batch;
}

}  // namespace zortest
