// The framework's request object, as far as the server model and the naming
// rules read it: the table and node it is aimed at, its row buffer, its
// column catalogue (through the table's own NumColumns/GetColumnInfo) and its
// subnodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One column of a table's catalogue.
struct ColumnInfo {
  const char* name = nullptr;  // the static lower-case name
  std::uint16_t offset = 0;    // bytes from the row's start
  std::uint16_t length = 0;    // bytes
  std::uint16_t type = 0;      // 3 integer, 9 or 12 text
};

// GetColumnInfo's answer for an index outside the catalogue.
constexpr unsigned long kColumnIndexOutOfRange = 0x21060007;

class ctira {
 public:
  ctira() = default;
  virtual ~ctira() = default;
  ctira(const ctira&) = delete;
  ctira& operator=(const ctira&) = delete;

  virtual unsigned long NumColumns() = 0;
  virtual unsigned long GetColumnInfo(ColumnInfo* info, int index) = 0;

  // 0 with the column filled in when the table has a column of that name
  // (compared without regard to case: catalogues hold lower-case names).
  unsigned long GetColumnInfoByName(const char* name, ColumnInfo* info);

  void ResetGetSubnode() { nextSubnode_ = 0; }
  // The request's subnodes one by one, then null.
  const char* GetSubnode();

  const std::string& tableName() const { return tableName_; }
  const std::string& nodeName() const { return nodeName_; }
  char* rowBuffer() const { return rows_; }
  std::size_t rowSize() const { return rowSize_; }
  std::size_t bufferLength() const { return bufferBytes_; }  // bytes of the row buffer

  // The framework fills these when it opens a request; tests set them.
  void setTableName(std::string table) { tableName_ = std::move(table); }
  void setNodeName(std::string node) { nodeName_ = std::move(node); }
  void setRowBuffer(char* rows, std::size_t rowSize, std::size_t bufferBytes) {
    rows_ = rows;
    rowSize_ = rowSize;
    bufferBytes_ = bufferBytes;
  }
  void setSubnodes(std::vector<std::string> subnodes) {
    subnodes_ = std::move(subnodes);
    nextSubnode_ = 0;
  }

 private:
  std::string tableName_;
  std::string nodeName_;
  char* rows_ = nullptr;
  std::size_t rowSize_ = 0;
  std::size_t bufferBytes_ = 0;
  std::vector<std::string> subnodes_;
  std::size_t nextSubnode_ = 0;
};
