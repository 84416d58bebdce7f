// Helpers of the Qt backend tests: the backend runs on Qt's offscreen
// platform at 96 DPI, and a test drives the widgets like a user would.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/ui/CommCtrl.h"
#include "platform/ui/qt/QtUi.h"

namespace QtTest {

// Serves Qt's events and the window messages that wait, the way a message
// loop would.
inline void Pump()
{
    for (int i = 0; i < 3; ++i) {
        Ui::ProcessQtEvents();
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            HWND root = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : nullptr;
            if (root && IsDialogMessageW(root, &m))
                continue;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
}

template <class W>
W* As(HWND hwnd)
{
    return qobject_cast<W*>(Ui::PeerWidget(hwnd));
}

// Runs action on the modal widget that comes up next (from a timer: the
// test never waits for a person); gives up after a few seconds by closing
// every modal widget.
inline void WhenModal(std::function<void(QWidget*)> action)
{
    auto* tries = new int(0);
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, tries, action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            delete tries;
            action(modal);
            return;
        }
        if (++*tries > 400) {
            timer->stop();
            timer->deleteLater();
            delete tries;
            ADD_FAILURE() << "no modal dialog came up";
        }
    });
    timer->start(10);
}

// As WhenModal, for the popup menu that comes up next.
inline void WhenPopup(std::function<void(QWidget*)> action)
{
    auto* tries = new int(0);
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, tries, action] {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup && popup->isVisible()) {
            timer->stop();
            timer->deleteLater();
            delete tries;
            action(popup);
            return;
        }
        if (++*tries > 400) {
            timer->stop();
            timer->deleteLater();
            delete tries;
            ADD_FAILURE() << "no popup menu came up";
        }
    });
    timer->start(10);
}

} // namespace QtTest
