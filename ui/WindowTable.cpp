/*
 * Keeps the two structures that tie windows to their objects. The table is an array sorted by
 * handle value, so its lookups and removals share the binary search in LowerBound; the creation
 * stack is an array searched from its end. Both hold plain pointers and delete no Window.
 * AttachWindowRegistry has to run before Windows() or PendingCreations(), which throw while
 * nothing is attached.
 */
#include "ui/WindowTable.h"

#include <cstring>

#include "base/Exceptions.h"

namespace KVW {

int32_t WindowTable::LowerBound(HWND handle) const noexcept
{
    const auto key = reinterpret_cast<uintptr_t>(handle);
    int32_t lo = 0, hi = entries_.count;
    while (lo < hi) {
        // Finds the first entry not below the key. With handles 0x10, 0x20, 0x30, the key 0x20
        // narrows 0..3 to 0..1 and then 1..1, giving 1; the key 0x40 gives 3, the count, so
        // callers check the bound before reading.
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
    // The ranges overlap, hence memmove; for the last entry the length is zero.
    std::memmove(entries_.items + i, entries_.items + i + 1,
                 static_cast<size_t>(entries_.count - i - 1) * sizeof(WindowTableEntry));
    --entries_.count;
}

void WindowTable::InsertAt(int32_t index, WindowTableEntry entry)
{
    if (entries_.count == INT32_MAX)
        throw KVS::EOverflow();
    if (index < 0 || index > entries_.count)
        throw KVS::ERange();
    // The sort order is not checked: index has to be the handle's LowerBound position, or later
    // searches miss entries.
    KVS::InsertAt(entries_, index, entry);
}

void WindowTable::Remove(HWND handle, Window* object)
{
    // A missing handle is an internal error here, while the one-argument form ignores it.
    const int32_t i = LowerBound(handle);
    if (i >= entries_.count || entries_.items[i].handle != handle)
        KVS::ThrowInternalError();
    (void)object;
    std::memmove(entries_.items + i, entries_.items + i + 1,
                 static_cast<size_t>(entries_.count - i - 1) * sizeof(WindowTableEntry));
    --entries_.count;
}

void CreationStack::Push(uint64_t key, Window* object) { KVS::Append(entries_, CreationEntry{key, object}); }

int32_t CreationStack::FindFromTop(uint64_t key) const noexcept
{
    // Of equal keys the latest push wins: with keys 7, 9, 7 a search for 7 gives index 2.
    for (int32_t i = entries_.count - 1; i >= 0; --i)
        if (entries_.items[i].key == key)
            return i;
    return -1;
}

void CreationStack::RemoveAt(int32_t index) noexcept
{
    // An entry may leave from the middle, the others keeping their order; the -1 of a failed
    // FindFromTop is ignored.
    if (index < 0 || index >= entries_.count)
        return;
    std::memmove(entries_.items + index, entries_.items + index + 1,
                 static_cast<size_t>(entries_.count - index - 1) * sizeof(CreationEntry));
    --entries_.count;
}

namespace {
WindowTable* g_windows = nullptr;
CreationStack* g_creations = nullptr;
} // namespace

// The pointers are borrowed: the caller's objects have to live as long as they are attached, and
// passing null detaches them.
void AttachWindowRegistry(WindowTable* windows, CreationStack* creations) noexcept
{
    g_windows = windows;
    g_creations = creations;
}

WindowTable& Windows()
{
    if (!g_windows)
        KVS::ThrowInternalError();
    return *g_windows;
}

CreationStack& PendingCreations()
{
    if (!g_creations)
        KVS::ThrowInternalError();
    return *g_creations;
}

bool WindowRegistryAttached() noexcept { return g_windows && g_creations; }

} // namespace KVW
