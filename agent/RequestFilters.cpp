/*
 * Turns a request's filter terms into resource keys and a "TOP" sort-and-limit filter, and orders
 * the rows of a reply by that filter. extractFilterInfo walks the request's predicates: a PARMA
 * term becomes an ExtendedFilter through createExtendedFilterFromParmA, and an equality term on a
 * known column fills that definition's target string. ExtendedFilter::sortValue picks the number
 * each sample is ranked by. SortedSample compares by that number, and SortedOutput copies rows and
 * keeps only the best ones up to the row limit. getTruncatedString cuts text to a byte budget and
 * adds a "..." mark.
 */
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agent/Agent.h"
#include "platform/Ctira.h"
#include "platform/Trace.h"
#include "runtime/UTF8Handler.h"

namespace {

RAS1_Unit RAS1_unit{"ZORAFILT"};

// The length is checked first so a prefix never matches: "TO" against "TOP" is false even though
// strncasecmp on two bytes would agree.
bool equalsIgnoringCase(std::string_view a, const char* b) {
  const std::size_t n = std::strlen(b);
  return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

// Like atoi, but a number beyond unsigned saturates and a negative one is 0.
unsigned rowLimitOf(std::string_view text) {
  // Worked values: " 42" gives 42, "-5" gives 0, "abc" gives 0, and "99999999999" gives UINT_MAX.
  // The clamp after each digit keeps value at or below UINT_MAX, so value * 10 cannot overflow 64
  // bits.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t value = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(text[i] - '0'), UINT_MAX);
  }
  if (!any || negative) return 0;
  return static_cast<unsigned>(value);
}

}  // namespace

// ---- ExtendedFilter and SortedSample ------------------------------------------------

long long ZORAgent::ExtendedFilter::sortValue(const ZORSample& sample) const {
  switch (valueType_) {
    case Rate:
      return sample.getRate(keyId_);
    case Percent:
      return sample.getPercent(keyId_);
    default:
      return sample.getNumericData(static_cast<int>(keyId_));
  }
}

// A copy never owns the sample; only an object whose owner_ is already set deletes it, so copies
// can be sorted and dropped freely while the owner lives.
ZORAgent::SortedSample::SortedSample(const SortedSample& other)
    : ZORCollectable(other), sample_(other.sample_), filter_(other.filter_), server_(other.server_), owner_(false) {}

ZORAgent::SortedSample& ZORAgent::SortedSample::operator=(const SortedSample& other) {
  if (this == &other) return *this;
  if (owner_) delete sample_;
  sample_ = other.sample_;
  filter_ = other.filter_;
  server_ = other.server_;
  owner_ = false;
  return *this;
}

ZORAgent::SortedSample::~SortedSample() {
  if (owner_) delete sample_;
}

int ZORAgent::SortedSample::compareTo(const ZORCollectable* other) const {
  const auto* that = dynamic_cast<const SortedSample*>(other);
  // Anything that cannot be ranked counts as equal, so a missing filter or sample leaves the order
  // as it is.
  if (!filter_ || !that || !sample_ || !that->sample_) return 0;
  const long long mine = filter_->sortValue(*sample_);
  const long long theirs = filter_->sortValue(*that->sample_);
  int result = mine > theirs ? 1 : (mine < theirs ? -1 : 0);
  if (filter_->getSortOrder() == ExtendedFilter::Descending) result = -result;
  return result;
}

// ---- SortedOutput -------------------------------------------------------------------

ZORAgent::SortedOutput::SortedOutput(const ExtendedFilter& filter, std::size_t rowBytes)
    : descending_(filter.getSortOrder() == ExtendedFilter::Descending),
      limit_(filter.getRowLimit()),
      rowBytes_(rowBytes) {}

bool ZORAgent::SortedOutput::better(const Entry& a, const Entry& b) const {
  // Ties go to the earlier arrival, so rows with equal values keep the order in which they were
  // filed.
  if (a.value != b.value) return descending_ ? a.value > b.value : a.value < b.value;
  return a.arrival < b.arrival;
}

// Keeps the best limit_ entries; the order among them is settled at the end.
void ZORAgent::SortedOutput::prune() {
  auto order = [this](const Entry& a, const Entry& b) { return better(a, b); };
  // Precondition: entries_ holds more than limit_ entries, otherwise begin + limit_ would pass
  // end. Both callers check this first.
  std::nth_element(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(limit_), entries_.end(), order);
  entries_.resize(limit_);
}

void ZORAgent::SortedOutput::file(long long sortValue, const char* row) {
  Entry entry{sortValue, arrivals_++, std::make_unique<char[]>(rowBytes_)};
  std::memcpy(entry.row.get(), row, rowBytes_);
  entries_.push_back(std::move(entry));
  // Pruning waits for 2 * limit_ + 64 entries so the cost is spread out. With a limit of 10, the
  // list is pruned back to 10 each time it reaches 84. A limit of 0 keeps every row.
  if (limit_ != 0 && entries_.size() >= 2 * limit_ + 64) prune();
}

// The pointers point into entries_ and stay valid only while this object lives and no further row
// is filed.
std::vector<const char*> ZORAgent::SortedOutput::rowsInOrder() {
  if (limit_ != 0 && entries_.size() > limit_) prune();
  std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) { return better(a, b); });
  std::vector<const char*> rows;
  rows.reserve(entries_.size());
  for (const Entry& entry : entries_) rows.push_back(entry.row.get());
  return rows;
}

// ---- Filters ------------------------------------------------------------------------

ZORAgent::ExtendedFilter* ZORAgent::createExtendedFilterFromParmA(const FLT1_FILTERINFO* info,
                                                                  const _KeywordTable* keywords) {
  if (!info || !info->value || info->length < 0) return nullptr;
  const std::string_view text(info->value, static_cast<std::size_t>(info->length));
  std::vector<std::string_view> tokens;
  // The loop runs while start <= size so the last token, which has no ';' after it, is still
  // taken. Empty tokens from ";;" are dropped, and that moves the keyword/value pairing that
  // follows.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) tokens.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The first token must be TOP; any other text is no extended filter.
  if (tokens.empty() || !equalsIgnoringCase(tokens[0], "TOP")) return nullptr;

  const std::string_view* newSample = nullptr;
  const std::string_view* column = nullptr;
  const std::string_view* rows = nullptr;
  const std::string_view* order = nullptr;
  // Tokens after TOP are read as keyword/value pairs. A trailing keyword with no value is ignored,
  // an unknown keyword is skipped, and a repeated keyword keeps its last value.
  for (std::size_t i = 1; i + 1 < tokens.size(); i += 2) {
    const std::string_view keyword = tokens[i];
    const std::string_view* value = &tokens[i + 1];
    if (equalsIgnoringCase(keyword, "NEW_SAMP")) newSample = value;
    else if (equalsIgnoringCase(keyword, "COLUMN")) column = value;
    else if (equalsIgnoringCase(keyword, "ROWS")) rows = value;
    else if (equalsIgnoringCase(keyword, "ORDER")) order = value;
  }
  unsigned keyId = 0;
  int valueType = 0;
  if (column && keywords) {
    // The keyword table ends at a row with a null column. A column not found there leaves keyId 0
    // and valueType 0.
    for (const _KeywordTable* row = keywords; row->column; ++row) {
      if (!equalsIgnoringCase(*column, row->column)) continue;
      keyId = row->keyId;
      valueType = row->valueType;
      break;
    }
  }
  // Descending unless ORDER is ASC. Only the exact value "1" asks for a new sample. A missing ROWS
  // means 0, which is no limit.
  const auto sortOrder = order && equalsIgnoringCase(*order, "ASC") ? ExtendedFilter::Ascending : ExtendedFilter::Descending;
  const _GetNewSample newSampleFlag = newSample && *newSample == "1" ? 1 : 0;
  const unsigned rowLimit = rows ? rowLimitOf(*rows) : 0;
  // The caller owns the returned filter.
  return new ExtendedFilter(rowLimit, sortOrder, newSampleFlag, keyId,
                            static_cast<ExtendedFilter::_SortValueType>(valueType));
}

void ZORAgent::extractFilterInfo(ctira& request, const _FilterTableDef* defs, int numDefs, int traceValues,
                                 ZORAgentFrameworkComponentTraceEntry* traceEntry, const _KeywordTable* keywords,
                                 ExtendedFilter** filter) {
  if (request.kind() != kRequestKindWithPredicates) return;
  // The filter index is reset so the walk starts at the first term even if the request was walked
  // before.
  request.ResetFilterIndex();
  FLT1_FILTERINFO* info = nullptr;
  _IntfOper op = IntfOper_EQ;
  while (request.GetFilterInfo(&info, &op) == 0) {
    if (!info || !info->column) continue;
    // A term's value is exactly length bytes; a negative length has none.
    const std::size_t length = info->length > 0 ? static_cast<std::size_t>(info->length) : 0;
    if (traceValues && info->value)
      RAS1_Dump(RAS1_unit, __LINE__, info->value, length,
                (std::string("Contents of ") + info->column + " column follows").c_str());
    if (strcasecmp(info->column, "PARMA") == 0) {
      // Only the first PARMA term that yields a filter counts. If it yields none, a later PARMA
      // term is tried.
      if (filter && !*filter) *filter = createExtendedFilterFromParmA(info, keywords);
      continue;
    }
    // Only an equality names the resource to look for: a term like
    // "> 0" is the framework's check on each row, never a key.
    if (op != IntfOper_EQ || info->length < 0 || !info->value) continue;
    const _FilterTableDef* def = nullptr;
    // Column names match case-sensitively here, unlike the case-blind PARMA test.
    for (int i = 0; defs && i < numDefs; ++i)
      if (defs[i].column && std::strcmp(defs[i].column, info->column) == 0) {
        def = &defs[i];
        break;
      }
    if (!def || !def->target) continue;
    if (info->type == kValueText || info->type == kValueTextAlt) {
      def->target->assign(info->value, length);
    } else if (info->type == kValueInteger && length >= 4) {
      std::int32_t value;
      // memcpy reads the first four bytes whatever their alignment. The 16-byte buffer fits the
      // longest int32 text, "-2147483648".
      std::memcpy(&value, info->value, sizeof value);
      char number[16];
      std::snprintf(number, sizeof number, "%li", static_cast<long>(value));
      *def->target = number;
    } else {
      // Values of other types are skipped, so the target keeps its previous text and no trace
      // argument is added.
      continue;
    }
    if (traceEntry)
      traceEntry->newArgument(def->column, def->target->data(), static_cast<int>(def->target->size()));
  }
}

std::string ZORAgent::getTruncatedString(const char* text, unsigned maxBytes, _StringTruncationType type) {
  // A null text counts as empty.
  const std::string whole = text ? text : "";
  if (whole.size() <= maxBytes) return whole;
  const ZORUTF8Handler handler(whole);
  // Below 3 bytes there is no room for the mark: the text alone is cut.
  if (maxBytes < 3)
    return handler.safelyTruncate(maxBytes, type == TruncateFront ? ZORUTF8Handler::keepTail : ZORUTF8Handler::keepHead);
  // Three bytes are kept for the mark. With maxBytes 10 and TruncateFront, the result is "..."
  // followed by at most the last 7 bytes that the handler's safelyTruncate keeps.
  if (type == TruncateFront) return "..." + handler.safelyTruncate(maxBytes - 3, ZORUTF8Handler::keepTail);
  return handler.safelyTruncate(maxBytes - 3, ZORUTF8Handler::keepHead) + "...";
}
