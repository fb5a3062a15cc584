#pragma once
// The updater as the shell tests script it.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "updates.hpp"

namespace meterly::shell::test {

// An updater whose checks and installs answer what the test scripted, in order (the last answer repeats),
// or throw what it chose.
class ScriptedUpdates final : public UpdateService {
 public:
  update::CheckResult check() override {
    std::unique_lock lock(mutex_);
    ++checks_;
    if (!throwers_.empty()) {
      const auto thrower = std::move(throwers_.front());
      throwers_.erase(throwers_.begin());
      lock.unlock();
      thrower();
      lock.lock();
    }
    if (checks_ <= static_cast<int>(answers_.size())) return answers_[static_cast<std::size_t>(checks_ - 1)];
    return answers_.empty() ? update::CheckResult{update::NoUpdate{}} : answers_.back();
  }
  update::InstallResult install(const update::Release& release) override {
    std::unique_lock lock(mutex_);
    installed_.push_back(release.version);
    if (const auto thrower = installThrower_) {
      lock.unlock();
      thrower();
    }
    return installAnswer_;
  }
  // The next check throws what `thrower` throws instead of answering (one per call, in order).
  void throwNext(std::function<void()> thrower) {
    std::lock_guard lock(mutex_);
    throwers_.push_back(std::move(thrower));
  }
  // Every install throws what `thrower` throws.
  void installThrows(std::function<void()> thrower) {
    std::lock_guard lock(mutex_);
    installThrower_ = std::move(thrower);
  }
  void answer(std::vector<update::CheckResult> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
  }
  void installAnswer(update::InstallResult r) {
    std::lock_guard lock(mutex_);
    installAnswer_ = std::move(r);
  }
  int checks() {
    std::lock_guard lock(mutex_);
    return checks_;
  }
  std::vector<std::string> installed() {
    std::lock_guard lock(mutex_);
    return installed_;
  }

 private:
  std::mutex mutex_;
  std::vector<update::CheckResult> answers_;
  update::InstallResult installAnswer_ = update::Installed{};
  int checks_ = 0;
  std::vector<std::string> installed_;
  std::vector<std::function<void()>> throwers_;
  std::function<void()> installThrower_;
};

}  // namespace meterly::shell::test
