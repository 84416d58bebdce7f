// The peer of one window in the Qt backend and the widgets the system
// control classes are made of. GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/ui/UiBackend.h"
#include "platform/ui/qt/QtInternal.h"

class QAbstractButton;
class QLineEdit;
class QPlainTextEdit;
class QLabel;
class QComboBox;
class QSlider;
class QProgressBar;
class QTabBar;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;

namespace Ui::QtDetail {

struct Peer;

struct ListRow {
    std::vector<std::optional<std::u16string>> texts; // nullopt: asked with LVN_GETDISPINFOW
    LPARAM param = 0;
};
struct ListColumn {
    std::u16string title;
    int width = 0;
};

class ListModel : public QAbstractTableModel {
public:
    explicit ListModel(HWND hwnd) : hwnd_(hwnd) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    void BeginInsertRows(int first, int last) { beginInsertRows(QModelIndex(), first, last); }
    void EndInsertRows() { endInsertRows(); }
    void BeginRemoveRows(int first, int last) { beginRemoveRows(QModelIndex(), first, last); }
    void EndRemoveRows() { endRemoveRows(); }
    void BeginInsertColumns(int first, int last) { beginInsertColumns(QModelIndex(), first, last); }
    void EndInsertColumns() { endInsertColumns(); }
    void BeginRemoveColumns(int first, int last) { beginRemoveColumns(QModelIndex(), first, last); }
    void EndRemoveColumns() { endRemoveColumns(); }
    void RowChanged(int row) { emit dataChanged(index(row, 0), index(row, columnCount() - 1)); }

private:
    HWND hwnd_;
};

struct ListData {
    bool ownerData = false;
    int itemCount = 0; // owner data
    std::vector<ListRow> rows;
    std::vector<ListColumn> columns;
    DWORD exStyle = 0;
    int selectionMark = -1;
    std::unique_ptr<ListModel> model;
    QTableView* view = nullptr;
    std::u16string text; // the text of the last LVN_GETDISPINFOW answer being copied
    LRESULT paintAnswer = 0;
    int itemAnswerRow = -1;
    LRESULT itemAnswer = 0;
    bool quiet = false; // programmatic model changes send no LVN_ITEMCHANGED
    // One user action or one message changes a row's state once: the
    // changes inside it are gathered and reported as old state > new state.
    int batch = 0;
    std::vector<std::pair<int, UINT>> pending; // row, state before the batch
    bool pendingAll = false;                   // an owner-data deselection of many rows
};

struct TreeData {
    QTreeWidget* view = nullptr;
    std::unordered_set<QTreeWidgetItem*> live;
    QTreeWidgetItem* caret = nullptr; // the selection the program sees
    bool quiet = false;
    UINT action = 0; // TVC_ of the change under way
};

struct Peer {
    HWND hwnd = nullptr;
    SystemClass kind = SystemClass::None;
    DWORD style = 0;
    QPointer<QWidget> widget;
    // A top-level dialog's window: a frame that holds `widget` at the size
    // the core gives the window and shows it whole where the screen has room,
    // else scrolled within the screen.
    QPointer<QWidget> frame;
    bool topLevel = false;
    bool inPaint = false;
    bool syncing = false; // the backend itself is changing the widget
    RECT rect{};          // the window's rectangle as the core has it, in its parent's coordinates
    QImage image;         // the last picture OpenGL or Direct2D drew for the window
    int pixelFormat = 0;
    HFONT font = nullptr;

    QAbstractButton* button = nullptr;
    QLineEdit* line = nullptr;
    QPlainTextEdit* multi = nullptr;
    QLabel* label = nullptr;
    QComboBox* combo = nullptr;
    QSlider* slider = nullptr;
    QProgressBar* progress = nullptr;
    QTabBar* tabs = nullptr;
    int tabCurrent = -1; // the selection the program sees
    std::unique_ptr<ListData> list;
    std::unique_ptr<TreeData> tree;

    // Track bar.
    std::vector<int> tics;
    int pageSize = -1; // -1: a fifth of the range
    int lineSize = 1;
    // Up-down.
    int udMin = 0, udMax = 100, udPos = 0;
    HWND buddy = nullptr;
    // An edit: the up-down that takes it as its buddy, drawn against it.
    HWND upDown = nullptr;
    // Progress.
    int pbMin = 0, pbMax = 100, pbPos = 0, pbStep = 10;
    // Edit.
    int limit = 30000;
    // Buttons.
    std::u16string note;
};

Peer* FindPeer(HWND hwnd);
Peer* PeerOfWidget(const QWidget* widget); // the peer of the widget or of its nearest peer ancestor

// Control procedures (QtControls.cpp).
QWidget* CreateControlWidget(Peer& peer, const PeerDescription& d, QWidget* parent);
LRESULT ControlProc(Peer& peer, UINT msg, WPARAM wParam, LPARAM lParam);
void SyncControlText(Peer& peer, LPCWSTR text);
void ApplyControlStyle(Peer& peer, DWORD style);
// Gives the widget the core's rectangle (peer.rect), as the control class
// draws in it: a closed drop-down combo box is one line high (the height of
// its rectangle is that of the dropped list), and an up-down control sits
// against its buddy edit. Moving a buddy moves its up-down along.
void PlaceControlWidget(Peer& peer);

// The window of a top-level dialog, a scroll area for the dialog's widget.
QWidget* CreateDialogFrame(HWND hwnd);
// The frame of a top-level dialog: shows the peer's rectangle (peer.rect)
// as much of it as the screen has room for.
void PlaceFramedWindow(Peer& peer);
// The limits of the client size, given to the frame within the screen.
void LimitFramedWindow(Peer& peer, const QSize& minimum, const QSize& maximum);

// Notification helpers.
LRESULT NotifyParent(HWND hwnd, NMHDR& header, UINT code);
void CommandParent(HWND hwnd, WORD code);

// Windows whose widget draws through messages (dialogs, program classes,
// owner-drawn statics).
QWidget* CreateWindowWidget(Peer& peer, QWidget* parent, bool topLevel);

// Keys: posts the key to the thread queue for the dialog manager, as the
// system posts input. Returns true when it took the key.
bool PostKeyToQueue(Peer& peer, int qtKey, Qt::KeyboardModifiers mods, bool down);
// Hands a key the dialog manager passed on back to the widget.
void DeliverKeyToWidget(Peer& peer, WPARAM vk, bool down);

WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods);

} // namespace Ui::QtDetail
