// The large-block memory of the log ledger's lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/bulk_memory.hpp"
#include "platform/memory.hpp"
#include "util/sanitizers.hpp"

namespace meterly {
namespace {

// The AddressSanitizer runtime asks the program for its default options as it starts (below): that it asked
// shows the checker runs, whatever the compiler's macros say.
bool checkerStarted = false;

struct Live {
  unsigned char* block;
  std::size_t bytes;
  unsigned char tag;
};

// Random requests from one byte to a few MiB, mostly small, freed in random order: every block is aligned,
// keeps what was written in it until it is freed (no two live blocks share a byte), and a block's class
// holds the request.
void churn(std::uint64_t seed, int steps) {
  std::mt19937_64 rng(seed);
  std::vector<Live> live;
  const auto check = [](const Live& l) {
    for (std::size_t i = 0; i < l.bytes; i += 1 + i / 8) ASSERT_EQ(l.block[i], l.tag) << "at " << i << " of " << l.bytes;
    ASSERT_EQ(l.block[l.bytes - 1], l.tag);
  };
  for (int step = 0; step < steps; ++step) {
    if (live.empty() || rng() % 3 != 0) {
      const unsigned kind = static_cast<unsigned>(rng() % 100);
      const std::size_t bytes = kind < 70   ? 1 + rng() % 300
                                : kind < 97 ? 1 + rng() % (256 * 1024)
                                            : (1u << 20) + rng() % (3u << 20);
      auto* block = static_cast<unsigned char*>(bulk::allocate(bytes));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
      ASSERT_GE(bulk::blockSize(bytes), bytes);
      const auto tag = static_cast<unsigned char>(rng());
      std::memset(block, tag, bytes);
      live.push_back({block, bytes, tag});
    } else {
      const std::size_t at = rng() % live.size();
      check(live[at]);
      bulk::deallocate(live[at].block, live[at].bytes);
      live[at] = live.back();
      live.pop_back();
    }
  }
  for (const auto& l : live) {
    check(l);
    bulk::deallocate(l.block, l.bytes);
  }
}

TEST(BulkMemory, BlocksStayApartAndKeepTheirBytes) {
  churn(1, 20000);
  // Two threads at once.
  std::thread other([] { churn(2, 20000); });
  churn(3, 20000);
  other.join();
}

TEST(BulkMemory, ClassesGrowByQuartersAndAFreedBlockServesItsClass) {
  EXPECT_EQ(bulk::blockSize(0), 16u);
  EXPECT_EQ(bulk::blockSize(17), 32u);
  EXPECT_EQ(bulk::blockSize(65), 80u);
  EXPECT_EQ(bulk::blockSize(1000), 1024u);
  EXPECT_EQ(bulk::blockSize(1025), 1280u);
  EXPECT_EQ(bulk::blockSize(1u << 20), 1u << 20);
  EXPECT_EQ(bulk::blockSize((1u << 20) + 1), (1u << 20) + 16);
  for (std::size_t bytes = 1; bytes <= (1u << 20); bytes += 1 + bytes / 3) {
    EXPECT_LE(bulk::blockSize(bytes), bytes < 64 ? 64 : bytes + bytes / 4 + 16) << bytes;
  }
  if (bulk::cutsFromRegions()) {
    void* first = bulk::allocate(5000);
    bulk::deallocate(first, 5000);
    void* again = bulk::allocate(4500);  // the same class
    EXPECT_EQ(again, first);
    bulk::deallocate(again, 4500);
  }
}

TEST(BulkMemory, FreeBlocksWhosePagesWentBackStillServeTheirClass) {
  // Large blocks of several classes, not all of them on a page boundary, filled, freed and given back.
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  for (std::size_t bytes : {80u, 70000u, 300000u, 96u, 65536u, 1u << 20, 200000u}) {
    auto* block = static_cast<unsigned char*>(bulk::allocate(bytes));
    std::memset(block, 0xAB, bytes);
    blocks.emplace_back(block, bytes);
  }
  for (auto& [block, bytes] : blocks) bulk::deallocate(block, bytes);
  bulk::discardFreeBlocks();
  bulk::discardFreeBlocks();  // twice changes nothing
  // The lists are whole: every block comes back (in any order) and takes a full write.
  std::vector<std::pair<unsigned char*, std::size_t>> again;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    auto* block = static_cast<unsigned char*>(bulk::allocate(it->second));
    std::memset(block, 0x5C, it->second);
    EXPECT_EQ(block[it->second - 1], 0x5C);
    again.emplace_back(block, it->second);
  }
  if (bulk::cutsFromRegions()) {
    for (const auto& b : blocks) {
      EXPECT_NE(std::find(again.begin(), again.end(), b), again.end()) << "a block of " << b.second << " was lost";
    }
  }
  for (auto& [block, bytes] : again) bulk::deallocate(block, bytes);
}

// Blocks come from regions exactly where the system maps pages and no memory checker runs: under
// AddressSanitizer (either compiler's) each block is one of operator new.
TEST(BulkMemory, RegionsAreUsedWhereTheSystemMapsPagesAndNoCheckerRuns) {
  EXPECT_EQ(kAddressSanitizer, checkerStarted) << "METERLY_ASAN disagrees with the checker that runs";
  void* probe = platform::mapPages(platform::kPageSize, platform::kPageSize);
  if (probe) platform::unmapPages(probe, platform::kPageSize);
  EXPECT_EQ(bulk::cutsFromRegions(), probe != nullptr && !checkerStarted);
}

// The checker sees each block's own bounds: a write one past the end of a block is caught, not lost in the
// rest of a region.
TEST(BulkMemoryDeathTest, AWritePastABlockIsCaughtUnderAddressSanitizer) {
  if (!checkerStarted) GTEST_SKIP() << "only a build under AddressSanitizer checks the bounds of a block";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const std::size_t bytes = bulk::blockSize(90);  // a whole class: the block has no slack past its end
        auto* block = static_cast<volatile unsigned char*>(bulk::allocate(bytes));
        block[bytes] = 1;
        bulk::deallocate(const_cast<unsigned char*>(block), bytes);
      },
      "heap-buffer-overflow");
}

}  // namespace
}  // namespace meterly

extern "C" const char* __asan_default_options() {
  meterly::checkerStarted = true;
  return "";
}
