#pragma once
// A hierarchical settings store addressed like the registry: a hive, a key path of names
// separated by "\" (relative to the hive root; "" is the root itself) and a value name (""
// is the key's default value). Key and value names compare without regard to ASCII case
// and keep the case they were created with. Names are data only: nothing here builds a file
// path from them.
//
// HKEY_CURRENT_USER lives in the user's data directory and is read-write; HKEY_LOCAL_MACHINE
// is a machine-wide file that users only read. Every failure throws PlatformError (a key that
// does not exist: ERROR_FILE_NOT_FOUND; a write to a read-only hive: ERROR_ACCESS_DENIED; an
// empty name segment such as "a\\b": ERROR_INVALID_PARAMETER; a value or hive past its quota
// below: ERROR_NOT_ENOUGH_QUOTA, with nothing changed; database faults as in sqlite.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegistryType : std::uint32_t {
  REG_SZ = 1,
  REG_BINARY = 3,
  REG_DWORD = 4,
};

struct RegistryValue {
  RegistryType type = RegistryType::REG_BINARY;
  // REG_SZ: the text bytes as written (no terminator is added); REG_DWORD: 4 bytes,
  // little-endian; REG_BINARY: the bytes.
  std::vector<std::uint8_t> data;

  static RegistryValue string(std::string_view text);
  static RegistryValue dword(std::uint32_t value);
  static RegistryValue binary(std::vector<std::uint8_t> bytes);
};

// Web pages write values through the certificate component, so a hive is bounded: a value's
// data holds at most kMaxRegistryValueBytes (pages read back strings of up to 255 bytes, the
// component's own key records are a few dozen), and all keys and values of a hive take at
// most kMaxRegistryHiveBytes, counting each name and value's bytes and kRegistryEntryBytes
// for every key and value beside them.
inline constexpr std::size_t kMaxRegistryValueBytes = 16 * 1024;
inline constexpr std::size_t kMaxRegistryHiveBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kRegistryEntryBytes = 64;

class Registry {
 public:
  virtual ~Registry() = default;

  // Whether the key exists (the root always does).
  virtual bool keyExists(std::string_view keyPath) = 0;
  // Creates the key and any missing parents; an existing key is left as it is.
  virtual void createKey(std::string_view keyPath) = 0;
  // The value, or nullopt when the key exists but has no such value. Throws
  // ERROR_FILE_NOT_FOUND when the key does not exist.
  virtual std::optional<RegistryValue> readValue(std::string_view keyPath,
                                                 std::string_view valueName) = 0;
  // Sets the value of an existing key, replacing any earlier value of that name and type.
  // Throws ERROR_FILE_NOT_FOUND when the key does not exist.
  virtual void writeValue(std::string_view keyPath, std::string_view valueName,
                          const RegistryValue& value) = 0;
  // Removes a value; throws ERROR_FILE_NOT_FOUND when the key or the value does not exist.
  virtual void deleteValue(std::string_view keyPath, std::string_view valueName) = 0;
  // Removes a key that has no subkeys, with its values. Throws ERROR_FILE_NOT_FOUND when it
  // does not exist and ERROR_ACCESS_DENIED when it has subkeys (or is the root).
  virtual void deleteKey(std::string_view keyPath) = 0;
  // The names of the key's direct subkeys in the order they were created. Throws
  // ERROR_FILE_NOT_FOUND when the key does not exist.
  virtual std::vector<std::string> subkeys(std::string_view keyPath) = 0;
};

// HKEY_CURRENT_USER: userDataDirectory() + "/registry.db", created on first use.
std::unique_ptr<Registry> openCurrentUserRegistry();
// HKEY_LOCAL_MACHINE, read-only: the file named by $NUVAREL_MACHINE_REGISTRY, else
// /etc/nuvarel/registry.db. A missing file opens as an empty hive (every key lookup fails
// with ERROR_FILE_NOT_FOUND).
std::unique_ptr<Registry> openLocalMachineRegistry();
// A hive in the given database file; an administrator's tool (and the tests) write the
// machine file through this with readOnly = false.
std::unique_ptr<Registry> openRegistryFile(const std::string& path, bool readOnly);

}  // namespace platform
