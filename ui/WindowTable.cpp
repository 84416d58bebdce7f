#include "ui/WindowTable.h"

#include <cstring>

#include "base/Exceptions.h"

namespace KVW {

int32_t WindowTable::LowerBound(HWND handle) const noexcept
{
    const auto key = reinterpret_cast<uintptr_t>(handle);
    int32_t lo = 0, hi = entries_.count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (reinterpret_cast<uintptr_t>(entries_.items[mid].handle) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

Window* WindowTable::FindOrNull(HWND handle) const noexcept
{
    const int32_t i = LowerBound(handle);
    return i < entries_.count && entries_.items[i].handle == handle ? entries_.items[i].object : nullptr;
}

Window* WindowTable::Find(HWND handle) const
{
    const int32_t i = LowerBound(handle);
    if (i >= entries_.count || entries_.items[i].handle != handle)
        KVS::ThrowInternalError();
    return entries_.items[i].object;
}

void WindowTable::Insert(HWND handle, Window* object)
{
    const int32_t i = LowerBound(handle);
    if (i < entries_.count && entries_.items[i].handle == handle) {
        entries_.items[i].object = object;
        return;
    }
    KVS::InsertAt(entries_, i, WindowTableEntry{handle, object});
}

void WindowTable::Remove(HWND handle) noexcept
{
    const int32_t i = LowerBound(handle);
    if (i >= entries_.count || entries_.items[i].handle != handle)
        return;
    std::memmove(entries_.items + i, entries_.items + i + 1,
                 static_cast<size_t>(entries_.count - i - 1) * sizeof(WindowTableEntry));
    --entries_.count;
}

} // namespace KVW
