#include "engine/rules_table.hpp"

#include <cstring>
#include <utility>

namespace kestomi {

void RulesTable::allocate() {
  bucket_count_ = bucket_count_for(bytes_);
  // A mapped block is zero already and is brought in as the searches touch
  // it; a small one is cleared here. Every slot is then free.
  buckets_ = make_block<Bucket>(bucket_count_, true);
  size_ = 0;
  generation_ = 1;
}

void RulesTable::resize(std::size_t bytes) {
  RulesTable bigger_or_smaller(bytes);
  if (buckets_) {
    bigger_or_smaller.make();
    // Each bucket of the new table keeps the entries of most work among
    // those that fall in it, in whatever order they come.
    each([&bigger_or_smaller](const RulesEntry& e) {
      bigger_or_smaller.store(e.key, hash(e.key), e.value, e.flag, e.depth, e.move,
                              Fill::keep_most_work);
    });
  }
  bytes_ = bytes;
  bucket_count_ = bigger_or_smaller.bucket_count_;
  size_ = bigger_or_smaller.size_;
  generation_ = bigger_or_smaller.generation_;
  buckets_ = std::move(bigger_or_smaller.buckets_);
}

void RulesTable::clear() {
  size_ = 0;
  if (!buckets_) return;
  if (++generation_ == 0) {
    std::memset(static_cast<void*>(buckets_.get()), 0, bucket_count_ * sizeof(Bucket));
    generation_ = 1;
  }
}

RulesTable& rules_table() {
  static RulesTable table;
  return table;
}

}  // namespace kestomi
