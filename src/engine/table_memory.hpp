// Memory for the transposition table's big arrays (its records and its
// index). A table that grows touches new memory all the time, and every
// first touch of a small page costs a fault (on a virtual machine several
// microseconds, more than a search node); a probe of a big table also
// misses the TLB on small pages. So a block of MAPPED_BLOCK bytes or more
// comes from an anonymous mapping aligned to and rounded up to HUGE_PAGE,
// advised to lie in huge pages (Linux MADV_HUGEPAGE: only a hint, small
// pages do too), where a first touch brings in 2 MiB at a time; smaller
// blocks, and every block on other systems, come from operator new.
#pragma once

#include <cstddef>
#include <memory>

namespace kestomi {

inline constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// A table of a few thousand entries; from here on the rounding up to
// HUGE_PAGE costs at most a few bytes per entry once the table has grown
// into its memory.
inline constexpr std::size_t MAPPED_BLOCK = std::size_t{64} << 10;
// Every block is aligned to at least this.
inline constexpr std::size_t CACHE_LINE = 64;

// Frees a block from allocate_block.
struct BlockRelease {
  std::size_t mapped_bytes = 0;  // 0: from operator new
  void operator()(void* block) const;
};

template <typename T>
using Block = std::unique_ptr<T[], BlockRelease>;

// A block of `bytes` bytes, aligned to CACHE_LINE, all zero if `zeroed`;
// `release` learns how to free it. Throws std::bad_alloc if there is no
// memory.
void* allocate_block(std::size_t bytes, bool zeroed, BlockRelease& release);

// The same for `count` objects of the trivial type T.
template <typename T>
Block<T> make_block(std::size_t count, bool zeroed) {
  BlockRelease release;
  void* memory = allocate_block(count * sizeof(T), zeroed, release);
  return Block<T>(static_cast<T*>(memory), release);
}

// The bytes that a block of `bytes` takes: a mapping is rounded up to HUGE_PAGE.
std::size_t block_bytes(std::size_t bytes);

}  // namespace kestomi
