#pragma once
// Memory for large lists that live long and grow by steps, such as the log ledger's events and keys.
#include <cstddef>
#include <new>

namespace meterly::bulk {

// Blocks are cut from regions of 2 MiB for which the system is asked to use huge pages where it has them, so
// that the tens of megabytes a ledger holds cost a few page faults instead of thousands. A freed block goes
// to the list of its size class (four classes to each power of two) and serves the next request of that
// class; regions stay with the process. Blocks over 1 MiB come from the system one by one and go back to it.
// Thread-safe; every block is aligned to 16 bytes. Where there is no such system call, or under a memory
// checker, blocks come from operator new.
void* allocate(std::size_t bytes);
void deallocate(void* block, std::size_t bytes) noexcept;

// Gives the system back the pages of the free blocks of 64 KiB and more (all but the first page's link) and of
// the newest region's unused rest: after lists were dropped (a ledger that keeps its events in the history),
// their memory is no longer resident. The blocks serve later requests as before; their pages read as zero.
void discardFreeBlocks() noexcept;

// Whether blocks are cut from regions here; false where they come from operator new.
bool cutsFromRegions();

// The bytes a request of `bytes` is given: its class up to 1 MiB, beyond that the request itself rounded to
// 16 (the pages mapped for it round further).
std::size_t blockSize(std::size_t bytes);

// For standard containers.
template <class T>
struct Allocator {
  using value_type = T;
  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(bulk::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { bulk::deallocate(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

// Frees a block of known size, for std::unique_ptr.
struct Free {
  std::size_t bytes = 0;
  void operator()(void* block) const noexcept { deallocate(block, bytes); }
};

}  // namespace meterly::bulk
