// Registry key holder and the default-value writer used by the class
// registration and the template store.
#pragma once

#include "platform/registry/Registry.h"
#include "platform/win/WinTypes.h"

namespace KVS {

class RegKey;

// Closes the held key and leaves the holder empty. The predefined roots
// HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE are never closed (a holder may hold
// them as the start of a walk); HKEY_CURRENT_USER is closed like any key.
void RegKeyClose(RegKey& key) noexcept;

// Holds one open registry key (null when none) and closes it on destruction,
// also while an exception unwinds through its owner.
class RegKey {
public:
    RegKey() noexcept = default;
    explicit RegKey(HKEY h) noexcept : handle_(h) {}
    ~RegKey() { RegKeyClose(*this); }

    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& other) noexcept : handle_(other.Release()) {}
    RegKey& operator=(RegKey&& other) noexcept
    {
        if (this != &other) {
            RegKeyClose(*this);
            handle_ = other.Release();
        }
        return *this;
    }

    HKEY Get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

    // The slot for a Reg* call's result; whatever was held is closed first.
    HKEY* Put() noexcept
    {
        RegKeyClose(*this);
        return &handle_;
    }

    // Gives up the key without closing it.
    HKEY Release() noexcept
    {
        HKEY h = handle_;
        handle_ = nullptr;
        return h;
    }

private:
    friend void RegKeyClose(RegKey& key) noexcept;
    HKEY handle_ = nullptr;
};

// Writes text as the key's default value, REG_SZ with its terminator stored.
// Throws EWinRegestryOp when the registry refuses the write.
void RegWriteString(const RegKey& key, const WCHAR* text);

} // namespace KVS
