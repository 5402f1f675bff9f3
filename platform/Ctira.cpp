#include "platform/Ctira.h"

#include <strings.h>

unsigned long ctira::GetColumnInfoByName(const char* name, ColumnInfo* info) {
  if (!name || !info) return kColumnIndexOutOfRange;
  const unsigned long columns = NumColumns();
  for (unsigned long i = 0; i < columns; ++i) {
    ColumnInfo column;
    if (GetColumnInfo(&column, static_cast<int>(i)) != 0 || !column.name) continue;
    if (strcasecmp(column.name, name) == 0) {
      *info = column;
      return 0;
    }
  }
  return kColumnIndexOutOfRange;
}

const char* ctira::GetSubnode() {
  if (nextSubnode_ >= subnodes_.size()) return nullptr;
  return subnodes_[nextSubnode_++].c_str();
}
