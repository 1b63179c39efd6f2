#include "capicomp/system/registry_values.h"

#include <cstring>
#include <memory>
#include <optional>

#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "platform/store/registry.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

// The longest string value read back.
constexpr std::size_t kMaxStringBytes = 255;

struct RegistryName {
  std::string keyPath;
  std::string valueName;
};

// The entry checks common to the four operations; nullopt after recording the failure.
std::optional<RegistryName> enterRegistryOperation(Component& component, std::string_view name) {
  enterOperation(component, CapiError::kKeep);
  // The last backslash separates key from value: "Software\Demo\Port" gives the key
  // "Software\Demo" and the value "Port". A name that ends in a backslash gives an empty value
  // name.
  const std::size_t last = name.rfind('\\');
  if (name.empty() || last == std::string_view::npos) {
    setResult(component, code::kWrongParameters);
    return std::nullopt;
  }
  // Tested after the name, so a malformed name reports wrong parameters in protected mode too.
  if (!requireUnprotected(component)) return std::nullopt;
  return RegistryName{std::string(name.substr(0, last)), std::string(name.substr(last + 1))};
}

std::string readValue(Component& component, std::string_view name,
                      std::unique_ptr<platform::Registry> (*openHive)()) {
  const auto parts = enterRegistryOperation(component, name);
  if (!parts) return {};
  std::optional<platform::RegistryValue> value;
  try {
    value = openHive()->readValue(parts->keyPath, parts->valueName);
  } catch (const platform::PlatformError&) {
    setResult(component, code::kPermissionDenied);
    return {};
  }
  // An absent value gives empty text without recording an error, as do an oversized string, a
  // DWORD of the wrong size and other types.
  if (!value) return {};
  const auto& data = value->data;
  switch (value->type) {
    case platform::RegistryType::REG_SZ: {
      if (data.size() > kMaxStringBytes) return {};
      const std::string text(data.begin(), data.end());
      // Stored strings may carry a terminating zero; the text ends before the first one, or runs
      // to the end when there is none.
      return text.substr(0, text.find('\0'));
    }
    case platform::RegistryType::REG_DWORD: {
      if (data.size() != 4) return {};
      // The bytes are little-endian. The last one is widened to unsigned first, because shifting
      // 0x80 or more by 24 would not fit an int. FE FF FF FF becomes 0xFFFFFFFE and is returned as
      // "-2".
      const std::uint32_t raw =
          data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
      return std::to_string(static_cast<std::int32_t>(raw));
    }
    default:
      return {};
  }
}

std::int32_t writeValue(Component& component, std::string_view name,
                        const platform::RegistryValue& value) {
  const auto parts = enterRegistryOperation(component, name);
  if (!parts) return component.errorCode;
  try {
    auto hive = platform::openCurrentUserRegistry();
    hive->createKey(parts->keyPath);
    hive->writeValue(parts->keyPath, parts->valueName, value);
  } catch (const platform::PlatformError& error) {
    // A hive that is there but cannot take the value says why; other refusals keep the
    // system error as it was.
    if (platform::isWriteRefusal(error.status()))
      return setResult(component, code::kCannotWriteFile, error.status());
    return setResult(component, code::kPermissionDenied);
  }
  return component.errorCode;
}

}  // namespace

std::string RegReadHKCU(Component& component, std::string_view name) {
  return readValue(component, name, platform::openCurrentUserRegistry);
}

std::string RegReadHKLM(Component& component, std::string_view name) {
  return readValue(component, name, platform::openLocalMachineRegistry);
}

std::int32_t RegWriteHKCUInt(Component& component, std::string_view name, std::int32_t dw) {
  // The cast keeps the bit pattern, so a negative number survives the round trip: readValue turns
  // the DWORD back into a signed value.
  return writeValue(component, name,
                    platform::RegistryValue::dword(static_cast<std::uint32_t>(dw)));
}

std::int32_t RegWriteHKCUStr(Component& component, std::string_view name, std::string_view str) {
  return writeValue(component, name, platform::RegistryValue::string(str));
}

}  // namespace capicomp
