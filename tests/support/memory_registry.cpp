/*
 * Models registry keys as a tree of shared nodes that paths are walked through, from the root or
 * from an open key. Handles share the registry's one mutex and hold their node, so they see each
 * other's writes and stay usable after the key or the registry itself is gone. Methods that touch
 * the tree take the mutex, and the helpers expect it to be held already.
 */
#include "support/memory_registry.hpp"

#include <algorithm>
#include <vector>

namespace meterly::platform {

namespace {
std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Empty pieces are dropped, so "\A\\B\" gives A and B, and an empty path gives no parts. After the
// last piece, end is path.size(), which moves start past it and ends the loop.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}
}  // namespace

struct MemoryRegistry::Node {
  std::string name;
  bool unopenable = false;
  bool deleted = false;
  std::vector<std::shared_ptr<Node>> children;           // creation order
  std::vector<std::pair<std::string, RegValue>> values;  // creation order

  std::shared_ptr<Node> child(std::string_view n) const {
    const std::string f = fold(n);
    for (const auto& c : children) {
      if (fold(c->name) == f) return c;
    }
    return nullptr;
  }
  // The pointer leads into the vector, so it holds only until a value is added or erased; use it
  // under the lock.
  RegValue* findValue(std::string_view n) {
    const std::string f = fold(n);
    for (auto& [k, v] : values) {
      if (fold(k) == f) return &v;
    }
    return nullptr;
  }
};

namespace {

using Node = MemoryRegistry::Node;

// An empty path gives `from` itself. Null comes back only when createMissing is false. Unopenable
// keys on the way do not stop the walk; callers test just the last one.
std::shared_ptr<Node> walk(const std::shared_ptr<Node>& from, std::string_view path, bool createMissing) {
  std::shared_ptr<Node> node = from;
  for (const auto& part : splitPath(path)) {
    auto next = node->child(part);
    if (!next) {
      if (!createMissing) return nullptr;
      next = std::make_shared<Node>();
      // The spelling that first creates a key is the one subkeys() lists; later lookups may differ
      // in case.
      next->name = part;
      node->children.push_back(next);
    }
    node = next;
  }
  return node;
}

class MemoryKey final : public RegistryKey {
 public:
  MemoryKey(std::shared_ptr<std::mutex> mutex, std::shared_ptr<Node> node, bool writable)
      : mutex_(std::move(mutex)), node_(std::move(node)), writable_(writable) {}

  std::vector<std::string> subkeys() const override {
    std::lock_guard lock(*mutex_);
    std::vector<std::string> names;
    for (const auto& c : node_->children) names.push_back(c->name);
    return names;
  }

  std::unique_ptr<RegistryKey> open(std::string_view subkey, RegAccess access) const override {
    std::lock_guard lock(*mutex_);
    auto node = walk(node_, subkey, false);
    // The deleted test matters for handles older than a deleteTree: their node still resolves an
    // empty subkey or its children, though the root no longer reaches them.
    if (!node || node->unopenable || node_->deleted) return nullptr;
    return std::make_unique<MemoryKey>(mutex_, node, access == RegAccess::ReadWrite);
  }

  std::optional<RegValue> value(std::string_view name) const override {
    std::lock_guard lock(*mutex_);
    if (auto* v = node_->findValue(name)) return *v;
    return std::nullopt;
  }

  std::error_code setValue(std::string_view name, const RegValue& value) override {
    std::lock_guard lock(*mutex_);
    if (!writable_) return std::make_error_code(std::errc::permission_denied);
    if (node_->deleted) return std::make_error_code(std::errc::no_such_file_or_directory);
    // Overwriting keeps the value's first spelling and its place in the order.
    if (auto* v = node_->findValue(name)) {
      *v = value;
    } else {
      node_->values.emplace_back(std::string(name), value);
    }
    return {};
  }

  std::error_code deleteValue(std::string_view name) override {
    std::lock_guard lock(*mutex_);
    if (!writable_) return std::make_error_code(std::errc::permission_denied);
    const std::string f = fold(name);
    auto& vals = node_->values;
    const auto it = std::find_if(vals.begin(), vals.end(), [&](const auto& kv) { return fold(kv.first) == f; });
    if (it == vals.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
    vals.erase(it);
    return {};
  }

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::shared_ptr<Node> node_;
  bool writable_;
};

// Marks the whole subtree, because a handle may be open on any key below the one removed.
void markDeleted(Node& node) {
  node.deleted = true;
  for (auto& c : node.children) markDeleted(*c);
}

}  // namespace

MemoryRegistry::MemoryRegistry() : mutex_(std::make_shared<std::mutex>()), root_(std::make_shared<Node>()) {}
MemoryRegistry::~MemoryRegistry() = default;

std::unique_ptr<RegistryKey> MemoryRegistry::open(std::string_view path, RegAccess access) {
  std::lock_guard lock(*mutex_);
  auto node = walk(root_, path, false);
  // No deleted test is needed here: deleteTree unlinks the node, so a walk from the root cannot
  // reach it.
  if (!node || node->unopenable) return nullptr;
  return std::make_unique<MemoryKey>(mutex_, node, access == RegAccess::ReadWrite);
}

std::unique_ptr<RegistryKey> MemoryRegistry::create(std::string_view path, std::error_code& error) {
  std::lock_guard lock(*mutex_);
  // Creates missing parents too; an existing key is opened with its values intact.
  auto node = walk(root_, path, true);
  if (node->unopenable) {
    error = std::make_error_code(std::errc::permission_denied);
    return nullptr;
  }
  error.clear();
  return std::make_unique<MemoryKey>(mutex_, node, true);
}

std::error_code MemoryRegistry::deleteTree(std::string_view path) {
  std::lock_guard lock(*mutex_);
  const auto parts = splitPath(path);
  if (parts.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::string parentPath;
  // For "A\B\C" this builds "A\B\"; for a single part it stays empty, which walks to the root.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parentPath += parts[i] + "\\";
  auto parent = walk(root_, parentPath, false);
  if (!parent) return std::make_error_code(std::errc::no_such_file_or_directory);
  auto& kids = parent->children;
  const std::string f = fold(parts.back());
  const auto it = std::find_if(kids.begin(), kids.end(), [&](const auto& c) { return fold(c->name) == f; });
  if (it == kids.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
  // Must come before the erase, which invalidates the iterator and may free the node.
  markDeleted(**it);
  kids.erase(it);
  return {};
}

void MemoryRegistry::set(std::string_view path, std::string_view name, const RegValue& value) {
  // Takes no lock of its own, since create and setValue each lock the non-recursive mutex. On an
  // unopenable key nothing is written and the error is dropped.
  std::error_code ec;
  auto key = create(path, ec);
  if (key) key->setValue(name, value);
}

// Creates the key if absent. Handles already open on it keep working, as the flag is read only on
// opening.
void MemoryRegistry::makeUnopenable(std::string_view path) {
  std::lock_guard lock(*mutex_);
  walk(root_, path, true)->unopenable = true;
}

}  // namespace meterly::platform
