// The system control classes of the Qt backend, one file each: what the
// dispatch in QtControls.cpp calls in them, and what they share.
#pragma once

#include <QPalette>
#include <QRect>
#include <QString>

#include "platform/ui/qt/QtPeer.h"

namespace Ui::QtDetail {

// Runs a change that the backend makes to bring a widget in line with its
// window, with `flag` set (the peer's syncing flag, or the quiet flag of a
// list or a tree): the widget's signals during the change are the backend's
// own doing and are not sent on as notifications.
template <class F>
void Quietly(bool& flag, F&& change)
{
    flag = true;
    change();
    flag = false;
}

QRect RectOf(const RECT& r);
// A single-line edit and a closed drop-down box are one line high, whatever
// the height of their rectangle (a drop-down's is that of its dropped list;
// an edit's may be a taller row's); they keep its top.
QRect OneLine(const Peer& p, QRect r);
// Moves the widget without the move being taken for the user's.
void SetWidgetRect(Peer& p, const QRect& r);

// Each class makes its widget for the window described and answers the
// messages that are its own; the rest go to DefaultControlProc.
QWidget* CreateButton(Peer& p, const PeerDescription& d, QWidget* parent);
LRESULT ButtonProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam);
void SetButtonText(Peer& p, const QString& text);

QWidget* CreateEdit(Peer& p, const PeerDescription& d, QWidget* parent);
LRESULT EditProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam);

QWidget* CreateStatic(Peer& p, const PeerDescription& d, QWidget* parent);

QWidget* CreateCombo(Peer& p, const PeerDescription& d, QWidget* parent);
LRESULT ComboProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam);

QWidget* CreateTrackbar(Peer& p, const PeerDescription& d, QWidget* parent);
LRESULT TrackProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam);

QWidget* CreateUpDown(Peer& p, const PeerDescription& d, QWidget* parent);
LRESULT UpDownProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam);
// Places an up-down against its buddy edit, and the buddy beside it.
void PlaceAttached(Peer& upDown);

QWidget* CreateProgress(Peer& p, const PeerDescription& d, QWidget* parent);
LRESULT ProgressProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam);

QWidget* CreateTab(Peer& p, const PeerDescription& d, QWidget* parent);
LRESULT TabProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam);

QWidget* CreateList(Peer& p, QWidget* parent);
LRESULT ListProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam);

QWidget* CreateTree(Peer& p, const PeerDescription& d, QWidget* parent);
LRESULT TreeProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace Ui::QtDetail
