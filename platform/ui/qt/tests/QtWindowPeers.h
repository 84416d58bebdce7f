// The framework's windows and their Qt widgets, for tests that drive whole
// programs: the window object behind a widget, the widget behind a control,
// a click on a control's real button and text typed into an edit.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "platform/ui/qt/QtUi.h"
#include "ui/Edits.h"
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

// Replaces an edit's text by typing, as a user would: the field takes the
// focus, its text is selected and the keys go to it.
inline void TypeInto(KVW::EditBox& edit, const QString& text)
{
    auto* line = qobject_cast<QLineEdit*>(Peer(edit));
    ASSERT_NE(line, nullptr);
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, text);
}

} // namespace QtTest
