/*
 * Removes from and walks the framework's request list, and builds a table manager, turning a null
 * application or table name into an empty string.
 */
#include "platform/TableManager.h"

#include <algorithm>

// Removes only the first copy of an element appended twice; false when absent.
bool LinkedList::remove(void* element) {
  auto found = std::find(elements_.begin(), elements_.end(), element);
  if (found == elements_.end()) return false;
  elements_.erase(found);
  return true;
}

void* LinkedListIter::Next() {
  if (!list_ || next_ >= list_->elements_.size()) return nullptr;
  return list_->elements_[next_++];
}

TableManager::TableManager(const char* application, const char* table)
    : application_(application ? application : ""), table_(table ? table : "") {}

TableManager::~TableManager() = default;

void TableManager::Shutdown(unsigned long) {}
