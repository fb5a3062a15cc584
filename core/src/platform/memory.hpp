#pragma once
// The seam of memory straight from the system, for allocators that keep large regions.
#include <cstddef>

namespace meterly::platform {

inline constexpr std::size_t kPageSize = 4096;
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// `bytes` (whole pages) at an address aligned to `align` (a power of two, at least a page); when they span a
// huge page or more the system is asked to back them with huge pages (a hint: refused, the pages are small
// ones). Nothing when the system refuses, and always nothing where it has no such call (Windows builds): the
// caller then takes its memory from operator new.
void* mapPages(std::size_t bytes, std::size_t align) noexcept;

// Gives back pages mapPages gave.
void unmapPages(void* start, std::size_t bytes) noexcept;

// Tells the system the whole pages of [start, start + bytes) hold nothing worth keeping: their memory goes
// back to it, and they read as zero when touched again. Nothing where the system has no such call.
void discardPages(void* start, std::size_t bytes) noexcept;

// Asks the C library's heap to give the system back what it holds free (after a burst of work that
// allocated much and freed it all); nothing where the library has no such call.
void releaseFreeHeap() noexcept;

}  // namespace meterly::platform
