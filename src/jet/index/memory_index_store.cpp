/*
 * Serves index pages from encoded images kept by page number. The image is what counts: whatever
 * changes one also drops or replaces the decoded node, so Read can answer from the decoded copy. A
 * page enters through Put or Allocate, and only then do Write and ModifyImage accept it. Free
 * takes it out and leaves its number for Allocate to hand out again.
 */
#include "jet/index/memory_index_store.h"

#include <string>
#include <string_view>
#include <utility>

namespace tarnlow::jet {
namespace {

constexpr std::string_view kMemoryFile = "(страницы в памяти)";

}  // namespace

void MemoryIndexNodeStore::Put(PageNumber number, std::vector<std::byte> image) {
  // A number put back in use must leave the free set, or Allocate would hand it out and zero the
  // image stored here.
  free_.erase(number);
  decoded_.erase(number);
  pages_[number] = std::move(image);
}

Result<IndexNode> MemoryIndexNodeStore::Read(PageNumber page) {
  const Where where{kMemoryFile, context_.table, static_cast<std::int64_t>(page)};
  const auto found = pages_.find(page);
  if (found == pages_.end()) {
    return Corrupt(where, "страницы нет среди страниц индекса");
  }
  if (const auto cached = decoded_.find(page); cached != decoded_.end()) {
    return cached->second;
  }
  JET_ASSIGN_OR_RETURN(IndexNode node, DecodeIndexPage(found->second, where));
  decoded_[page] = node;
  return node;
}

Result<std::span<const std::byte>> MemoryIndexNodeStore::ReadImage(PageNumber page) {
  const auto found = pages_.find(page);
  if (found == pages_.end()) {
    return Corrupt(Where{kMemoryFile, context_.table, static_cast<std::int64_t>(page)},
                   "страницы нет среди страниц индекса");
  }
  return std::span<const std::byte>(found->second);
}

// The decoded node is dropped before the caller edits, so edits through the span must be finished
// before the next Read of the page, which caches what it decodes.
Result<std::span<std::byte>> MemoryIndexNodeStore::ModifyImage(PageNumber page) {
  const auto found = pages_.find(page);
  if (found == pages_.end()) {
    return Corrupt(Where{kMemoryFile, context_.table, static_cast<std::int64_t>(page)},
                   "страницы нет среди страниц индекса");
  }
  decoded_.erase(page);  // the image is what counts now
  ++writes_;
  return std::span<std::byte>(found->second);
}

Status MemoryIndexNodeStore::Write(const IndexNode& node) {
  const auto found = pages_.find(node.number);
  if (found == pages_.end()) {
    return Failure{kErrorInvalidArgument,
                   "страница " + std::to_string(node.number) + " не выделена под индекс"};
  }
  // If encoding fails, the old image and its decoded node both stay, still in agreement.
  JET_ASSIGN_OR_RETURN(found->second, EncodeIndexPage(node, page_size_));
  decoded_[node.number] = node;
  ++writes_;
  return Status::Ok();
}

Result<PageNumber> MemoryIndexNodeStore::Allocate() {
  PageNumber page = 0;
  if (!free_.empty()) {
    page = *free_.begin();
    free_.erase(free_.begin());
  } else {
    // Put may have taken numbers ahead of the counter: with next_ at 5 and pages 5 and 6 held,
    // this returns 7 and leaves next_ at 8.
    while (pages_.count(next_) != 0) {
      ++next_;
    }
    page = next_++;
  }
  // Zero-filled until written: reading it before then is a failure.
  pages_[page] = std::vector<std::byte>(page_size_);
  decoded_.erase(page);
  return page;
}

Status MemoryIndexNodeStore::Free(PageNumber page) {
  decoded_.erase(page);
  if (pages_.erase(page) == 0) {
    return Failure{kErrorInvalidArgument,
                   "освобождается страница " + std::to_string(page) + ", которой нет в индексе"};
  }
  free_.insert(page);
  ++frees_;
  return Status::Ok();
}

}  // namespace tarnlow::jet
