// The collector frames of the protocol's worked examples, as hex text with
// the length first, and a reader that turns them into body bytes without any
// of the agent's own encoding. "CC CC CC CC" stands for the agent's
// correlator id, filled in by the caller.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace zortest::frames {

inline constexpr const char* StopCollection7 =
    "00 00 00 18 00 02 00 01 00 00 00 04 00 00 00 01 00 00 00 0D 00 00 00 00 00 00 00 07";

// Correlator 1, pid 4242, build levels 6005164, 31 "/w", 5 "srv1", 38 "/opt/s",
// 39 "hxs6", 41 "en_US".
inline constexpr const char* CollectorPing =
    "00 00 00 99 00 02 00 01 00 00 00 01 00 00 00 01 00 00 00 0D 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 04 "
    "00 00 00 00 00 00 10 92 00 00 00 01 00 00 00 18 00 00 00 00 00 5B A1 AC 00 00 00 01 00 00 00 19 00 00 00 00 "
    "00 5B A1 AC 00 00 00 02 00 00 00 1F 00 00 00 02 2F 77 00 00 00 02 00 00 00 05 00 00 00 04 73 72 76 31 00 00 "
    "00 02 00 00 00 26 00 00 00 06 2F 6F 70 74 2F 73 00 00 00 02 00 00 00 27 00 00 00 04 68 78 73 36 00 00 00 02 "
    "00 00 00 29 00 00 00 05 65 6E 5F 55 53";

inline constexpr const char* AgentEmptyPing =
    "00 00 00 18 00 02 00 01 00 00 00 01 00 00 00 01 00 00 00 0D 00 00 00 00 CC CC CC CC";

// ZORCollectWorkload("A", "", 1, 2, 0, 0).
inline constexpr const char* CollectWorkloadA12 =
    "00 00 00 45 00 02 00 01 00 00 00 08 00 00 00 01 00 00 00 0D 00 00 00 00 CC CC CC CC 00 00 00 01 00 00 02 93 "
    "00 00 00 00 00 00 03 00 00 00 00 01 00 00 02 A7 00 00 00 00 00 00 00 02 00 00 00 02 00 00 02 8A 00 00 00 01 "
    "41";

inline constexpr const char* SuccessResponse =
    "00 00 00 28 00 02 00 01 00 00 00 05 00 00 00 01 00 00 00 0D 00 00 00 00 CC CC CC CC 00 00 00 01 00 00 00 0E "
    "00 00 00 00 00 00 00 02";

inline constexpr const char* Poll21C0000 =
    "00 00 00 28 00 02 00 01 00 00 00 02 00 00 00 01 00 00 00 0D 00 00 00 00 CC CC CC CC 00 00 00 01 00 00 00 01 "
    "00 00 00 00 02 1C 00 00";

// Duration 60, 833 = 1, 870 "PATH", 871 "/usr/bin".
inline constexpr const char* KeyValue55 =
    "00 00 00 5C 00 02 00 02 00 00 00 37 00 00 00 01 00 00 00 14 00 00 00 00 E7 5B 4B 80 00 00 00 01 00 00 00 15 "
    "00 00 00 00 00 00 00 3C 00 00 00 01 00 00 03 41 00 00 00 00 00 00 00 01 00 00 00 02 00 00 03 66 00 00 00 04 "
    "50 41 54 48 00 00 00 02 00 00 03 67 00 00 00 08 2F 75 73 72 2F 62 69 6E";

// "#1" = "/opt/s/logs", pid 4242, no key 21.
inline constexpr const char* Abbreviation59 =
    "00 00 00 4D 00 02 00 02 00 00 00 3B 00 00 00 01 00 00 00 14 00 00 00 00 E7 5B 4B 80 00 00 00 01 00 00 00 04 "
    "00 00 00 00 00 00 10 92 00 00 00 02 00 00 03 FC 00 00 00 0B 2F 6F 70 74 2F 73 2F 6C 6F 67 73 00 00 00 02 00 "
    "00 03 FD 00 00 00 02 23 31";

inline constexpr const char* UndefinedRequest6 =
    "00 00 00 18 00 02 00 01 00 00 00 06 00 00 00 01 00 00 00 0D 00 00 00 00 00 00 00 01";

// A remote client program's ping: correlator 9, pid 4711, sender kind 2,
// token 0x09ABCDEF; the agent's acceptance, and its refusal.
inline constexpr const char* RVDPing4711 =
    "00 00 00 48 00 02 00 01 00 00 00 01 00 00 00 01 00 00 00 0D 00 00 00 00 00 00 00 09 00 00 00 01 00 00 00 04 "
    "00 00 00 00 00 00 12 67 00 00 00 01 00 00 05 3C 00 00 00 00 00 00 00 02 00 00 00 01 00 00 05 3D 00 00 00 00 "
    "09 AB CD EF";
inline constexpr const char* RVDPingAccepted =
    "00 00 00 28 00 02 00 01 00 00 00 05 00 00 00 01 00 00 00 0D 00 00 00 00 00 00 00 09 00 00 00 01 00 00 00 0E "
    "00 00 00 00 00 00 00 02";
inline constexpr const char* RVDPingRefused =
    "00 00 00 28 00 02 00 01 00 00 00 05 00 00 00 01 00 00 00 0D 00 00 00 00 00 00 00 09 00 00 00 01 00 00 00 0E "
    "00 00 00 00 00 00 00 01";

// Request 26 (delimiter newline) and request 33 (the EJB modA/beanB of
// server1) for client id 7.
inline constexpr const char* SetDelimiter7 =
    "00 00 00 35 00 02 00 01 00 00 00 1A 00 00 00 01 00 00 00 0D 00 00 00 00 CC CC CC CC 00 00 00 01 00 00 05 5A "
    "00 00 00 00 00 00 00 07 00 00 00 02 00 00 05 4B 00 00 00 01 0A";
inline constexpr const char* GetEJBSample7 =
    "00 00 00 6E 00 02 00 01 00 00 00 21 00 00 00 01 00 00 00 0D 00 00 00 00 CC CC CC CC 00 00 00 01 00 00 05 5A "
    "00 00 00 00 00 00 00 07 00 00 00 01 00 00 05 4E 00 00 00 00 00 00 00 03 00 00 00 02 00 00 05 4D 00 00 00 0C "
    "67 65 74 45 4A 42 53 61 6D 70 6C 65 00 00 00 02 00 00 05 4F 00 00 00 12 73 65 72 76 65 72 31 0A 6D 6F 64 41 "
    "0A 62 65 61 6E 42";

// Bytes of hex text ("00 02 ..."); "CC CC CC CC" becomes the correlator id.
inline std::string hexBytes(const std::string& text, std::uint32_t correlator = 0) {
  std::string hex = text;
  char id[12];
  std::snprintf(id, sizeof id, "%02X %02X %02X %02X", correlator >> 24, (correlator >> 16) & 0xFF,
                (correlator >> 8) & 0xFF, correlator & 0xFF);
  for (std::size_t at; (at = hex.find("CC CC CC CC")) != std::string::npos;) hex.replace(at, 11, id);
  std::string out;
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The body of a frame given with its length; throws when the length is wrong.
inline std::string frameBody(const char* frame, std::uint32_t correlator = 0) {
  const std::string bytes = hexBytes(frame, correlator);
  if (bytes.size() < 4) throw std::invalid_argument("frame without a length");
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::uint32_t length = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  if (length != bytes.size() - 4) throw std::invalid_argument("frame length does not match its body");
  return bytes.substr(4);
}

}  // namespace zortest::frames
