// How a program opens the clipping demonstration, without its window headers.
#pragma once

#include "platform/win/WinTypes.h"

namespace ClipDemo {

// Shows the demonstration modally under the title; true when it ended with
// "Завершить".
bool RunWorkspace(const WCHAR* title);

} // namespace ClipDemo
