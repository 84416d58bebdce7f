// The registry API the system's code is written against, kept in one SQLite
// database per user (see Registry.cpp for the storage rules).
//
// Differences from the Windows registry that callers must know:
// - a subkey argument is always ONE key name, never a path: "a\\b", "a/b" and
//   ".." are ordinary names of one key below the given one;
// - names of keys and values are compared exactly (case-sensitively);
// - HKEY_LOCAL_MACHINE can be named but holds nothing: every call on it fails
//   with ERROR_ACCESS_DENIED;
// - no security descriptors, key classes or links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win/WinTypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

// Only ever passed as null by this system; security descriptors are not kept.
struct SECURITY_ATTRIBUTES;
// Win32 layout: two DWORDs, low then high, 100 ns units since 1601-01-01 UTC.
struct FILETIME;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

// Access rights of a key handle.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// RegCreateKeyExW options.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
constexpr DWORD REG_OPTION_VOLATILE = 0x1;
constexpr DWORD REG_OPTION_CREATE_LINK = 0x2;
constexpr DWORD REG_OPTION_BACKUP_RESTORE = 0x4;

// RegCreateKeyExW dispositions.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Longest key name and value name, in UTF-16 units without the terminator.
constexpr DWORD kRegMaxKeyNameLength = 255;
constexpr DWORD kRegMaxValueNameLength = 16383;

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                     DWORD* lpdwDisposition);
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                      DWORD* lpcbData);
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD* lpReserved, LPWSTR lpClass,
                   DWORD* lpcchClass, FILETIME* lpftLastWriteTime);
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                   DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LONG RegFlushKey(HKEY hKey);
LONG RegCloseKey(HKEY hKey);

namespace tessaro_registry {

// Lets go of the database connection (open key handles stay valid; the next
// call opens the database again). Also done automatically before fork().
void CloseDatabase() noexcept;

// Diagnostics for leak checks: handles of this process that are open now
// (the predefined roots are not counted), and every RegCloseKey call made so
// far, the predefined roots included.
size_t OpenHandleCount() noexcept;
uint64_t CloseCallCount() noexcept;

// What is wrong with the store file, for telling a person when a call failed:
// the registry API itself answers only with Win32 codes.
struct StoreDiagnosis {
    std::string path;     // the database file the calls use now
    bool usable = false;  // it opens and passes SQLite's integrity check
    bool damaged = false; // it is there but is no sound registry: it needs moving aside
    std::string problem;  // what is wrong, in words; empty when usable
};

// Opens the store when it is not open and checks it whole; meant for error
// paths (the check reads every page).
StoreDiagnosis DiagnoseStore() noexcept;

// One sentence naming the file, what is wrong with it and what to do;
// empty for a usable store.
std::string StoreProblemAdvice(const StoreDiagnosis& diagnosis);

} // namespace tessaro_registry
