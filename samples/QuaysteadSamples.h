// Samples of the Quaystead collaboration services inside an application
// server: mail (type 77), IMAP (78), POP (79) and the mail queues (80).
// Numeric keys only; each makes a key-less anchor, so all samples of one
// type from one server fall under one anchor.
#pragma once

#include <string_view>

#include "model/ServerResourceAnchors.h"
#include "samples/SampleFamily.h"

// Mail sample with 22 numeric keys and no string keys; SampleFamily checks both counts and the
// keyword rows against Columns at compile time.
class ZORQZMailSample : public SampleFamily<ZORQZMailSample> {
 public:
  static constexpr SampleType Type = 77;
  static constexpr std::string_view ClassName = "ZORQZMailSample";
  static constexpr const char* Unit = "zorcwmsa";

  // The list order fixes the value-entry positions (index + 1): 1490 gets position 1, 1410 gets 2
  // and 1430 gets 22.
  static constexpr unsigned QZMailSampleIntKeys[] = {1490, 1410, 1411, 1412, 1413, 1414, 1415, 1416,
                                                     1417, 1418, 1419, 1420, 1421, 1422, 1423, 1424,
                                                     1425, 1426, 1427, 1428, 1429, 1430};
  static constexpr int NumQZMailSampleIntKeys = 22;
  // With no held keys numHeld is 0, so no texts_ member is needed, heldText always returns null
  // and every string request goes to ZORSample.
  static constexpr zorsamples::NoHeldKeys StringKeys{};
  // One row per numeric key, each mapping keyword text to its key; the {nullptr, 0} row must come
  // last or wellFormedKeywordTable fails the build.
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"qzmsv_il", 1490},
      {"smtpserverconnections", 1410},
      {"lostsmtpserverconnections", 1411},
      {"droppedsmtpserverconnections", 1412},
      {"smtpserverduration", 1413},
      {"handledmessage", 1414},
      {"handlerdroppedmessage", 1415},
      {"messagehandlingduration", 1416},
      {"deliveredmessage", 1417},
      {"delivererdroppedmessage", 1418},
      {"messagedeliveryduration", 1419},
      {"messageduration", 1420},
      {"lastchancemessage", 1421},
      {"smtpclientconnection", 1422},
      {"lostsmtpclientconnection", 1423},
      {"smtpclientconversationduration", 1424},
      {"tracksmtpserverconnection", 1425},
      {"tracksmtpclientconnection", 1426},
      {"deliverythreads", 1427},
      {"dsnfailures", 1428},
      {"activeldapconnections", 1429},
      {"peakldapconnections", 1430},
      {nullptr, 0},
  };
  // 22 numeric keys, 0 string keys, and 22 keyword rows not counting the closing one (23 array
  // entries).
  static constexpr ZORSampleColumns Columns{22, 0, 22};
  static constexpr const auto& IntKeys = QZMailSampleIntKeys;

  ZORResourceAnchor* makeAnchor() const { return new ZORQZMailAnchor(); }
};

// The service kind of key 1440, set at construction: 0 IMAP, 1 POP. A
// received 1440 overwrites it.
inline constexpr int ZORQZServiceKindKey = 1440;

class ZORQZImapSample : public SampleFamily<ZORQZImapSample> {
 public:
  static constexpr SampleType Type = 78;
  static constexpr std::string_view ClassName = "ZORQZImapSample";
  static constexpr const char* Unit = "zorcwisa";

  // 1440 is a numeric key but has no keyword row, so keyword text never sets it; only the
  // constructor or a received key does.
  static constexpr unsigned QZImapSampleIntKeys[] = {1440, 1490, 1441, 1442, 1443, 1444, 1445, 1446};
  static constexpr int NumQZImapSampleIntKeys = 8;
  static constexpr zorsamples::NoHeldKeys StringKeys{};
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"qzimap_il", 1490},
      {"activeconnections", 1441},
      {"activesslconnections", 1442},
      {"peakconnections", 1443},
      {"authsuccess", 1444},
      {"authfailures", 1445},
      {"connectionduration", 1446},
      {nullptr, 0},
  };
  // Eight numeric keys but seven words: 1440 is the one key without a keyword row.
  static constexpr ZORSampleColumns Columns{8, 0, 7};
  static constexpr const auto& IntKeys = QZImapSampleIntKeys;

  // Runs after the base has been built with IntKeys, so the kind is stored among the class's own
  // keys.
  ZORQZImapSample() { saveNumericData(ZORQZServiceKindKey, 0); }

  ZORResourceAnchor* makeAnchor() const { return new ZORQZImapAnchor(); }
};

class ZORQZPopSample : public SampleFamily<ZORQZPopSample> {
 public:
  static constexpr SampleType Type = 79;
  static constexpr std::string_view ClassName = "ZORQZPopSample";
  static constexpr const char* Unit = "zorcwpsa";

  // The same keys as IMAP; the two classes differ in type, trace unit, the first keyword row and
  // the kind value.
  static constexpr unsigned QZPopSampleIntKeys[] = {1440, 1490, 1441, 1442, 1443, 1444, 1445, 1446};
  static constexpr int NumQZPopSampleIntKeys = 8;
  static constexpr zorsamples::NoHeldKeys StringKeys{};
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"qzpop_il", 1490},
      {"activeconnections", 1441},
      {"activesslconnections", 1442},
      {"peakconnections", 1443},
      {"authsuccess", 1444},
      {"authfailures", 1445},
      {"connectionduration", 1446},
      {nullptr, 0},
  };
  static constexpr ZORSampleColumns Columns{8, 0, 7};
  static constexpr const auto& IntKeys = QZPopSampleIntKeys;

  // Kind 1 marks POP, against the 0 set by the IMAP sample.
  ZORQZPopSample() { saveNumericData(ZORQZServiceKindKey, 1); }

  ZORResourceAnchor* makeAnchor() const { return new ZORQZPopAnchor(); }
};

class ZORQZQueueManagerSample : public SampleFamily<ZORQZQueueManagerSample> {
 public:
  static constexpr SampleType Type = 80;
  static constexpr std::string_view ClassName = "ZORQZQueueManagerSample";
  static constexpr const char* Unit = "zorcwqsa";

  // 1490, then 32 queue keys: 8 queues of 4 keys each, from 1450 up to 1481.
  static constexpr unsigned QZQueueManagerSampleIntKeys[] = {
      1490, 1450, 1451, 1452, 1453, 1454, 1455, 1456, 1457, 1458, 1459, 1460, 1461, 1462, 1463, 1464, 1465,
      1466, 1467, 1468, 1469, 1470, 1471, 1472, 1473, 1474, 1475, 1476, 1477, 1478, 1479, 1480, 1481};
  static constexpr int NumQZQueueManagerSampleIntKeys = 33;
  static constexpr zorsamples::NoHeldKeys StringKeys{};
  // "qzqm_il", then ready, unprocessed, retry and dead for each queue a to
  // h: queue q (0 for a) has keys 1450 + 4q to 1453 + 4q in that order.
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"qzqm_il", 1490},
      {"readya", 1450},
      {"unprocesseda", 1451},
      {"retrya", 1452},
      {"deada", 1453},
      {"readyb", 1454},
      {"unprocessedb", 1455},
      {"retryb", 1456},
      {"deadb", 1457},
      {"readyc", 1458},
      {"unprocessedc", 1459},
      {"retryc", 1460},
      {"deadc", 1461},
      {"readyd", 1462},
      {"unprocessedd", 1463},
      {"retryd", 1464},
      {"deadd", 1465},
      {"readye", 1466},
      {"unprocessede", 1467},
      {"retrye", 1468},
      {"deade", 1469},
      {"readyf", 1470},
      {"unprocessedf", 1471},
      {"retryf", 1472},
      {"deadf", 1473},
      {"readyg", 1474},
      {"unprocessedg", 1475},
      {"retryg", 1476},
      {"deadg", 1477},
      {"readyh", 1478},
      {"unprocessedh", 1479},
      {"retryh", 1480},
      {"deadh", 1481},
      {nullptr, 0},
  };
  // Every numeric key here has a keyword row, so the words count equals the key count.
  static constexpr ZORSampleColumns Columns{33, 0, 33};
  static constexpr const auto& IntKeys = QZQueueManagerSampleIntKeys;

  ZORResourceAnchor* makeAnchor() const { return new ZORQZQueueManagerAnchor(); }
};
