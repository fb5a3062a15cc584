#include "platform/bulk_memory.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "platform/memory.hpp"
#include "util/sanitizers.hpp"

namespace meterly::bulk {
namespace {

constexpr std::size_t kAlign = 16;
constexpr std::size_t kLargest = std::size_t{1} << 20;

// 16, 32, 48, 64, then four to each power of two: 80, 96, 112, 128, 160, 192, 224, 256, ... up to 1 MiB.
constexpr auto kClasses = [] {
  std::array<std::size_t, 4 + 4 * 14> sizes{};
  std::size_t n = 0;
  for (std::size_t s = 16; s <= 64; s += 16) sizes[n++] = s;
  for (std::size_t base = 64; base < kLargest; base *= 2) {
    for (std::size_t quarter = 1; quarter <= 4; ++quarter) sizes[n++] = base + base / 4 * quarter;
  }
  return sizes;
}();
static_assert(kClasses.back() == kLargest);

std::size_t classOf(std::size_t bytes) {
  return static_cast<std::size_t>(std::lower_bound(kClasses.begin(), kClasses.end(), std::max<std::size_t>(bytes, 1)) -
                                  kClasses.begin());
}

constexpr std::size_t kRegion = platform::kHugePageSize;
constexpr std::size_t kPage = platform::kPageSize;
// Free blocks of this size and more give their pages back to the system (discardFreeBlocks).
constexpr std::size_t kDiscardFrom = 64 * 1024;

std::size_t pages(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

void* mapped(std::size_t bytes, std::size_t align) {
  void* start = platform::mapPages(bytes, align);
  if (!start) throw std::bad_alloc();
  return start;
}

struct Pool {
  // The first region is mapped when the pool is made: where the system maps no pages for us (or refuses the
  // first), every block comes from operator new instead.
  Pool()
      : next(static_cast<char*>(platform::mapPages(kRegion, kRegion))), left(next ? kRegion : 0),
        regions(next != nullptr) {}

  std::mutex mutex;
  char* next = nullptr;  // the unused rest of the newest region
  std::size_t left = 0;
  const bool regions;
  std::array<void*, kClasses.size()> free{};  // a list per class, linked through the blocks' first bytes

  void push(std::size_t c, void* block) {
    *static_cast<void**>(block) = free[c];
    free[c] = block;
  }
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: blocks may be freed during the exit of the process
  return *p;
}

// Under AddressSanitizer every block is one of operator new, so that the checker sees each block's bounds.
bool fromRegions() { return !kAddressSanitizer && pool().regions; }

void* fromHeap(std::size_t bytes) { return ::operator new(std::max<std::size_t>(bytes, 1), std::align_val_t{kAlign}); }

}  // namespace

std::size_t blockSize(std::size_t bytes) {
  if (bytes > kLargest) return (bytes + kAlign - 1) / kAlign * kAlign;
  return kClasses[classOf(bytes)];
}

bool cutsFromRegions() { return fromRegions(); }

void* allocate(std::size_t bytes) {
  if (!fromRegions()) return fromHeap(bytes);
  if (bytes > kLargest) return mapped(pages(bytes), bytes >= kRegion ? kRegion : kPage);
  const std::size_t c = classOf(bytes);
  const std::size_t size = kClasses[c];
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  if (void* block = p.free[c]) {
    p.free[c] = *static_cast<void**>(block);
    return block;
  }
  if (p.left < size) {
    // The rest of the region serves later requests of smaller classes.
    while (p.left >= kClasses.front()) {
      const std::size_t fit = classOf(p.left + 1) - 1;
      p.push(fit, p.next);
      p.next += kClasses[fit];
      p.left -= kClasses[fit];
    }
    p.next = static_cast<char*>(mapped(kRegion, kRegion));
    p.left = kRegion;
  }
  void* block = p.next;
  p.next += size;
  p.left -= size;
  return block;
}

void deallocate(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  if (!fromRegions()) {
    ::operator delete(block, std::align_val_t{kAlign});
    return;
  }
  if (bytes > kLargest) {
    platform::unmapPages(block, pages(bytes));
    return;
  }
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  p.push(classOf(bytes), block);
}

void discardFreeBlocks() noexcept {
  if (!fromRegions()) return;
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  for (std::size_t c = 0; c < kClasses.size(); ++c) {
    if (kClasses[c] < kDiscardFrom) continue;
    for (void* block = p.free[c]; block; block = *static_cast<void**>(block)) {
      // The whole pages of the block after its link to the next one.
      const auto start = reinterpret_cast<std::uintptr_t>(block);
      const std::uintptr_t from = (start + sizeof(void*) + kPage - 1) / kPage * kPage;
      const std::uintptr_t end = (start + kClasses[c]) / kPage * kPage;
      if (end > from) platform::discardPages(reinterpret_cast<void*>(from), end - from);
    }
  }
  // The unused rest of the newest region, resident already where it is backed by a huge page.
  const auto start = reinterpret_cast<std::uintptr_t>(p.next);
  const std::uintptr_t from = (start + kPage - 1) / kPage * kPage;
  const std::uintptr_t end = (start + p.left) / kPage * kPage;
  if (p.next && end > from) platform::discardPages(reinterpret_cast<void*>(from), end - from);
}

}  // namespace meterly::bulk
