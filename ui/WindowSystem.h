// Start and end of the window system of the GUI thread: the creation hook
// and the process's one Direct2D factory. The entry point attaches the
// program's window table and creation stack (AttachWindowRegistry) first.
#pragma once

#include "platform/ui/D2D.h"

namespace KVW {

// Installs the creation hook, then creates the factory unless it exists; a
// factory failure removes the hook again and throws EDirect2DFail.
void InitWindowSystem();
// Releases the factory and removes the hook. Safe to call twice.
void ShutdownWindowSystem() noexcept;
// Null outside InitWindowSystem / ShutdownWindowSystem.
ID2D1Factory* Direct2DFactory() noexcept;

} // namespace KVW
