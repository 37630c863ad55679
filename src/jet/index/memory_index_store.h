// An IndexNodeStore over pages held in memory, encoded as they would be in a
// file: for tests, and for building an index before its pages have a place.
// Decoded nodes are kept beside the images, as a write unit's cache would.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "jet/index/index_tree.h"

namespace tarnlow::jet {

class MemoryIndexNodeStore final : public IndexNodeStore {
 public:
  // Fresh pages are numbered from `first_new_page` on, after the freed ones
  // (lowest first) are used again.
  explicit MemoryIndexNodeStore(PageNumber first_new_page, std::size_t page_size = kJet4PageSize)
      : next_(first_new_page), page_size_(page_size) {}

  // Puts a page image as stored (a copy of a file's page, say).
  void Put(PageNumber number, std::vector<std::byte> image);
  // Every page held, by number, as stored.
  const std::map<PageNumber, std::vector<std::byte>>& pages() const { return pages_; }
  void set_context(IndexTreeContext context) { context_ = std::move(context); }
  std::size_t writes() const { return writes_; }
  // Forgets the decoded nodes kept since their Write, so that the next reads
  // decode the stored images.
  void DropCache() { decoded_.clear(); }
  std::size_t frees() const { return frees_; }
  // Keeps parsed intermediate pages in `views` (which must outlive the
  // store), as a write unit's store does between saves.
  void set_view_cache(IndexPageViewCache* views) { views_ = views; }
  IndexPageViewCache* view_cache() override { return views_; }

  // Fails with a Corruption failure for a page not held or no index page.
  Result<IndexNode> Read(PageNumber page) override;
  // Fails when the node does not fit on a page or its page is not held.
  Status Write(const IndexNode& node) override;
  Result<PageNumber> Allocate() override;
  // Fails with kErrorInvalidArgument for a page not held.
  Status Free(PageNumber page) override;
  std::size_t page_size() const override { return page_size_; }
  IndexTreeContext context() const override { return context_; }
  bool has_images() const override { return true; }
  // Fail with a Corruption failure for a page not held; a modified page
  // counts as a write.
  Result<std::span<const std::byte>> ReadImage(PageNumber page) override;
  Result<std::span<std::byte>> ModifyImage(PageNumber page) override;

 private:
  std::map<PageNumber, std::vector<std::byte>> pages_;
  std::map<PageNumber, IndexNode> decoded_;  // nodes as last written or read
  std::set<PageNumber> free_;
  PageNumber next_;
  std::size_t page_size_;
  IndexTreeContext context_;
  std::size_t writes_ = 0;
  IndexPageViewCache* views_ = nullptr;
  std::size_t frees_ = 0;
};

}  // namespace tarnlow::jet
