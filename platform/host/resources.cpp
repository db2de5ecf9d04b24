// The resources of the program's own module, which tests set: FindResourceA,
// FindResourceExA, EnumResourceLanguagesA, SizeofResource, LoadResource and LockResource
// as the updater uses them to reach its
// embedded package in place.
//
// The program's module handle is the address of a static object, distinct from every
// other handle. An HRSRC is the address of a Resource held by the state, and the HGLOBAL
// LoadResource gives is the address of that Resource's `loaded` member, so each function
// can refuse a handle of the wrong kind (an HRSRC passed to LockResource gives null)
// instead of following it. Bytes stay where they are until Reset, also after a later
// SetResource replaced the resource.

#include <algorithm>
#include <cstring>
#include <vector>
#include <stdexcept>

#include "platform/host/host_internal.h"

using namespace host::detail;

namespace {

char programModule;

constexpr WORD kJapanese = 1041;
constexpr WORD kNeutral = 0;

// The program's module; a null module stands for it too, as in FindResourceA.
bool IsProgramModule(HMODULE module) { return !module || module == host::ProgramInstance(); }

// The resource (replaced or not) whose address an HRSRC carries. Lock held.
Resource* FindByHandle(HRSRC handle) {
  for (const auto& resource : TheState().resources)
    if (reinterpret_cast<HRSRC>(resource.get()) == handle) return resource.get();
  return nullptr;
}

bool TypeMatches(const Resource& resource, LPCSTR type) {
  if (const auto number = IntegerName(type)) return resource.typeName.empty() && resource.typeId == *number;
  return !resource.typeName.empty() && NamesEqualIgnoringCase(resource.typeName, type);
}

// Japanese first, then neutral, then the lowest language id.
int LanguageRank(WORD language) {
  if (language == kJapanese) return -2;
  if (language == kNeutral) return -1;
  return language;
}

void AddResource(std::unique_ptr<Resource> fresh, const std::string& bytes) {
  fresh->size = static_cast<DWORD>(bytes.size());
  fresh->bytes = std::make_unique<BYTE[]>(bytes.size() + 1);  // never null, also for 0 bytes
  std::memcpy(fresh->bytes.get(), bytes.data(), bytes.size());
  auto lock = Lock();
  for (const auto& held : TheState().resources) {
    const bool sameType = held->typeName.empty()
                              ? fresh->typeName.empty() && held->typeId == fresh->typeId
                              : NamesEqualIgnoringCase(held->typeName, fresh->typeName);
    if (sameType && held->id == fresh->id && held->language == fresh->language) held->replaced = true;
  }
  TheState().resources.push_back(std::move(fresh));
}

}  // namespace

namespace host::detail {

std::optional<WORD> IntegerName(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return LOWORD(name);
  if (name[0] != '#' || name[1] == 0) return std::nullopt;
  unsigned value = 0;
  for (const char* digit = name + 1; *digit; ++digit) {
    if (*digit < '0' || *digit > '9') return std::nullopt;
    value = value * 10 + unsigned(*digit - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<WORD>(value);
}

}  // namespace host::detail

// Names and types may be integers (MAKEINTRESOURCEA, or "#102") or strings; a string type
// is compared without regard to case. Every resource the tests set has an integer name.
HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  auto lock = Lock();
  if (!IsProgramModule(module) || !type) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const std::optional<WORD> id = name ? IntegerName(name) : std::nullopt;
  bool typeFound = false;
  Resource* best = nullptr;
  for (const auto& resource : TheState().resources) {
    if (resource->replaced || !TypeMatches(*resource, type)) continue;
    typeFound = true;
    if (!id || resource->id != *id) continue;
    if (!best || LanguageRank(resource->language) < LanguageRank(best->language)) best = resource.get();
  }
  if (!best) {
    SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(best);
}

// The resource of exactly `language`, else (as Windows falls back) the one FindResourceA
// would give: a caller that needs one language must check the language it got.
HRSRC WINAPI FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
  {
    auto lock = Lock();
    const std::optional<WORD> id = name && IsProgramModule(module) && type ? IntegerName(name) : std::nullopt;
    if (id) {
      for (const auto& resource : TheState().resources) {
        if (!resource->replaced && TypeMatches(*resource, type) && resource->id == *id &&
            resource->language == language) {
          return reinterpret_cast<HRSRC>(resource.get());
        }
      }
    }
  }
  return FindResourceA(module, name, type);
}

// Every language of the resource, in ascending order, until the callback returns FALSE.
// FALSE with ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND when there is
// none, as on Windows.
BOOL WINAPI EnumResourceLanguagesA(HMODULE module, LPCSTR type, LPCSTR name, ENUMRESLANGPROCA callback,
                                   LONG_PTR param) {
  std::vector<WORD> languages;
  bool typeFound = false;
  {
    auto lock = Lock();
    if (!IsProgramModule(module) || !type || !callback) {
      SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
      return FALSE;
    }
    const std::optional<WORD> id = name ? IntegerName(name) : std::nullopt;
    for (const auto& resource : TheState().resources) {
      if (resource->replaced || !TypeMatches(*resource, type)) continue;
      typeFound = true;
      if (id && resource->id == *id) languages.push_back(resource->language);
    }
  }
  if (languages.empty()) {
    SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::sort(languages.begin(), languages.end());
  for (WORD language : languages) {
    if (!callback(module, type, name, language, param)) return FALSE;
  }
  return TRUE;
}

DWORD WINAPI SizeofResource(HMODULE module, HRSRC handle) {
  auto lock = Lock();
  const Resource* resource = IsProgramModule(module) ? FindByHandle(handle) : nullptr;
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return resource->size;
}

HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC handle) {
  auto lock = Lock();
  Resource* resource = IsProgramModule(module) ? FindByHandle(handle) : nullptr;
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (TheState().loadResourceFails) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return &resource->loaded;
}

LPVOID WINAPI LockResource(HGLOBAL loaded) {
  auto lock = Lock();
  for (const auto& resource : TheState().resources)
    if (&resource->loaded == loaded) return resource->bytes.get();
  return nullptr;
}

namespace host {

HINSTANCE ProgramInstance() { return reinterpret_cast<HINSTANCE>(&programModule); }

void SetResource(const std::string& type, WORD id, WORD language, const std::string& bytes) {
  if (type.empty()) throw std::invalid_argument("SetResource: empty type name");
  auto fresh = std::make_unique<Resource>();
  fresh->typeName = type;
  fresh->id = id;
  fresh->language = language;
  AddResource(std::move(fresh), bytes);
}

void SetResource(WORD type, WORD id, WORD language, const std::string& bytes) {
  auto fresh = std::make_unique<Resource>();
  fresh->typeId = type;
  fresh->id = id;
  fresh->language = language;
  AddResource(std::move(fresh), bytes);
}

void SetLoadResourceFails(bool fails) {
  auto lock = Lock();
  TheState().loadResourceFails = fails;
}

}  // namespace host
