#include <algorithm>
#include <map>
#include <mutex>
#include <type_traits>

#include "platform/store/key_storage.h"
#include "platform/store/status.h"

namespace platform {
namespace {

struct VolatileContainer {
  std::string name;
  VolatileContents contents;
};

// Every object of a container shares its state; the table keeps the state of each container
// that still exists.
std::mutex g_lock;
std::map<std::string, std::shared_ptr<VolatileContainer>, std::less<>> g_containers;

class VolatileStorage final : public KeyStorage {
 public:
  explicit VolatileStorage(std::shared_ptr<VolatileContainer> container)
      : container_(std::move(container)) {}

  std::optional<KeyInfo> keyInfo(std::uint32_t keySpec) const override {
    return withKey(keySpec, [](const KeptKey& k) { return std::optional(k.info); });
  }

  std::optional<std::vector<std::uint8_t>> publicDer(std::uint32_t keySpec) const override {
    return withKey(keySpec, [](const KeptKey& k) { return std::optional(k.publicDer); });
  }

  std::optional<SecretBytes> privatePkcs8(std::uint32_t keySpec) const override {
    return withKey(keySpec, [](const KeptKey& k) { return std::optional(k.privatePkcs8); });
  }

  std::optional<std::vector<std::uint8_t>> certificate(std::uint32_t keySpec) const override {
    return withKey(keySpec, [](const KeptKey& k) { return k.certificate; });
  }

  void storeKey(const KeptKey& key) override {
    const std::lock_guard lock(g_lock);
    const auto it = g_containers.find(container_->name);
    if (it == g_containers.end() || it->second != container_) {
      throw PlatformError(NTE_BAD_KEYSET, "key container " + container_->name + " was deleted");
    }
    auto& keys = container_->contents.keys;
    std::erase_if(keys, [&](const KeptKey& k) { return k.keySpec == key.keySpec; });
    keys.push_back(key);
    keys.back().certificate.reset();
  }

  bool storeCertificate(std::uint32_t keySpec, std::span<const std::uint8_t> der) override {
    const std::lock_guard lock(g_lock);
    KeptKey* key = find(keySpec);
    if (!key) return false;
    key->certificate.emplace(der.begin(), der.end());
    return true;
  }

 private:
  // What `read` gives for the key of that kind, or nothing when there is none.
  template <typename Read>
  std::invoke_result_t<Read, const KeptKey&> withKey(std::uint32_t keySpec, Read read) const {
    const std::lock_guard lock(g_lock);
    const KeptKey* key = find(keySpec);
    return key ? read(*key) : std::nullopt;
  }

  KeptKey* find(std::uint32_t keySpec) const {
    auto& keys = container_->contents.keys;
    const auto it = std::find_if(keys.begin(), keys.end(),
                                 [keySpec](const KeptKey& k) { return k.keySpec == keySpec; });
    return it == keys.end() ? nullptr : &*it;
  }

  std::shared_ptr<VolatileContainer> container_;
};

}  // namespace

std::unique_ptr<KeyStorage> createVolatileStorage(std::string_view name,
                                                  std::string_view providerName,
                                                  std::uint32_t providerType) {
  const std::lock_guard lock(g_lock);
  if (g_containers.contains(name)) {
    throw PlatformError(NTE_EXISTS, "key container " + std::string(name) + " exists");
  }
  auto container = std::make_shared<VolatileContainer>(VolatileContainer{
      std::string(name), VolatileContents{std::string(providerName), providerType, {}}});
  g_containers.emplace(std::string(name), container);
  return std::make_unique<VolatileStorage>(std::move(container));
}

std::unique_ptr<KeyStorage> openVolatileStorage(std::string_view name) {
  const std::lock_guard lock(g_lock);
  const auto it = g_containers.find(name);
  return it == g_containers.end() ? nullptr : std::make_unique<VolatileStorage>(it->second);
}

bool deleteVolatileStorage(std::string_view name) {
  const std::lock_guard lock(g_lock);
  const auto it = g_containers.find(name);
  if (it == g_containers.end()) return false;
  g_containers.erase(it);
  return true;
}

std::optional<VolatileContents> volatileContents(std::string_view name) {
  const std::lock_guard lock(g_lock);
  const auto it = g_containers.find(name);
  return it == g_containers.end() ? std::nullopt : std::optional(it->second->contents);
}

}  // namespace platform
