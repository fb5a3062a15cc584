#pragma once
// A registry that places every path under a test key of another registry, so tests of Windows behaviour can
// run against the real registry without touching the user's own Run or NotifyIconSettings keys.
#include <string>

#include "platform/system.hpp"

namespace meterly::test {

class RerootedRegistry final : public platform::Registry {
 public:
  RerootedRegistry(platform::Registry& inner, std::string root) : inner_(inner), root_(std::move(root)) {}
  ~RerootedRegistry() override { inner_.deleteTree(root_); }

  std::unique_ptr<platform::RegistryKey> open(std::string_view path, platform::RegAccess access) override {
    return inner_.open(at(path), access);
  }
  std::unique_ptr<platform::RegistryKey> create(std::string_view path, std::error_code& error) override {
    return inner_.create(at(path), error);
  }
  std::error_code deleteTree(std::string_view path) override { return inner_.deleteTree(at(path)); }

 private:
  std::string at(std::string_view path) const { return root_ + "\\" + std::string(path); }
  platform::Registry& inner_;
  std::string root_;
};

}  // namespace meterly::test
