/*
 * Takes page-aligned memory from the kernel with mmap and gives it back with munmap, while
 * releaseFreeHeap trims the C library's own heap instead. No state is kept, so the caller has to
 * remember the size of each mapping.
 */
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.hpp"

namespace meterly::platform {

void* mapPages(std::size_t bytes, std::size_t align) noexcept {
  const std::size_t span = bytes + (align > kPageSize ? align : 0);
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* start = static_cast<char*>(raw);
  if (align > kPageSize) {
    // Whole huge pages need an aligned start: the bytes before it and after the end go back.
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    // With bytes and align both 2 MiB, span is 4 MiB; a start 4096 past a boundary moves up by 2
    // MiB - 4096, leaving a tail of 4096.
    char* aligned = start + ((align - at % align) % align);
    if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
    const std::size_t tail = static_cast<std::size_t>(start + span - (aligned + bytes));
    if (tail > 0) munmap(aligned + bytes, tail);
    start = aligned;
  }
  if (bytes >= kHugePageSize) madvise(start, bytes, MADV_HUGEPAGE);
  return start;
}

void unmapPages(void* start, std::size_t bytes) noexcept { munmap(start, bytes); }

void discardPages(void* start, std::size_t bytes) noexcept { madvise(start, bytes, MADV_DONTNEED); }

void releaseFreeHeap() noexcept { malloc_trim(0); }

}  // namespace meterly::platform
