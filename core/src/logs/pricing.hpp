#pragma once
// Built-in API prices (US dollars per million tokens) and the two cost formulas.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace meterly {

struct ModelPrice {
  std::string_view key;  // model-name prefix
  double input;
  double output;
  double cacheRead;
};

// In match order: a key that extends another stands before it.
std::span<const ModelPrice> modelPrices();

// The first row whose key is a byte-wise prefix of `model`, or nullptr.
const ModelPrice* findPrice(std::string_view model);

// Drops a release-date suffix: "-" followed by exactly eight ASCII digits at the end.
std::string_view normalizeModel(std::string_view model);

struct Cost {
  double costUsd = 0;
  double cacheSavedUsd = 0;
};

// Claude: cache writes by lifetime, five-minute at 1.25x and one-hour at 2x the input price.
Cost claudeCost(const ModelPrice& price, std::uint64_t input, std::uint64_t output, std::uint64_t cacheRead,
                std::uint64_t write5m, std::uint64_t write1h);

// Codex: cached input at the cache-read price, the rest at the input price; cache writes are free.
Cost codexCost(const ModelPrice& price, std::uint64_t uncached, std::uint64_t cached, std::uint64_t output);

}  // namespace meterly
