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
    void Remove(HWND handle) noexcept;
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

private:
    KVS::DynArray<CreationEntry> entries_{};
};

} // namespace KVW
