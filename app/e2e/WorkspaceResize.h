// A workspace window dragged smaller than its layout, as a user would with
// the window manager's frame: it keeps the size its layout needs, so that
// "Вычислить" and "Завершить" stay whole on the screen.
#pragma once

#include <QApplication>
#include <QProgressBar>
#include <QRect>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowPeers.h"
#include "workspaces/shell/WorkspaceShell.h"

namespace e2e {

// Resizes the workspace's window to 400 x 300, checks it and its two
// buttons, leaves the picture `picture` and gives the window its size back.
inline bool ExpectWorkspaceKeepsItsMinimum(Shell::WorkspaceWindow& ws, QWidget* window, const std::string& picture)
{
    MINMAXINFO limits{};
    limits.ptMaxTrackSize = POINT{0x7FFF, 0x7FFF};
    SendMessageW(ws.GetHandle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    const QSize minimum(limits.ptMinTrackSize.x, limits.ptMinTrackSize.y);
    // The window manager is told the layout's minimum.
    EXPECT_EQ(window->minimumSize(), minimum);
    EXPECT_GT(minimum.width(), 400);
    EXPECT_GT(minimum.height(), 300);

    const QSize before = window->size();
    window->resize(400, 300);
    QApplication::processEvents();
    EXPECT_GE(window->width(), minimum.width());
    EXPECT_GE(window->height(), minimum.height());
    RECT client{};
    GetClientRect(ws.GetHandle(), &client);
    EXPECT_EQ(client.right, window->width()) << "the window core has the size the window has";
    EXPECT_EQ(client.bottom, window->height());
    KVW::Window* buttons[] = {&ws.CalculateLink(), &ws.FinishButton()};
    for (KVW::Window* button : buttons) {
        QWidget* b = QtTest::Peer(*button);
        EXPECT_NE(b, nullptr);
        if (!b)
            continue;
        EXPECT_TRUE(b->isVisible());
        const QRect shown(b->mapTo(window, QPoint(0, 0)), b->size());
        EXPECT_TRUE(window->rect().contains(shown)) << "a button is cut off at " << shown.x() << ", " << shown.y();
    }
    const bool pictured = QtTest::SavePicture(window, picture);
    window->resize(before);
    QApplication::processEvents();
    return pictured;
}

// The progress bars of a computation dialog, all of one height.
inline void ExpectBarsOfOneHeight(QWidget* dialog, qsizetype atLeast)
{
    const QList<QProgressBar*> bars = dialog->findChildren<QProgressBar*>();
    EXPECT_GE(bars.size(), atLeast);
    // One pixel apart at most: dialog units round to pixels where each bar stands.
    for (QProgressBar* bar : bars)
        EXPECT_LE(std::abs(bar->height() - bars.front()->height()), 1);
}

} // namespace e2e
