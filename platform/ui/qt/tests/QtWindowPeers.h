// The framework's windows and their Qt widgets, for tests that drive whole
// programs: the window object behind a widget, the widget behind a control,
// and a click on a control's real button.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <gtest/gtest.h>

#include "platform/ui/qt/QtUi.h"
#include "ui/Window.h"
#include "ui/WindowTable.h"

namespace QtTest {

// The framework's window object of type T that a widget shows, or null.
template <class T>
T* ObjectOf(QWidget* w)
{
    HWND h = Ui::WindowOfWidget(w);
    return h ? dynamic_cast<T*>(KVW::Windows().FindOrNull(h)) : nullptr;
}

inline QWidget* Peer(KVW::Window& control) { return Ui::PeerWidget(control.GetHandle()); }

inline void Click(KVW::Window& control)
{
    auto* b = qobject_cast<QAbstractButton*>(Peer(control));
    ASSERT_NE(b, nullptr);
    b->click();
}

} // namespace QtTest
