// The Windows build maps no pages of its own (large pages there need a privilege ordinary users lack): the
// bulk allocator's blocks come from operator new.
#include "platform/memory.hpp"

namespace meterly::platform {

void* mapPages(std::size_t, std::size_t) noexcept { return nullptr; }

void unmapPages(void*, std::size_t) noexcept {}

void discardPages(void*, std::size_t) noexcept {}

// The process heap decommits what it holds free by itself.
void releaseFreeHeap() noexcept {}

}  // namespace meterly::platform
