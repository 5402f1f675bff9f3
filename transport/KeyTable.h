// The key table: for every numeric key id 0..1490, the kind of value it holds,
// the implied decimal places of its computed value and, for a percentage, the
// key of its denominator.
//
// The data is written as the grouped listing it is maintained from (one group
// per kind, scale and base key, ids as ranges) and expanded at compile time, so
// the table is complete before any thread can look at it and never changes.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

struct ZORKeyTableEntry {
  int kind;     // 0 plain, 1 string, 2-3 counter, 4 percentage, 5-6 statistic, 7 max, 8 min
  int scale;    // implied decimal places of the computed value (0..3)
  int baseKey;  // kind 4: the key whose value is the denominator
};

inline constexpr int ZORNumKeyIds = 1491;

namespace zor_keytable {

struct Group {
  int kind;
  int scale;
  int baseKey;
  std::string_view ids;  // "a-b, c, ..." ranges inclusive
};

// Ids missing from every group (1316-1318, 1370 among them) are plain values
// with no scale. Keys 373 and 374 are counters here although they once were
// listed as statistics.
inline constexpr Group Groups[] = {
    {0, 0, 0,
     "1-4, 12-17, 22, 50-58, 60-64, 77, 84-86, 200, 252, 265, 268, 269, 272, 309, 340, "
     "353-355, 357, 360, 400-408, 420-435, 448-465, 470, 502, 504, 506, 514, 515, 530, "
     "532-537, 600-602, 619-621, 700, 750, 763, 770, 775, 808, 812, 813, 833, 836, 902-906, "
     "920-926, 946, 967, 980, 982-984, 988, 990-994, 997, 1061-1063, 1065-1069, 1071, "
     "1073-1088, 1105, 1106, 1111, 1112, 1120, 1123, 1173, 1174, 1200-1202, 1212, "
     "1230-1232, 1246, 1250, 1280, 1292, 1296, 1372, 1440, 1490"},
    {0, 2, 0, "1222"},
    {0, 3, 0, "59, 78, 92, 264, 841, 1070, 1072, 1271-1274"},

    {1, 0, 0,
     "5-11, 18, 19, 267, 270, 271, 301-303, 320, 330, 361, 436-447, 466-469, 634, 635, 701, "
     "702, 751, 752, 771, 772, 774, 777, 781, 782, 800, 801, 810, 811, 814, 830-832, 837, "
     "838, 850-859, 870, 871, 880-889, 901, 907-910, 940-945, 948, 961-966, 968, 981, "
     "985-987, 989, 995, 996, 1064, 1121, 1122, 1170-1172, 1205, 1245, 1254, 1295"},

    {2, 0, 0, "372, 384, 386, 388"},
    {2, 3, 0,
     "65-67, 72, 73, 79, 80, 87, 88, 121-127, 129-131, 152, 153, 156-164, 168-179, 201-208, "
     "220, 240-243, 250, 251, 260, 261, 266, 370, 371, 373, 374, 382, 383, 385, 387, 1203, "
     "1206-1211, 1213-1217, 1219-1221, 1233-1237, 1252, 1258, 1259, 1263, 1264, 1269, 1276, "
     "1277, 1281-1286, 1289, 1290, 1410-1412, 1414, 1415, 1417, 1418, 1421-1423, "
     "1425-1430, 1441-1445, 1450-1481"},

    {3, 0, 0,
     "314, 316, 508-513, 518, 706, 708, 710, 712, 714, 716, 718, 720, 722, 724, 726, 728, "
     "730, 736, 738, 740, 742, 753, 757, 761, 773, 778, 779"},
    {3, 3, 0,
     "304, 306, 308, 310, 315, 341, 342, 352, 500, 501, 503, 505, 507, 516, 517, 531, "
     "603-618, 623, 703, 783, 786, 788, 802-804, 820, 839, 840, 1100-1102, 1107, 1108, "
     "1113, 1117, 1176, 1180, 1184"},

    {4, 0, 0, "1175"},
    {4, 0, 703, "704, 732"},
    {4, 0, 1176, "1178"},
    {4, 0, 1180, "1182"},
    {4, 0, 1184, "1186"},
    {4, 1, 753, "754"},
    {4, 3, 310, "311, 321, 322"},
    {4, 3, 314, "305, 307, 350, 356, 358, 1185"},
    {4, 3, 315, "312, 313"},
    {4, 3, 704,
     "707, 709, 711, 713, 715, 717, 719, 721, 723, 725, 727, 729, 731, 737, 739, 741, 743"},
    {4, 3, 753, "762"},
    {4, 3, 754, "756, 758-760"},
    {4, 3, 783, "784"},
    {4, 3, 786, "787"},
    {4, 3, 788, "789"},
    {4, 3, 802, "805"},
    {4, 3, 803, "806"},
    {4, 3, 804, "807"},
    {4, 3, 820, "821"},

    {5, 0, 0, "34, 626, 628, 630, 632, 1114, 1275, 1413, 1416, 1419, 1420, 1424, 1446"},
    {5, 3, 0,
     "68, 69, 120, 133-136, 212, 213, 246, 247, 263, 375-381, 1243, 1244, 1253, 1255, 1260, "
     "1265-1268, 1288, 1291"},

    {6, 0, 0, "1240"},
    {6, 3, 0,
     "70, 71, 74-76, 81-83, 89-91, 93, 128, 132, 150, 151, 154, 155, 165-167, 180-182, "
     "209-211, 244, 245, 248, 249, 262, 1238, 1239, 1241, 1242, 1251, 1261, 1262, 1287"},

    {7, 0, 0, "35, 627, 629, 631, 633, 705, 755, 776, 785, 1104, 1110, 1116"},
    {8, 0, 0, "36, 1103, 1109, 1115"},
};

struct Expanded {
  std::array<ZORKeyTableEntry, ZORNumKeyIds> entries{};
  std::array<bool, ZORNumKeyIds> listed{};
  int repeats = 0;  // ids named by more than one group
};

// A malformed listing or an id beyond the table stops the build: the throw
// cannot be evaluated in a constant expression.
constexpr Expanded expand() {
  Expanded out;
  for (const Group& g : Groups) {
    std::size_t i = 0;
    const std::string_view s = g.ids;
    auto skipBlanks = [&] {
      while (i < s.size() && s[i] == ' ') ++i;
    };
    auto number = [&] {
      skipBlanks();
      if (i >= s.size() || s[i] < '0' || s[i] > '9') throw "key listing: number expected";
      int n = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
      if (n >= ZORNumKeyIds) throw "key listing: id beyond the table";
      return n;
    };
    while (true) {
      const int first = number();
      int last = first;
      skipBlanks();
      if (i < s.size() && s[i] == '-') {
        ++i;
        last = number();
        if (last < first) throw "key listing: descending range";
        skipBlanks();
      }
      for (int id = first; id <= last; ++id) {
        if (out.listed[id]) ++out.repeats;
        out.listed[id] = true;
        out.entries[id] = {g.kind, g.scale, g.baseKey};
      }
      if (i == s.size()) break;
      if (s[i] != ',') throw "key listing: ',' expected";
      ++i;
    }
  }
  return out;
}

inline constexpr Expanded Table = expand();
inline constexpr ZORKeyTableEntry NoEntry{0, 0, 0};

}  // namespace zor_keytable

// The entry of a key id; an id outside 0..1490 (a wire key read as a negative
// int, say) is a key no class has and gets an all-zero entry.
constexpr const ZORKeyTableEntry& zorKeyTableEntry(int key) {
  if (key < 0 || key >= ZORNumKeyIds) return zor_keytable::NoEntry;
  return zor_keytable::Table.entries[static_cast<std::size_t>(key)];
}
