#include "base/Registry.h"

#include <cstddef>

#include "base/Exceptions.h"

namespace KVS {

void RegKeyClose(RegKey& key) noexcept
{
    HKEY h = key.handle_;
    key.handle_ = nullptr;
    if (h == nullptr || h == HKEY_CLASSES_ROOT || h == HKEY_LOCAL_MACHINE)
        return;
    // A failed close has nobody to report to; the handle is gone either way.
    RegCloseKey(h);
}

void RegWriteString(const RegKey& key, const WCHAR* text)
{
    if (text == nullptr)
        throw EInvalidPtr();
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    // The byte count must fit the DWORD size argument.
    if (length >= (size_t{0xFFFFFFFFu} / sizeof(WCHAR)))
        throw EOverflow();
    const DWORD bytes = static_cast<DWORD>((length + 1) * sizeof(WCHAR));
    if (RegSetValueExW(key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes) != ERROR_SUCCESS)
        throw EWinRegestryOp();
}

} // namespace KVS
