#pragma once
// An in-memory registry hive for tests: key and value names compare without regard to ASCII case, as in
// Windows; subkeys enumerate in creation order. A key can be made unopenable to test access failures.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/system.hpp"

namespace meterly::platform {

class MemoryRegistry final : public Registry {
 public:
  struct Node;

  MemoryRegistry();
  ~MemoryRegistry() override;

  std::unique_ptr<RegistryKey> open(std::string_view path, RegAccess access = RegAccess::Read) override;
  std::unique_ptr<RegistryKey> create(std::string_view path, std::error_code& error) override;
  std::error_code deleteTree(std::string_view path) override;

  // Test helpers.
  void set(std::string_view path, std::string_view name, const RegValue& value);
  void makeUnopenable(std::string_view path);

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::shared_ptr<Node> root_;
};

}  // namespace meterly::platform
