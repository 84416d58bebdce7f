// The Qt 6 Widgets backend of the window layer. Every window gets a widget
// peer; the system control classes act on real Qt widgets and send the
// notifications the program expects, in the order it expects them.
//
// Threading: Qt widgets live on the thread that starts the backend, so every
// window of the process must belong to that thread. While that thread waits
// in GetMessageW (a modal loop, the message loop of the program) the
// backend keeps Qt's events flowing by handing the thread short turns of
// Qt's event processing; while a Qt dialog runs its own loop (message boxes,
// file and colour dialogs) the window messages of the thread keep flowing.
#pragma once

#include "platform/ui/UiBackend.h"

class QWidget;

namespace Ui {

// Creates the QApplication when none exists (platform and DPI as set in the
// environment), installs the backend, registers the file dialog classes
// with COM on this thread when COM is initialised, and starts the event
// pump. False (last error set) when Qt cannot start. Calling it again is a
// no-op that returns true.
bool StartQtUi();
// True when Qt has a window system to start on: QT_QPA_PLATFORM names one
// that needs no display server (offscreen, minimal, vnc...), or DISPLAY or
// WAYLAND_DISPLAY is set. Qt ends the process when it cannot connect, so
// callers ask first.
bool QtDisplayAvailable();
// Destroys every window still open, removes the backend and stops the pump.
void StopQtUi();

// The widget that shows hwnd (null when there is none); for tests and for
// the parts of the program that embed their own Qt drawing.
QWidget* PeerWidget(HWND hwnd);
// The window a peer widget shows, or null.
HWND WindowOfWidget(const QWidget* widget);

// Serves the Qt events that are waiting (tests and loops that poll).
void ProcessQtEvents();

} // namespace Ui
