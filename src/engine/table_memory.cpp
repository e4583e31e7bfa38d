#include "engine/table_memory.hpp"

#include <cstdint>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kestomi {

namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr bool MAPS_HUGE_PAGES = true;
#else
constexpr bool MAPS_HUGE_PAGES = false;
#endif

std::size_t round_up(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace

std::size_t block_bytes(std::size_t bytes) {
  return MAPS_HUGE_PAGES && bytes >= MAPPED_BLOCK ? round_up(bytes, HUGE_PAGE) : bytes;
}

void* allocate_block(std::size_t bytes, bool zeroed, BlockRelease& release) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= MAPPED_BLOCK) {
    // Map one huge page more than needed and cut the mapping down to an
    // aligned run: a huge page can only back an aligned 2 MiB range.
    const std::size_t size = round_up(bytes, HUGE_PAGE);
    void* mapped =
        mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = round_up(start, HUGE_PAGE);
    if (aligned != start) munmap(mapped, aligned - start);
    const std::size_t tail = start + HUGE_PAGE - aligned;
    if (tail != 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, size, MADV_HUGEPAGE);  // anonymous pages are zero already
    release.mapped_bytes = size;
    return block;
  }
#endif
  // Aligned to a cache line, for the tables whose buckets are lines.
  void* block = ::operator new(bytes, std::align_val_t{CACHE_LINE});
  if (zeroed) std::memset(block, 0, bytes);
  release.mapped_bytes = 0;
  return block;
}

void BlockRelease::operator()(void* block) const {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (mapped_bytes != 0) {
    munmap(block, mapped_bytes);
    return;
  }
#endif
  ::operator delete(block, std::align_val_t{CACHE_LINE});
}

}  // namespace kestomi
