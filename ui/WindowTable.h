// The process's map from window handles to their window objects, and the
// stack of windows about to be created (matched by the creation hook).
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "platform/win/WinTypes.h"

namespace KVW {

class Window;

struct WindowTableEntry {
    HWND handle;
    Window* object;
};

// Sorted by handle in ascending unsigned order.
class WindowTable {
public:
    WindowTable() noexcept = default;
    ~WindowTable() { KVS::DynArrayFree(entries_); }
    WindowTable(const WindowTable&) = delete;
    WindowTable& operator=(const WindowTable&) = delete;

    // The window object of a handle; EInternal when the handle is not listed.
    Window* Find(HWND handle) const;
    // Null when the handle is not listed.
    Window* FindOrNull(HWND handle) const noexcept;
    // A handle listed already gets the new object.
    void Insert(HWND handle, Window* object);
    // Inserts at index 0..Count(): ERange outside it, EOverflow at INT_MAX
    // entries, EOutOfMemory when growing fails. The caller keeps the order.
    void InsertAt(int32_t index, WindowTableEntry entry);
    // The index at which a handle is or would be listed.
    int32_t IndexOf(HWND handle) const noexcept { return LowerBound(handle); }
    void Remove(HWND handle) noexcept;
    // Removes the handle's entry; EInternal when it is not listed.
    void Remove(HWND handle, Window* object);
    int32_t Count() const noexcept { return entries_.count; }

private:
    int32_t LowerBound(HWND handle) const noexcept;
    KVS::DynArray<WindowTableEntry> entries_{};
};

struct CreationEntry {
    uint64_t key; // the creation-data word's address in the template; 0 for the dialog itself
    Window* object;
};

class CreationStack {
public:
    CreationStack() noexcept = default;
    ~CreationStack() { KVS::DynArrayFree(entries_); }
    CreationStack(const CreationStack&) = delete;
    CreationStack& operator=(const CreationStack&) = delete;

    KVS::DynArray<CreationEntry>& Entries() noexcept { return entries_; }
    int32_t Count() const noexcept { return entries_.count; }

    // Pushes on top; EOverflow or EOutOfMemory leave the stack unchanged.
    void Push(uint64_t key, Window* object);
    // The index of the topmost entry with the key, -1 for none.
    int32_t FindFromTop(uint64_t key) const noexcept;
    // Removes one entry; later entries move down.
    void RemoveAt(int32_t index) noexcept;
    void Clear() noexcept { entries_.count = 0; }

private:
    KVS::DynArray<CreationEntry> entries_{};
};

// The table and the stack the window framework works on: those of the
// program globals, attached by the window-system start-up (tests attach
// their own). Windows() and PendingCreations() throw EInternal while none is
// attached.
void AttachWindowRegistry(WindowTable* windows, CreationStack* creations) noexcept;
WindowTable& Windows();
CreationStack& PendingCreations();
bool WindowRegistryAttached() noexcept;

} // namespace KVW
