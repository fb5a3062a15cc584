#pragma once
// Number, money and duration texts of the command line, and the progress line of long reads.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "model/snapshot.hpp"
#include "logs/ledger.hpp"

namespace meterly::app {

// Text from outside (a server, a tool's log, a folder name) as a terminal may show it: control characters
// (C0, DEL and C1) are written as escapes (\x1b, \u009b), so none can move the cursor, set the title or
// clear the screen. Invalid UTF-8 is replaced.
std::string printable(std::string_view text);

// 1234567 -> "1.234.567" (pt-BR grouping).
std::string grouped(std::uint64_t n);
std::string usd(double v);
std::string minutesText(std::uint32_t m);
std::uint64_t total(const TokenTotals& t);
void printTotals(std::ostream& out, const char* label, const TokenTotals& t, bool priced);

// Shows on standard error what a long first read has done so far; silent for reads that end quickly.
class Progress {
 public:
  Progress(bool enabled, std::string name, LedgerProgress* counters)
      : enabled_(enabled), name_(std::move(name)), counters_(counters) {
    if (enabled_) thread_ = std::thread([this] { run(); });
  }
  ~Progress() {
    if (!enabled_) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (shown_) std::fputs("\r\x1b[K", stderr);
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    if (cv_.wait_for(lock, std::chrono::milliseconds(700), [this] { return done_; })) return;
    while (!done_) {
      shown_ = true;
      if (counters_) {
        std::fprintf(stderr, "\r\x1b[Klendo registros do %s: %llu arquivos, %.0f MB", name_.c_str(),
                     static_cast<unsigned long long>(counters_->filesSeen.load()),
                     static_cast<double>(counters_->bytesRead.load()) / 1e6);
      } else {
        std::fprintf(stderr, "\r\x1b[Kcontando atividade do %s…", name_.c_str());
      }
      std::fflush(stderr);
      cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; });
    }
  }

  bool enabled_;
  std::string name_;
  LedgerProgress* counters_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool shown_ = false;
};


}  // namespace meterly::app
