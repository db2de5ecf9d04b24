// The registry: an in-memory tree under HKEY_CURRENT_USER that tests fill, read through
// RegOpenKeyExA, RegQueryValueExA and RegCloseKey with the documented rules.
//
// A key path is split at backslashes, code page 932 aware (the "A" functions convert to
// Unicode first, so a trail byte 0x5C is part of its character). Key and value names
// compare equal ignoring ASCII case. An HKEY handed out is a number from a counter that
// Reset does not rewind, so a handle from before a Reset, or one already closed, is
// refused with ERROR_INVALID_HANDLE instead of naming another key. Only
// HKEY_CURRENT_USER exists as a predefined key.
//
// Values are kept as the bytes RegQueryValueExA returns: no conversion, and a string
// stored without its NUL comes back without one, as Windows documents.

#include <cstring>
#include <stdexcept>

#include "platform/host/host_internal.h"

using namespace host::detail;

namespace {

// Numbers of HKEYs handed out; apart from the predefined keys' range (0x80000000 up).
uintptr_t nextKeyHandle = 0x1000;

// The components of a key path; nullopt when one of them is empty (a leading, doubled or
// trailing backslash). An empty path has no components: the key itself.
std::optional<std::vector<std::string>> SplitKeyPath(const std::string& path) {
  std::vector<std::string> components;
  if (path.empty()) return components;
  std::string component;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (IsDBCSLeadByte(static_cast<BYTE>(c)) && i + 1 < path.size()) {
      component += c;
      component += path[++i];
    } else if (c == '\\') {
      if (component.empty()) return std::nullopt;
      components.push_back(std::move(component));
      component.clear();
    } else {
      component += c;
    }
  }
  if (component.empty()) return std::nullopt;
  components.push_back(std::move(component));
  return components;
}

RegistryKey* FindSubkey(RegistryKey* key, const std::string& name) {
  for (const auto& subkey : key->subkeys)
    if (NamesEqualIgnoringCase(subkey->name, name)) return subkey.get();
  return nullptr;
}

RegistryValue* FindValue(RegistryKey* key, const std::string& name) {
  for (RegistryValue& value : key->values)
    if (NamesEqualIgnoringCase(value.name, name)) return &value;
  return nullptr;
}

// The key at `path` below the tree's root, made with the keys above it. Lock held.
RegistryKey* MakeKey(const std::string& path) {
  const auto components = SplitKeyPath(path);
  if (!components) throw std::invalid_argument("registry key path with an empty component: " + path);
  RegistryKey* key = &TheState().currentUser;
  for (const std::string& name : *components) {
    RegistryKey* subkey = FindSubkey(key, name);
    if (!subkey) {
      key->subkeys.push_back(std::make_unique<RegistryKey>());
      subkey = key->subkeys.back().get();
      subkey->name = name;
    }
    key = subkey;
  }
  return key;
}

bool IsCurrentUser(HKEY key) { return key == HKEY_CURRENT_USER; }

// The open key an HKEY names (HKEY_CURRENT_USER with every right); nullopt for others.
std::optional<OpenRegistryKey> FindOpenKey(HKEY key) {
  State& state = TheState();
  if (IsCurrentUser(key)) return OpenRegistryKey{&state.currentUser, "", ~REGSAM{0}};
  const auto found = state.openRegistryKeys.find(reinterpret_cast<uintptr_t>(key));
  if (found == state.openRegistryKeys.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Opens `subKey` below `key` (HKEY_CURRENT_USER or an open key); a null or empty
// `subKey` opens `key` again. `*result` is left alone on failure.
LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM samDesired,
                             PHKEY result) {
  auto lock = Lock();
  State& state = TheState();
  const std::optional<OpenRegistryKey> parent = FindOpenKey(key);
  const std::string sub = subKey ? subKey : "";
  std::string path = parent ? parent->path : "";
  if (!sub.empty()) path = path.empty() ? sub : path + "\\" + sub;

  LONG status = ERROR_SUCCESS;
  RegistryKey* found = nullptr;
  if (!parent) {
    status = ERROR_INVALID_HANDLE;
  } else if (options != 0 || !result) {
    status = ERROR_INVALID_PARAMETER;
  } else if (const auto components = SplitKeyPath(sub); !components) {
    status = ERROR_FILE_NOT_FOUND;
  } else {
    found = parent->key;
    for (const std::string& name : *components) {
      found = FindSubkey(found, name);
      if (!found) break;
    }
    if (!found) status = ERROR_FILE_NOT_FOUND;
  }
  state.registryOpens.push_back(host::RegistryOpenRecord{path, samDesired, status});
  if (status != ERROR_SUCCESS) return status;

  const uintptr_t handle = nextKeyHandle;
  nextKeyHandle += 4;
  state.openRegistryKeys[handle] = OpenRegistryKey{found, path, samDesired};
  *result = reinterpret_cast<HKEY>(handle);
  return ERROR_SUCCESS;
}

// The documented rules: a missing value is ERROR_FILE_NOT_FOUND; with no data buffer the
// size needed is reported; a buffer too small gives ERROR_MORE_DATA with the size needed
// and is not written; otherwise the data is copied and *dataSize is its size. *type is
// set whenever the value exists. The key must have been opened with KEY_QUERY_VALUE.
LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                LPBYTE data, LPDWORD dataSize) {
  auto lock = Lock();
  const std::optional<OpenRegistryKey> open = FindOpenKey(key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  if (!(open->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  const RegistryValue* value = FindValue(open->key, valueName ? valueName : "");
  if (!value) return ERROR_FILE_NOT_FOUND;

  if (type) *type = value->type;
  const auto needed = static_cast<DWORD>(value->data.size());
  if (!data) {
    if (dataSize) *dataSize = needed;
    return ERROR_SUCCESS;
  }
  if (*dataSize < needed) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(data, value->data.data(), needed);
  *dataSize = needed;
  return ERROR_SUCCESS;
}

// Closing HKEY_CURRENT_USER succeeds and changes nothing, as for every predefined key.
LSTATUS WINAPI RegCloseKey(HKEY key) {
  auto lock = Lock();
  if (IsCurrentUser(key)) return ERROR_SUCCESS;
  return TheState().openRegistryKeys.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS
                                                                             : ERROR_INVALID_HANDLE;
}

namespace host {

void SetRegistryValue(const std::string& keyPath, const std::string& name, DWORD type,
                      const std::string& bytes) {
  auto lock = Lock();
  RegistryKey* key = MakeKey(keyPath);
  if (RegistryValue* value = FindValue(key, name)) {
    value->type = type;
    value->data = bytes;
  } else {
    key->values.push_back(RegistryValue{name, type, bytes});
  }
}

void SetRegistryString(const std::string& keyPath, const std::string& name,
                       const std::string& text) {
  SetRegistryValue(keyPath, name, REG_SZ, text + '\0');
}

void SetRegistryDword(const std::string& keyPath, const std::string& name, DWORD value) {
  std::string bytes(sizeof value, '\0');
  for (size_t i = 0; i < sizeof value; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  SetRegistryValue(keyPath, name, REG_DWORD, bytes);  // little-endian, as on x86
}

bool RemoveRegistryValue(const std::string& keyPath, const std::string& name) {
  auto lock = Lock();
  RegistryKey* key = MakeKey(keyPath);
  for (auto value = key->values.begin(); value != key->values.end(); ++value) {
    if (NamesEqualIgnoringCase(value->name, name)) {
      key->values.erase(value);
      return true;
    }
  }
  return false;
}

void CreateRegistryKey(const std::string& keyPath) {
  auto lock = Lock();
  MakeKey(keyPath);
}

std::vector<RegistryOpenRecord> RegistryOpens() {
  auto lock = Lock();
  return TheState().registryOpens;
}

int OpenRegistryKeys() {
  auto lock = Lock();
  return static_cast<int>(TheState().openRegistryKeys.size());
}

}  // namespace host
