#include "util/bulk_memory.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#include <sys/mman.h>
#define METERLY_BULK_REGIONS 1
#endif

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

#ifdef METERLY_BULK_REGIONS
constexpr std::size_t kRegion = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

std::size_t pages(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// Memory straight from the system; huge pages asked for when it is at least one.
void* mapped(std::size_t bytes, std::size_t align) {
  const std::size_t span = bytes + (align > kPage ? align : 0);
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<char*>(raw);
  if (align > kPage) {
    // Whole huge pages need an aligned start: the bytes before it and after the end go back.
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    char* aligned = start + ((align - at % align) % align);
    if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
    const std::size_t tail = static_cast<std::size_t>(start + span - (aligned + bytes));
    if (tail > 0) munmap(aligned + bytes, tail);
    start = aligned;
  }
  if (bytes >= kRegion) madvise(start, bytes, MADV_HUGEPAGE);  // a hint: refused, the pages are small ones
  return start;
}

struct Pool {
  std::mutex mutex;
  char* next = nullptr;  // the unused rest of the newest region
  std::size_t left = 0;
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
#endif

}  // namespace

std::size_t blockSize(std::size_t bytes) {
  if (bytes > kLargest) return (bytes + kAlign - 1) / kAlign * kAlign;
  return kClasses[classOf(bytes)];
}

#ifdef METERLY_BULK_REGIONS
void* allocate(std::size_t bytes) {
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
  if (bytes > kLargest) {
    munmap(block, pages(bytes));
    return;
  }
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  p.push(classOf(bytes), block);
}
#else
void* allocate(std::size_t bytes) { return ::operator new(std::max<std::size_t>(bytes, 1), std::align_val_t{kAlign}); }
void deallocate(void* block, std::size_t) noexcept { ::operator delete(block, std::align_val_t{kAlign}); }
#endif

}  // namespace meterly::bulk
