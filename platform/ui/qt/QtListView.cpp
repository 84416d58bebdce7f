// Report list views, also owner data with custom draw: the rows, the state
// changes of one action reported once, and the model the table view reads.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <algorithm>
#include <climits>

#include "platform/ui/qt/QtControls.h"

namespace Ui::QtDetail {

namespace {

// A stored row answers from its own texts: a column past the end of them is empty, while a text
// slot holding no value falls through to the parent. Owner-data lists keep no rows, so for them
// each call sends LVN_GETDISPINFOW. Since painting gets here through ListModel::data, a parent's
// handler for that notification must be cheap.
QString ListText(Peer& peer, int row, int column)
{
    ListData& d = *peer.list;
    if (!d.ownerData) {
        if (row < 0 || row >= static_cast<int>(d.rows.size()))
            return {};
        const ListRow& r = d.rows[static_cast<size_t>(row)];
        if (column < static_cast<int>(r.texts.size()) && r.texts[static_cast<size_t>(column)])
            return ToQ(*r.texts[static_cast<size_t>(column)]);
        if (column >= static_cast<int>(r.texts.size()))
            return {};
    }
    // The program supplies the text.
    WCHAR buffer[260] = {0};
    NMLVDISPINFOW info{};
    info.item.mask = LVIF_TEXT;
    info.item.iItem = row;
    info.item.iSubItem = column;
    info.item.pszText = buffer;
    info.item.cchTextMax = 260;
    // Only stored rows have a parameter to hand over, and the bounds check above has already
    // passed for them. An owner-data parent has to find its item by iItem alone.
    if (!d.ownerData)
        info.item.lParam = d.rows[static_cast<size_t>(row)].param;
    NotifyParent(peer.hwnd, info.hdr, LVN_GETDISPINFOW);
    // The parent may clear the pointer or leave the callback marker in it. Both count as having no
    // text, and the marker must not be read as an address.
    if (!info.item.pszText || info.item.pszText == LPSTR_TEXTCALLBACKW)
        return {};
    // The answer may point at the program's own text instead of the buffer.
    const WCHAR* t = info.item.pszText;
    size_t n = 0;
    // In our own buffer the scan stops at 259, so it stays inside the 260 characters even if the
    // parent filled them without a terminator. Text owned by the program is read up to 32767
    // characters.
    const size_t cap = t == buffer ? 259 : 0x7FFF;
    while (n < cap && t[n])
        ++n;
    // fromUtf16 copies the characters, so the result outlives both the local buffer and the
    // program's text.
    return QString::fromUtf16(t, static_cast<qsizetype>(n));
}

int ListCount(const Peer& p)
{
    return p.list->ownerData ? p.list->itemCount : static_cast<int>(p.list->rows.size());
}

// The state is computed from the view's selection model on each call and never stored. A caller
// that needs the state before a change must therefore rebuild it, as the handlers in ConnectList
// do.
UINT RowState(Peer& p, int row)
{
    ListData& d = *p.list;
    UINT s = 0;
    QItemSelectionModel* sel = d.view->selectionModel();
    if (sel->isRowSelected(row, QModelIndex()))
        s |= LVIS_SELECTED;
    if (sel->currentIndex().isValid() && sel->currentIndex().row() == row)
        s |= LVIS_FOCUSED;
    return s;
}

void SendItemChanged(HWND hwnd, int row, UINT oldState, UINT newState)
{
    NMLISTVIEW n{};
    n.iItem = row;
    n.uOldState = oldState;
    n.uNewState = newState;
    n.uChanged = LVIF_STATE;
    NotifyParent(hwnd, n.hdr, LVN_ITEMCHANGED);
}

// Only the first state noted for a row within a batch is kept. If row 5 is noted as unselected and
// later in the same action as selected, the entry stays unselected, and Flush compares that with
// the final state.
void Note(ListData& d, int row, UINT before)
{
    for (const auto& [r, s] : d.pending)
        if (r == row)
            return; // the state before the batch is already known
    d.pending.emplace_back(row, before);
}

void Flush(HWND hwnd)
{
    Peer* p = FindPeer(hwnd);
    if (!p || !p->list)
        return;
    // The pending list is swapped out before anything is sent, because a parent's handler may
    // change the list again. Such changes then collect in a fresh list and get a flush of their
    // own instead of altering the one being walked.
    std::vector<std::pair<int, UINT>> pending;
    pending.swap(p->list->pending);
    const bool all = p->list->pendingAll;
    p->list->pendingAll = false;
    // Item -1 stands for every row, telling the parent in one message that the selection was
    // dropped. It goes first, so rows selected in the same action are reported after it.
    if (all)
        SendItemChanged(hwnd, -1, LVIS_SELECTED, 0);
    for (const auto& [row, before] : pending) {
        // Each notification can run code that destroys the window or shortens the list, so the
        // peer is looked up again for every entry and the rest is dropped once a row no longer
        // exists.
        if (!(p = FindPeer(hwnd)) || !p->list || row >= ListCount(*p))
            return;
        const UINT now = RowState(*p, row);
        // Changes that cancel out within the batch send nothing. A row deselected and selected
        // again by one click ends with now equal to before.
        if (now != before)
            SendItemChanged(hwnd, row, before, now);
    }
}

// Gathers the state changes of one action of the user or the program.
class Batch {
public:
    // Batches nest through a counter in ListData: a mouse handler opens one, and the selection
    // handlers it triggers open others inside it. Only the outermost one, bringing the count back
    // to 0, flushes.
    explicit Batch(HWND hwnd) : hwnd_(hwnd)
    {
        if (Peer* p = FindPeer(hwnd); p && p->list)
            ++p->list->batch;
    }
    ~Batch()
    {
        // The peer is looked up again because the window may have been destroyed while the batch
        // was open. The notifications go out from this destructor, so the end of the scope decides
        // when the parent hears of the changes.
        Peer* p = FindPeer(hwnd_);
        if (p && p->list && --p->list->batch == 0)
            Flush(hwnd_);
    }

private:
    HWND hwnd_;
};

// Draws the cells and gives the parent its custom draw stages for rows and sub-items. It keeps the
// window handle rather than the Peer pointer, so every paint can find out whether the peer still
// exists.
class ListDelegate : public QStyledItemDelegate {
public:
    ListDelegate(Peer* peer, QObject* parent) : QStyledItemDelegate(parent), hwnd_(peer->hwnd) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    HWND hwnd_;
};

// The table view behind the list. Its event handlers wrap Qt's own handling in a Batch, so one
// click or key gives at most one state notification per row, and then turn mouse events into the
// parent's NM_ codes.
class ListTable : public QTableView {
public:
    explicit ListTable(HWND hwnd, QWidget* parent) : QTableView(parent), hwnd_(hwnd) {}
    // sizeHintForColumn is protected in QTableView; this opens it to ListProc for the autosize
    // widths.
    int ColumnHint(int column) const { return sizeHintForColumn(column); }

protected:
    // Sends the control-wide prepaint stage before Qt draws a cell. The answer is kept in
    // paintAnswer, where ListDelegate::paint reads it to decide whether rows are announced too.
    void paintEvent(QPaintEvent* e) override
    {
        Peer* p = FindPeer(hwnd_);
        if (p && p->list) {
            // This painter lives only in the inner block. It must be gone before
            // QTableView::paintEvent opens its own, since a widget takes one active painter at a
            // time.
            QPainter painter(viewport());
            HDC dc = CreatePaintDc(hwnd_, &painter);
            NMLVCUSTOMDRAW cd{};
            cd.nmcd.dwDrawStage = CDDS_PREPAINT;
            cd.nmcd.hdc = dc;
            const QRect r = viewport()->rect();
            // QRect::right() is the last pixel inside, while a RECT's right edge lies just
            // outside, hence the + 1. A viewport 200 pixels wide has right() 199 and gives 200
            // here.
            cd.nmcd.rc = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
            cd.clrText = 0xFF000000u;
            cd.clrTextBk = 0xFF000000u;
            p->list->paintAnswer = NotifyParent(hwnd_, cd.nmcd.hdr, NM_CUSTOMDRAW);
            // Forgets the row answer of the previous paint, so the parent is asked about each row
            // afresh even when the first row drawn is the one drawn last time.
            p->list->itemAnswerRow = -1;
            FreeDc(dc);
        }
        QTableView::paintEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        Batch batch(hwnd_);
        QTableView::mousePressEvent(e);
        // Needed besides the currentRowChanged handler: a click on the row that is already current
        // emits no such signal, yet it must still bring the mark back to that row.
        if (!(e->modifiers() & Qt::ShiftModifier))
            MarkCurrent();
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        Batch batch(hwnd_);
        QTableView::keyPressEvent(e);
        if (!(e->modifiers() & Qt::ShiftModifier))
            MarkCurrent();
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        Batch batch(hwnd_);
        QTableView::mouseMoveEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        {
            // The inner block closes the batch before Activate runs, so the parent receives the
            // state changes first and NM_DBLCLK finds the selection already settled. The release
            // handler uses the same order.
            Batch batch(hwnd_);
            QTableView::mouseDoubleClickEvent(e);
        }
        Activate(e, NM_DBLCLK);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        {
            Batch batch(hwnd_);
            QTableView::mouseReleaseEvent(e);
        }
        Activate(e, e->button() == Qt::RightButton ? NM_RCLICK : NM_CLICK);
    }

private:
    // The user's click or key moves the selection mark to the row it made
    // current, as the system list does; Shift extends from the old mark.
    void MarkCurrent()
    {
        Peer* p = FindPeer(hwnd_);
        if (p && p->list && currentIndex().isValid())
            p->list->selectionMark = currentIndex().row();
    }
    void Activate(QMouseEvent* e, UINT code)
    {
        // Flushing the batch just before may have led the parent to destroy the window, and then
        // there is nobody left to notify.
        if (!IsWindow(hwnd_))
            return;
        const QPoint pos = e->position().toPoint();
        NMITEMACTIVATE a{};
        // rowAt gives -1 below the last row, which the parent sees as a click on no item. A
        // missing column is reported as sub-item 0 instead.
        a.iItem = rowAt(pos.y());
        a.iSubItem = std::max(0, columnAt(pos.x()));
        a.ptAction = POINT{pos.x(), pos.y()};
        NotifyParent(hwnd_, a.hdr, code);
    }
    HWND hwnd_;
};

void ListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    Peer* p = FindPeer(hwnd_);
    if (!p || !p->list) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    ListData& d = *p->list;
    const int row = index.row();
    const bool selected = option.state & QStyle::State_Selected;
    // 0xFF000000 marks a colour the parent has not set. The same value is put into the structure
    // before the call, so whatever differs from it afterwards is the parent's choice.
    COLORREF textColor = 0xFF000000u, backColor = 0xFF000000u;
    if (d.paintAnswer & CDRF_NOTIFYITEMDRAW) {
        // Qt calls paint once per cell, but the item stage belongs to the whole row. The first
        // cell of a row asks and stores the answer, and the row's other cells reuse it; with five
        // columns that is one notification, not five.
        if (d.itemAnswerRow != row) {
            HDC dc = CreatePaintDc(hwnd_, painter);
            NMLVCUSTOMDRAW cd{};
            cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
            cd.nmcd.hdc = dc;
            const QRect r = option.rect;
            // The item rectangle spans the full viewport width, not just the cell being painted,
            // because the stage covers the row.
            cd.nmcd.rc = RECT{0, r.top(), d.view->viewport()->width(), r.bottom() + 1};
            cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
            cd.nmcd.uItemState = selected ? CDIS_SELECTED : 0;
            cd.clrText = 0xFF000000u;
            cd.clrTextBk = 0xFF000000u;
            d.itemAnswer = NotifyParent(hwnd_, cd.nmcd.hdr, NM_CUSTOMDRAW);
            d.itemAnswerRow = row;
            FreeDc(dc);
            if ((p = FindPeer(hwnd_)) == nullptr)
                return;
        }
        // The parent has drawn the row itself. As the answer is cached, the remaining cells of the
        // row leave here too and do not paint over it.
        if (d.itemAnswer & CDRF_SKIPDEFAULT)
            return;
        if (d.itemAnswer & CDRF_NOTIFYSUBITEMDRAW) {
            HDC dc = CreatePaintDc(hwnd_, painter);
            NMLVCUSTOMDRAW cd{};
            cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
            cd.nmcd.hdc = dc;
            const QRect r = option.rect;
            cd.nmcd.rc = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
            cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
            cd.nmcd.uItemState = selected ? CDIS_SELECTED : 0;
            cd.iSubItem = index.column();
            cd.clrText = 0xFF000000u;
            cd.clrTextBk = 0xFF000000u;
            // Save and restore keep pen, font or clip settings changed during the notification
            // from leaking into the default drawing below and into the cells after this one.
            painter->save();
            const LRESULT a = NotifyParent(hwnd_, cd.nmcd.hdr, NM_CUSTOMDRAW);
            painter->restore();
            FreeDc(dc);
            if (a & CDRF_SKIPDEFAULT)
                return;
            textColor = cd.clrText;
            backColor = cd.clrTextBk;
        }
    }
    QStyleOptionViewItem o(option);
    // A selected row keeps its highlight: the parent's background is filled only for unselected
    // rows, before the default painting puts the text on top.
    if (backColor != 0xFF000000u && !selected)
        painter->fillRect(o.rect, ToColor(backColor));
    if (textColor != 0xFF000000u)
        o.palette.setColor(QPalette::Text, ToColor(textColor));
    QStyledItemDelegate::paint(painter, o, index);
}

// Turns Qt's selection signals into noted row states. The handlers capture the window handle and
// look the peer up on each signal, and they do nothing while quiet is set, which is how resets
// avoid reporting rows.
void ConnectList(Peer& p)
{
    ListData& d = *p.list;
    HWND hwnd = p.hwnd;
    QItemSelectionModel* sel = d.view->selectionModel();
    QObject::connect(sel, &QItemSelectionModel::selectionChanged, d.view,
                     [hwnd](const QItemSelection& selected, const QItemSelection& deselected) {
                         Peer* p = FindPeer(hwnd);
                         if (!p || !p->list || p->list->quiet)
                             return;
                         Batch batch(hwnd);
                         ListData& d = *p->list;
                         size_t off = 0;
                         // Rows are counted from the range ends, both inclusive: a range from 2 to
                         // 5 adds 4. This stays cheap however many rows a range covers.
                         for (const QItemSelectionRange& r : deselected)
                             off += static_cast<size_t>(r.bottom() - r.top() + 1);
                         // A large owner-data deselection is one notification
                         // for every item, as the system sends it.
                         if (d.ownerData && off > 1) {
                             d.pendingAll = true;
                         } else {
                             for (const QItemSelectionRange& r : deselected)
                                 for (int i = r.top(); i <= r.bottom(); ++i)
                                     Note(d, i, RowState(*p, i) | LVIS_SELECTED);
                         }
                         // The signal arrives after the change, so the earlier state is the
                         // present one with the selected bit taken out; for deselected rows the
                         // bit is put back in. Note ignores rows whose state is already known.
                         for (const QItemSelectionRange& r : selected)
                             for (int i = r.top(); i <= r.bottom(); ++i)
                                 Note(d, i, RowState(*p, i) & ~LVIS_SELECTED);
                     });
    QObject::connect(sel, &QItemSelectionModel::currentRowChanged, d.view,
                     [hwnd](const QModelIndex& current, const QModelIndex& previous) {
                         Peer* p = FindPeer(hwnd);
                         if (!p || !p->list || p->list->quiet)
                             return;
                         Batch batch(hwnd);
                         // The user's click or key moves the selection mark
                         // with the focus; a Shift extension keeps its anchor.
                         if (current.isValid() && !(QApplication::keyboardModifiers() & Qt::ShiftModifier))
                             p->list->selectionMark = current.row();
                         // The focus has already moved when this runs, so the old row gets its
                         // focus bit back and the new row loses it to give the states before the
                         // move.
                         if (previous.isValid())
                             Note(*p->list, previous.row(), RowState(*p, previous.row()) | LVIS_FOCUSED);
                         if (current.isValid())
                             Note(*p->list, current.row(), RowState(*p, current.row()) & ~LVIS_FOCUSED);
                     });
}

// Only the bits in mask are touched: a state with both bits but a mask of LVIS_SELECTED leaves the
// focus alone. Row -1 means all rows; other values must already be valid, which the callers in
// ListProc check.
void SetRowState(Peer& p, int row, UINT state, UINT mask)
{
    Batch batch(p.hwnd);
    ListData& d = *p.list;
    QItemSelectionModel* sel = d.view->selectionModel();
    const int count = ListCount(p);
    auto one = [&](int r) {
        const QModelIndex i = d.model->index(r, 0);
        if (mask & LVIS_SELECTED) {
            // The view's selection mode governs user input only, not direct calls to the selection
            // model. A single-selection list must therefore clear the old row itself when a new
            // one is selected.
            if ((p.style & LVS_SINGLESEL) && (state & LVIS_SELECTED))
                sel->select(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            else
                sel->select(i, ((state & LVIS_SELECTED) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                   QItemSelectionModel::Rows);
        }
        if (mask & LVIS_FOCUSED) {
            // NoUpdate moves the focus without touching the selection, since the two bits are set
            // independently.
            if (state & LVIS_FOCUSED)
                sel->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
            else if (sel->currentIndex().row() == r)
                sel->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
    };
    // For all rows the selection can be set or cleared, but the focus can only be cleared, as a
    // single row at most can hold it.
    if (row == -1) {
        if ((mask & LVIS_SELECTED) && !(state & LVIS_SELECTED))
            sel->clearSelection();
        else if ((mask & LVIS_SELECTED) && count > 0)
            sel->select(QItemSelection(d.model->index(0, 0), d.model->index(count - 1, 0)),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if ((mask & LVIS_FOCUSED) && !(state & LVIS_FOCUSED))
            sel->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    } else {
        one(row);
    }
}

// Stores into row what an LVITEMW carries for its sub-item as the mask says:
// the text (LPSTR_TEXTCALLBACKW leaves it to the parent, asked on every
// paint; null is the empty text) and, for the item itself (sub-item 0), the
// parameter. False, and nothing stored, for a column the list does not have.
bool StoreItem(const ListData& d, ListRow& row, const LVITEMW& item, UINT mask)
{
    const size_t col = static_cast<size_t>(item.iSubItem);
    if (mask & LVIF_TEXT) {
        // Sub-item 0 is accepted even before the first column exists, so a program may insert
        // items first and columns later.
        if (col >= std::max<size_t>(1, d.columns.size()))
            return false;
        // Slots skipped over are filled with empty strings, not with missing values. Setting
        // column 3 on a row with one text leaves columns 1 and 2 blank instead of making them ask
        // the parent.
        if (row.texts.size() <= col)
            row.texts.resize(col + 1, std::u16string());
        if (item.pszText == LPSTR_TEXTCALLBACKW)
            row.texts[col].reset();
        else
            row.texts[col] = item.pszText ? std::u16string(item.pszText) : std::u16string();
    }
    if ((mask & LVIF_PARAM) && col == 0)
        row.param = item.lParam;
    return true;
}

int ViewportWidth(Peer& p)
{
    QTableView* v = p.list->view;
    const QSize client = ClientSize(p.hwnd);
    int w = client.width() - 2 * v->frameWidth();
    if (v->verticalScrollBar()->isVisible())
        w -= v->verticalScrollBar()->width();
    return std::max(0, w);
}

} // namespace

LRESULT ListProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    ListData& d = *p.list;
    QTableView* v = d.view;
    QHeaderView* header = v->horizontalHeader();
    // Taken once on entry, so it is the count before the message changes anything. The cases check
    // their row numbers against it before they index d.rows.
    const int count = ListCount(p);
    switch (msg) {
    case LVM_GETITEMCOUNT:
        return count;
    case LVM_SETITEMCOUNT: {
        const auto n = static_cast<intptr_t>(wParam);
        if (n < 0 || n > INT_MAX)
            return FALSE;
        // For stored rows the count is just a hint to reserve memory; the number of items stays as
        // it is.
        if (!d.ownerData) {
            d.rows.reserve(static_cast<size_t>(n));
            return TRUE;
        }
        Quietly(d.quiet, [&] {
            d.model->BeginReset();
            d.itemCount = static_cast<int>(n);
            d.model->EndReset();
        });
        if (d.selectionMark >= d.itemCount)
            d.selectionMark = -1;
        return TRUE;
    }
    case LVM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        if (!item || d.ownerData || item->iSubItem != 0 || count == INT_MAX)
            return -1;
        // An index past the end appends, and the index really used is returned. With 3 items, a
        // request for 1000 inserts at 3.
        const int at = std::clamp(item->iItem, 0, count);
        ListRow row;
        row.texts.assign(std::max<size_t>(1, d.columns.size()), std::u16string());
        StoreItem(d, row, *item, item->mask);
        // The rows may change only between the Begin and End calls, because the model reads the
        // live count and the view adjusts its selection and layout in step with them.
        d.model->BeginInsertRows(at, at);
        d.rows.insert(d.rows.begin() + at, std::move(row));
        d.model->EndInsertRows();
        // The mark follows its item: with the mark on 3, inserting at 3 moves it to 4.
        if (d.selectionMark >= at)
            ++d.selectionMark;
        // The state comes last, since it needs a model index for the new row, and that exists only
        // after EndInsertRows.
        if (item->mask & LVIF_STATE)
            SetRowState(p, at, item->state, item->stateMask);
        return at;
    }
    case LVM_SETITEMW:
    case LVM_SETITEMTEXTW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        const int row = msg == LVM_SETITEMW ? (item ? item->iItem : -1) : static_cast<int>(wParam);
        if (!item || row < 0 || row >= count || item->iSubItem < 0)
            return FALSE;
        const UINT mask = msg == LVM_SETITEMW ? item->mask : LVIF_TEXT;
        // An owner-data list has nowhere to store text or a parameter, so that part is skipped,
        // while the state bits and the repaint below still apply.
        if (!d.ownerData && !StoreItem(d, d.rows[static_cast<size_t>(row)], *item, mask))
            return FALSE;
        if (mask & LVIF_STATE)
            SetRowState(p, row, item->state, item->stateMask);
        d.model->RowChanged(row);
        return TRUE;
    }
    case LVM_GETITEMW:
    case LVM_GETITEMTEXTW: {
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        const int row = msg == LVM_GETITEMW ? (item ? item->iItem : -1) : static_cast<int>(wParam);
        if (!item || row < 0 || row >= count)
            return msg == LVM_GETITEMW ? FALSE : 0;
        const UINT mask = msg == LVM_GETITEMW ? item->mask : LVIF_TEXT;
        int copied = 0;
        if (mask & LVIF_TEXT)
            copied = CopyOut(ListText(p, row, item->iSubItem), item->pszText, item->cchTextMax);
        // For an owner-data list lParam is left as the caller passed it.
        if ((mask & LVIF_PARAM) && !d.ownerData)
            item->lParam = d.rows[static_cast<size_t>(row)].param;
        if (mask & LVIF_STATE)
            item->state = RowState(p, row) & item->stateMask;
        return msg == LVM_GETITEMW ? TRUE : copied;
    }
    case LVM_DELETEITEM: {
        const int row = static_cast<int>(wParam);
        if (row < 0 || row >= count)
            return FALSE;
        // An owner-data list only counts its rows; the states of the rows
        // after the deleted one move up with them.
        d.model->BeginRemoveRows(row, row);
        if (d.ownerData)
            --d.itemCount;
        else
            d.rows.erase(d.rows.begin() + row);
        d.model->EndRemoveRows();
        if (d.selectionMark == row)
            d.selectionMark = -1;
        else if (d.selectionMark > row)
            --d.selectionMark;
        return TRUE;
    }
    case LVM_DELETEALLITEMS:
        Quietly(d.quiet, [&] {
            d.model->BeginReset();
            d.rows.clear();
            d.itemCount = 0;
            d.model->EndReset();
        });
        d.selectionMark = -1;
        return TRUE;
    case LVM_INSERTCOLUMNW: {
        const auto* col = reinterpret_cast<const LVCOLUMNW*>(lParam);
        if (!col || d.columns.size() >= 4096)
            return -1;
        const int at = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(d.columns.size()));
        ListColumn c;
        if ((col->mask & LVCF_TEXT) && col->pszText)
            c.title = col->pszText;
        // Without LVCF_WIDTH the column starts at width 0 and stays hidden until it is given a
        // width.
        c.width = (col->mask & LVCF_WIDTH) ? std::max(0, col->cx) : 0;
        // Inserting at 1 turns a row's texts a, b into a, empty, b. Inserting at 0 leaves the
        // texts alone, so the item's own text stays in column 0. Rows with fewer texts need no
        // change, as ListText reads the gap as empty.
        d.model->BeginInsertColumns(at, at);
        d.columns.insert(d.columns.begin() + at, std::move(c));
        // The item texts of the columns after it move along.
        for (ListRow& r : d.rows)
            if (at > 0 && static_cast<size_t>(at) <= r.texts.size())
                r.texts.insert(r.texts.begin() + at, std::u16string());
        d.model->EndInsertColumns();
        // The header has a section for the column only after EndInsertColumns, so the width is
        // applied here.
        header->resizeSection(at, d.columns[static_cast<size_t>(at)].width);
        return at;
    }
    case LVM_DELETECOLUMN: {
        const int at = static_cast<int>(wParam);
        if (at < 0 || at >= static_cast<int>(d.columns.size()))
            return FALSE;
        d.model->BeginRemoveColumns(at, at);
        d.columns.erase(d.columns.begin() + at);
        // A row keeps at least one text: deleting the only column leaves the item text in place,
        // and it shows again once a column is inserted.
        for (ListRow& r : d.rows)
            if (static_cast<size_t>(at) < r.texts.size() && r.texts.size() > 1)
                r.texts.erase(r.texts.begin() + at);
        d.model->EndRemoveColumns();
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: {
        const int at = static_cast<int>(wParam);
        if (at < 0 || at >= static_cast<int>(d.columns.size()))
            return 0;
        // The header is asked, not d.columns, because the user can drag a section to another
        // width.
        return header->sectionSize(at);
    }
    case LVM_SETCOLUMNWIDTH: {
        const int at = static_cast<int>(wParam);
        if (at < 0 || at >= static_cast<int>(d.columns.size()))
            return FALSE;
        // The width is the signed low word, so the special values arrive as negatives: 0xFFFF
        // becomes -1, LVSCW_AUTOSIZE, and 0xFFFE becomes -2, LVSCW_AUTOSIZE_USEHEADER.
        int width = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
        const int titleWidth = v->fontMetrics().horizontalAdvance(ToQ(d.columns[static_cast<size_t>(at)].title)) + 12;
        if (width == LVSCW_AUTOSIZE) {
            width = std::max(static_cast<ListTable*>(v)->ColumnHint(at), 8);
        } else if (width == LVSCW_AUTOSIZE_USEHEADER) {
            width = std::max(static_cast<ListTable*>(v)->ColumnHint(at), titleWidth);
            if (at == static_cast<int>(d.columns.size()) - 1) {
                // The last column takes whatever room the others leave.
                int others = 0;
                for (int i = 0; i < at; ++i)
                    others += header->sectionSize(i);
                // With 500 pixels of room and 300 taken by the others, the last column gets at
                // least 200. If the others already exceed the room the difference is negative, and
                // the content or title width wins.
                width = std::max(width, ViewportWidth(p) - others);
            }
        } else if (width < 0) {
            return FALSE;
        }
        d.columns[static_cast<size_t>(at)].width = width;
        header->resizeSection(at, width);
        return TRUE;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        const DWORD old = d.exStyle;
        // A zero wParam means that all style bits are replaced. Otherwise only the masked bits
        // change: old bits 0x21 with mask 0x20 and value 0 become 0x01.
        const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
        d.exStyle = (d.exStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
        v->setShowGrid((d.exStyle & LVS_EX_GRIDLINES) != 0);
        return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return d.exStyle;
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        const int row = static_cast<int>(static_cast<intptr_t>(wParam));
        if (!item || row < -1 || row >= count)
            return FALSE;
        SetRowState(p, row, item->state, item->stateMask);
        return TRUE;
    }
    case LVM_GETITEMSTATE: {
        const int row = static_cast<int>(wParam);
        if (row < 0 || row >= count)
            return 0;
        return RowState(p, row) & static_cast<UINT>(lParam);
    }
    case LVM_GETSELECTEDCOUNT:
        return static_cast<LRESULT>(v->selectionModel()->selectedRows().size());
    case LVM_GETNEXTITEM: {
        // The search begins after this row, so -1 includes row 0, and a caller can walk the list
        // by passing each result back in.
        int start = static_cast<int>(static_cast<intptr_t>(wParam));
        const UINT flags = static_cast<UINT>(lParam) & 0xF;
        if (flags == LVNI_ALL)
            return start + 1 < count ? start + 1 : -1;
        if (flags & LVNI_FOCUSED) {
            const QModelIndex c = v->selectionModel()->currentIndex();
            const int row = c.isValid() ? c.row() : -1;
            return row > start && (!(flags & LVNI_SELECTED) || (RowState(p, row) & LVIS_SELECTED)) ? row : -1;
        }
        // The selected rows in order, without walking unselected ones.
        QModelIndexList rows = v->selectionModel()->selectedRows();
        // selectedRows promises no order, so the smallest row beyond start is picked. With rows 7,
        // 1 and 4 selected and start 2, the answer is 4.
        int best = -1;
        for (const QModelIndex& i : rows)
            if (i.row() > start && (best < 0 || i.row() < best))
                best = i.row();
        return best;
    }
    case LVM_GETSELECTIONMARK:
        return d.selectionMark;
    case LVM_SETSELECTIONMARK: {
        const int old = d.selectionMark;
        const int mark = static_cast<int>(lParam);
        // The mark is either -1 or an existing row; anything else is stored as -1. The insert and
        // delete cases above keep to the same rule.
        d.selectionMark = (mark >= -1 && mark < count) ? mark : -1;
        return old;
    }
    case LVM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        const int row = static_cast<int>(wParam);
        if (!r || row < 0 || row >= count || d.columns.empty())
            return FALSE;
        const QRect first = v->visualRect(d.model->index(row, 0));
        const QRect last = v->visualRect(d.model->index(row, static_cast<int>(d.columns.size()) - 1));
        QRect all = first.united(last);
        // visualRect counts from the viewport, which sits below the header and inside the frame.
        // Adding the viewport's position gives coordinates within the whole control.
        all.translate(v->viewport()->pos());
        *r = RECT{all.left(), all.top(), all.right() + 1, all.bottom() + 1};
        return TRUE;
    }
    case LVM_ENSUREVISIBLE: {
        const int row = static_cast<int>(wParam);
        if (row < 0 || row >= count)
            return FALSE;
        v->scrollTo(d.model->index(row, 0));
        return TRUE;
    }
    case LVM_REDRAWITEMS:
        v->viewport()->update();
        return TRUE;
    case LVM_GETTOPINDEX:
        // rowAt gives -1 when no row lies at the top, as in an empty list, and that is reported as
        // 0.
        return std::max(0, v->rowAt(0));
    case LVM_GETCOUNTPERPAGE: {
        // Rows share one fixed height, so a division is enough. A viewport of 210 pixels with rows
        // of 20 holds 10 full rows, and the lower bound of 1 prevents dividing by zero.
        const int h = std::max(1, v->verticalHeader()->defaultSectionSize());
        return v->viewport()->height() / h;
    }
    case WM_KEYDOWN:
        // Return goes to the parent as NM_RETURN and is not passed to the view. Other keys go to
        // the widget.
        if (wParam == VK_RETURN) {
            NMHDR h{};
            NotifyParent(p.hwnd, h, NM_RETURN);
            return 0;
        }
        DeliverKeyToWidget(p, wParam, true);
        return 0;
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

QWidget* CreateList(Peer& peer, QWidget* parent)
{
    // The list data must exist before the model is attached: the model has no rows of its own and
    // reads them through the peer.
    peer.list = std::make_unique<ListData>();
    ListData& d = *peer.list;
    d.ownerData = (peer.style & LVS_OWNERDATA) != 0;
    auto* v = new ListTable(peer.hwnd, parent);
    d.view = v;
    d.model = std::make_unique<ListModel>(peer.hwnd);
    // The view does not take ownership of the model, which belongs to ListData. The delegate in
    // the next line is freed with the view, its parent.
    v->setModel(d.model.get());
    v->setItemDelegate(new ListDelegate(&peer, v));
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode((peer.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                     : QAbstractItemView::ExtendedSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setShowGrid(false);
    v->setWordWrap(false);
    v->verticalHeader()->hide();
    // Rows of one height: the view never measures rows one by one, so a
    // list of a million owner-data rows opens at once.
    v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    v->verticalHeader()->setDefaultSectionSize(v->fontMetrics().height() + 4);
    v->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    v->horizontalHeader()->setHighlightSections(false);
    v->horizontalHeader()->setSectionsClickable(!(peer.style & LVS_NOSORTHEADER));
    v->horizontalHeader()->setVisible(!(peer.style & LVS_NOCOLUMNHEADER));
    v->horizontalHeader()->setStretchLastSection(false);
    v->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Must follow setModel, which creates the selection model whose signals are connected here.
    // Setting another model later would bring a new selection model without these connections.
    ConnectList(peer);
    return v;
}

// The model asks the peer each time: once the window is gone it is empty.
int ListModel::rowCount(const QModelIndex& parent) const
{
    Peer* p = FindPeer(hwnd_);
    // A valid parent means the view asks for children of a cell; the table is flat, so there are
    // none.
    return parent.isValid() || !p || !p->list ? 0 : ListCount(*p);
}
int ListModel::columnCount(const QModelIndex& parent) const
{
    Peer* p = FindPeer(hwnd_);
    return parent.isValid() || !p || !p->list ? 0 : static_cast<int>(p->list->columns.size());
}
QVariant ListModel::data(const QModelIndex& index, int role) const
{
    Peer* p = FindPeer(hwnd_);
    // Only the display text is supplied; other roles return nothing and fall back to the view's
    // defaults. The bounds are checked against the live counts, as an index may be older than the
    // last change to the list.
    if (role != Qt::DisplayRole || !p || !p->list || index.row() >= ListCount(*p) ||
        index.column() >= static_cast<int>(p->list->columns.size()))
        return {};
    return ListText(*p, index.row(), index.column());
}
QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    Peer* p = FindPeer(hwnd_);
    // Vertical headers get no text; the section number is checked because it indexes d.columns
    // directly.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || !p || !p->list || section < 0 ||
        section >= static_cast<int>(p->list->columns.size()))
        return {};
    return ToQ(p->list->columns[static_cast<size_t>(section)].title);
}

} // namespace Ui::QtDetail
