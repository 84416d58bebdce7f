// The system control classes over Qt widgets: buttons, edits, statics,
// combo boxes, track bars, up-down controls, progress bars, tab controls,
// report list views (also owner data with custom draw) and tree views. Each
// sends its notifications to its parent in the order the program expects.
#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <climits>
#include <numeric>

#include "platform/ui/qt/QtPeer.h"

namespace Ui::QtDetail {

LRESULT NotifyParent(HWND hwnd, NMHDR& header, UINT code)
{
    HWND parent = GetParent(hwnd);
    header.hwndFrom = hwnd;
    header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
    header.code = code;
    if (!parent)
        return 0;
    return SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

void CommandParent(HWND hwnd, WORD code)
{
    HWND parent = GetParent(hwnd);
    if (parent)
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                     reinterpret_cast<LPARAM>(hwnd));
}

int CopyOut(const QString& text, LPWSTR buffer, int capacity)
{
    if (!buffer || capacity <= 0)
        return 0;
    const int n = std::min<int>(static_cast<int>(text.size()), capacity - 1);
    std::copy_n(reinterpret_cast<const char16_t*>(text.utf16()), n, buffer);
    buffer[n] = 0;
    return n;
}

namespace {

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

bool IsCheckKind(DWORD t)
{
    return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE || t == BS_RADIOBUTTON ||
           t == BS_AUTORADIOBUTTON;
}

// Check marks change only through BM_SETCHECK: the button's own click
// toggles nothing.
template <class B>
class NoAutoButton : public B {
public:
    using B::B;

protected:
    void nextCheckState() override {}
};

// A push button whose caption wraps onto further lines at its spaces when
// it is wider than the button and the button is tall enough for the lines:
// the program's buttons are sized for the narrower fonts of the system it
// was made on, and a caption cut at both ends says nothing.
class CaptionButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    void SetCaption(const QString& caption)
    {
        caption_ = caption;
        Fit();
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QPushButton::resizeEvent(e);
        Fit();
    }
    void changeEvent(QEvent* e) override
    {
        QPushButton::changeEvent(e);
        if (e->type() == QEvent::FontChange)
            Fit();
    }

private:
    void Fit()
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        const QSize frame = style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(0, 0), this);
        const QFontMetrics fm(font());
        const int room = width() - frame.width();
        QString shown = caption_;
        if (fm.horizontalAdvance(caption_) > room && !caption_.contains(QLatin1Char('\n'))) {
            QStringList lines;
            QString line;
            for (const QString& word : caption_.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                if (!line.isEmpty() && fm.horizontalAdvance(longer) > room) {
                    lines << line;
                    line = word;
                } else {
                    line = longer;
                }
            }
            if (!line.isEmpty())
                lines << line;
            if (lines.size() > 1 && lines.size() * fm.lineSpacing() <= height() - frame.height() + fm.lineSpacing() / 2)
                shown = lines.join(QLatin1Char('\n'));
        }
        if (text() != shown)
            setText(shown);
    }

    QString caption_;
};

// The colours a WM_CTLCOLOR* answer asks for go into the widget's palette
// just before it paints.
void ApplyColors(QWidget* w, HWND hwnd, UINT message, QPalette::ColorRole text, QPalette::ColorRole back)
{
    const CtlColors c = AskCtlColors(hwnd, message);
    QPalette pal = w->palette();
    QColor t = ToColor(c.text);
    bool changed = false;
    if (pal.color(text) != t) {
        pal.setColor(text, t);
        changed = true;
    }
    if (c.hasBrush && pal.color(back) != ToColor(c.brush)) {
        pal.setColor(back, ToColor(c.brush));
        changed = true;
    }
    if (changed)
        w->setPalette(pal);
}

class EditLine : public QLineEdit {
public:
    EditLine(HWND hwnd, QWidget* parent) : QLineEdit(parent), hwnd_(hwnd) {}

protected:
    void paintEvent(QPaintEvent* e) override
    {
        const bool ro = isReadOnly() || !isEnabled();
        ApplyColors(this, hwnd_, ro ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, QPalette::Text, QPalette::Base);
        QLineEdit::paintEvent(e);
    }

private:
    HWND hwnd_;
};

class StaticLabel : public QLabel {
public:
    StaticLabel(HWND hwnd, QWidget* parent) : QLabel(parent), hwnd_(hwnd) {}

protected:
    void paintEvent(QPaintEvent* e) override
    {
        const CtlColors c = AskCtlColors(hwnd_, WM_CTLCOLORSTATIC);
        QPalette pal = palette();
        if (pal.color(QPalette::WindowText) != ToColor(c.text)) {
            pal.setColor(QPalette::WindowText, ToColor(c.text));
            setPalette(pal);
        }
        if (c.hasBrush) {
            QPainter p(this);
            p.fillRect(rect(), ToColor(c.brush));
        }
        QLabel::paintEvent(e);
    }

private:
    HWND hwnd_;
};

class Combo : public QComboBox {
public:
    Combo(HWND hwnd, QWidget* parent) : QComboBox(parent), hwnd_(hwnd) {}
    void showPopup() override
    {
        CommandParent(hwnd_, CBN_DROPDOWN);
        QComboBox::showPopup();
    }
    void hidePopup() override
    {
        QComboBox::hidePopup();
        CommandParent(hwnd_, CBN_CLOSEUP);
    }

private:
    HWND hwnd_;
};

// Two arrow buttons; the up arrow moves towards the maximum. A step comes
// when an arrow goes down and then again while it is held; the end of the
// scroll when it comes up.
class UpDownWidget : public QWidget {
public:
    UpDownWidget(bool horizontal, QWidget* parent) : QWidget(parent), horizontal_(horizontal)
    {
        up = new QToolButton(this);
        down = new QToolButton(this);
        up->setArrowType(horizontal ? Qt::RightArrow : Qt::UpArrow);
        down->setArrowType(horizontal ? Qt::LeftArrow : Qt::DownArrow);
        for (QToolButton* b : {up, down}) {
            b->setFocusPolicy(Qt::NoFocus);
            const int direction = b == up ? 1 : -1;
            QObject::connect(b, &QToolButton::pressed, this, [this, direction] {
                held_ = direction;
                if (step)
                    step(direction);
                repeat_.start(400);
            });
            QObject::connect(b, &QToolButton::released, this, [this] {
                repeat_.stop();
                held_ = 0;
                if (end)
                    end();
            });
        }
        QObject::connect(&repeat_, &QTimer::timeout, this, [this] {
            repeat_.setInterval(100);
            if (held_ && step)
                step(held_);
        });
    }
    QToolButton* up;
    QToolButton* down;
    std::function<void(int)> step;
    std::function<void()> end;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int w = width(), h = height();
        if (horizontal_) {
            down->setGeometry(0, 0, w / 2, h);
            up->setGeometry(w / 2, 0, w - w / 2, h);
        } else {
            up->setGeometry(0, 0, w, h / 2);
            down->setGeometry(0, h / 2, w, h - h / 2);
        }
    }

private:
    bool horizontal_ = false;
    int held_ = 0;
    QTimer repeat_;
};

// The tab strip of a tab control over a frame; the pages are sibling
// windows that the program shows and hides.
class TabFrame : public QWidget {
public:
    explicit TabFrame(QWidget* parent) : QWidget(parent)
    {
        bar = new QTabBar(this);
        bar->setExpanding(false);
        bar->setDrawBase(false);
    }
    QTabBar* bar;

protected:
    void resizeEvent(QResizeEvent*) override { bar->setGeometry(0, 0, width(), bar->sizeHint().height()); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const int top = bar->sizeHint().height();
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(0, top - 1, width() - 1, height() - top);
    }
};

// ---- List view ----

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
    if (!d.ownerData)
        info.item.lParam = d.rows[static_cast<size_t>(row)].param;
    NotifyParent(peer.hwnd, info.hdr, LVN_GETDISPINFOW);
    if (!info.item.pszText || info.item.pszText == LPSTR_TEXTCALLBACKW)
        return {};
    // The answer may point at the program's own text instead of the buffer.
    const WCHAR* t = info.item.pszText;
    size_t n = 0;
    const size_t cap = t == buffer ? 259 : 0x7FFF;
    while (n < cap && t[n])
        ++n;
    return QString::fromUtf16(t, static_cast<qsizetype>(n));
}

int ListCount(const Peer& p)
{
    return p.list->ownerData ? p.list->itemCount : static_cast<int>(p.list->rows.size());
}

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
    std::vector<std::pair<int, UINT>> pending;
    pending.swap(p->list->pending);
    const bool all = p->list->pendingAll;
    p->list->pendingAll = false;
    if (all)
        SendItemChanged(hwnd, -1, LVIS_SELECTED, 0);
    for (const auto& [row, before] : pending) {
        if (!(p = FindPeer(hwnd)) || !p->list || row >= ListCount(*p))
            return;
        const UINT now = RowState(*p, row);
        if (now != before)
            SendItemChanged(hwnd, row, before, now);
    }
}

// Gathers the state changes of one action of the user or the program.
class Batch {
public:
    explicit Batch(HWND hwnd) : hwnd_(hwnd)
    {
        if (Peer* p = FindPeer(hwnd); p && p->list)
            ++p->list->batch;
    }
    ~Batch()
    {
        Peer* p = FindPeer(hwnd_);
        if (p && p->list && --p->list->batch == 0)
            Flush(hwnd_);
    }

private:
    HWND hwnd_;
};

class ListDelegate : public QStyledItemDelegate {
public:
    ListDelegate(Peer* peer, QObject* parent) : QStyledItemDelegate(parent), hwnd_(peer->hwnd) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    HWND hwnd_;
};

class ListTable : public QTableView {
public:
    explicit ListTable(HWND hwnd, QWidget* parent) : QTableView(parent), hwnd_(hwnd) {}
    int ColumnHint(int column) const { return sizeHintForColumn(column); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        Peer* p = FindPeer(hwnd_);
        if (p && p->list) {
            QPainter painter(viewport());
            HDC dc = CreatePaintDc(hwnd_, &painter);
            NMLVCUSTOMDRAW cd{};
            cd.nmcd.dwDrawStage = CDDS_PREPAINT;
            cd.nmcd.hdc = dc;
            const QRect r = viewport()->rect();
            cd.nmcd.rc = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
            cd.clrText = 0xFF000000u;
            cd.clrTextBk = 0xFF000000u;
            p->list->paintAnswer = NotifyParent(hwnd_, cd.nmcd.hdr, NM_CUSTOMDRAW);
            p->list->itemAnswerRow = -1;
            FreeDc(dc);
        }
        QTableView::paintEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        Batch batch(hwnd_);
        QTableView::mousePressEvent(e);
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
        if (!IsWindow(hwnd_))
            return;
        const QPoint pos = e->position().toPoint();
        NMITEMACTIVATE a{};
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
    COLORREF textColor = 0xFF000000u, backColor = 0xFF000000u;
    if (d.paintAnswer & CDRF_NOTIFYITEMDRAW) {
        if (d.itemAnswerRow != row) {
            HDC dc = CreatePaintDc(hwnd_, painter);
            NMLVCUSTOMDRAW cd{};
            cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
            cd.nmcd.hdc = dc;
            const QRect r = option.rect;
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
    if (backColor != 0xFF000000u && !selected)
        painter->fillRect(o.rect, ToColor(backColor));
    if (textColor != 0xFF000000u)
        o.palette.setColor(QPalette::Text, ToColor(textColor));
    QStyledItemDelegate::paint(painter, o, index);
}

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
                         if (previous.isValid())
                             Note(*p->list, previous.row(), RowState(*p, previous.row()) | LVIS_FOCUSED);
                         if (current.isValid())
                             Note(*p->list, current.row(), RowState(*p, current.row()) & ~LVIS_FOCUSED);
                     });
}

void SetRowState(Peer& p, int row, UINT state, UINT mask)
{
    Batch batch(p.hwnd);
    ListData& d = *p.list;
    QItemSelectionModel* sel = d.view->selectionModel();
    const int count = ListCount(p);
    auto one = [&](int r) {
        const QModelIndex i = d.model->index(r, 0);
        if (mask & LVIS_SELECTED) {
            if ((p.style & LVS_SINGLESEL) && (state & LVIS_SELECTED))
                sel->select(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            else
                sel->select(i, ((state & LVIS_SELECTED) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                   QItemSelectionModel::Rows);
        }
        if (mask & LVIS_FOCUSED) {
            if (state & LVIS_FOCUSED)
                sel->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
            else if (sel->currentIndex().row() == r)
                sel->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
    };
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
        if (col >= std::max<size_t>(1, d.columns.size()))
            return false;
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

LRESULT ListProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    ListData& d = *p.list;
    QTableView* v = d.view;
    QHeaderView* header = v->horizontalHeader();
    const int count = ListCount(p);
    switch (msg) {
    case LVM_GETITEMCOUNT:
        return count;
    case LVM_SETITEMCOUNT: {
        const auto n = static_cast<intptr_t>(wParam);
        if (n < 0 || n > INT_MAX)
            return FALSE;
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
        const int at = std::clamp(item->iItem, 0, count);
        ListRow row;
        row.texts.assign(std::max<size_t>(1, d.columns.size()), std::u16string());
        StoreItem(d, row, *item, item->mask);
        d.model->BeginInsertRows(at, at);
        d.rows.insert(d.rows.begin() + at, std::move(row));
        d.model->EndInsertRows();
        if (d.selectionMark >= at)
            ++d.selectionMark;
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
        c.width = (col->mask & LVCF_WIDTH) ? std::max(0, col->cx) : 0;
        d.model->BeginInsertColumns(at, at);
        d.columns.insert(d.columns.begin() + at, std::move(c));
        // The item texts of the columns after it move along.
        for (ListRow& r : d.rows)
            if (at > 0 && static_cast<size_t>(at) <= r.texts.size())
                r.texts.insert(r.texts.begin() + at, std::u16string());
        d.model->EndInsertColumns();
        header->resizeSection(at, d.columns[static_cast<size_t>(at)].width);
        return at;
    }
    case LVM_DELETECOLUMN: {
        const int at = static_cast<int>(wParam);
        if (at < 0 || at >= static_cast<int>(d.columns.size()))
            return FALSE;
        d.model->BeginRemoveColumns(at, at);
        d.columns.erase(d.columns.begin() + at);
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
        return header->sectionSize(at);
    }
    case LVM_SETCOLUMNWIDTH: {
        const int at = static_cast<int>(wParam);
        if (at < 0 || at >= static_cast<int>(d.columns.size()))
            return FALSE;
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
        return std::max(0, v->rowAt(0));
    case LVM_GETCOUNTPERPAGE: {
        const int h = std::max(1, v->verticalHeader()->defaultSectionSize());
        return v->viewport()->height() / h;
    }
    case WM_KEYDOWN:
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
    peer.list = std::make_unique<ListData>();
    ListData& d = *peer.list;
    d.ownerData = (peer.style & LVS_OWNERDATA) != 0;
    auto* v = new ListTable(peer.hwnd, parent);
    d.view = v;
    d.model = std::make_unique<ListModel>(peer.hwnd);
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
    ConnectList(peer);
    return v;
}

// ---- Tree view ----

QTreeWidgetItem* TreeItem(Peer& p, HTREEITEM h)
{
    auto* item = reinterpret_cast<QTreeWidgetItem*>(h);
    return p.tree->live.count(item) ? item : nullptr;
}
HTREEITEM Handle(QTreeWidgetItem* item) { return reinterpret_cast<HTREEITEM>(item); }

void Forget(TreeData& t, QTreeWidgetItem* item)
{
    for (int i = 0; i < item->childCount(); ++i)
        Forget(t, item->child(i));
    t.live.erase(item);
    if (t.caret == item)
        t.caret = nullptr;
}

LPARAM ItemParam(QTreeWidgetItem* item)
{
    return item ? static_cast<LPARAM>(item->data(0, Qt::UserRole).toLongLong()) : 0;
}

void TreeSelectionChanged(HWND hwnd, QTreeWidgetItem* current)
{
    Peer* p = FindPeer(hwnd);
    if (!p || !p->tree || p->tree->quiet)
        return;
    TreeData& t = *p->tree;
    QTreeWidgetItem* old = t.caret;
    if (current == old)
        return;
    NMTREEVIEWW n{};
    n.action = t.action;
    n.itemOld.mask = n.itemNew.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
    n.itemOld.hItem = Handle(old);
    n.itemOld.lParam = ItemParam(old);
    n.itemNew.hItem = Handle(current);
    n.itemNew.lParam = ItemParam(current);
    n.itemNew.state = TVIS_SELECTED;
    if (NotifyParent(hwnd, n.hdr, TVN_SELCHANGINGW)) {
        // The program refused the change: the old selection comes back.
        if ((p = FindPeer(hwnd)) != nullptr) {
            TreeData& t = *p->tree;
            Quietly(t.quiet, [&] { t.view->setCurrentItem(old && t.live.count(old) ? old : nullptr); });
        }
        return;
    }
    if ((p = FindPeer(hwnd)) == nullptr)
        return;
    p->tree->caret = current;
    NMTREEVIEWW done = n;
    NotifyParent(hwnd, done.hdr, TVN_SELCHANGEDW);
}

LRESULT TreeProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    TreeData& t = *p.tree;
    QTreeWidget* v = t.view;
    switch (msg) {
    case TVM_INSERTITEMW: {
        const auto* ins = reinterpret_cast<const TVINSERTSTRUCTW*>(lParam);
        if (!ins)
            return 0;
        QTreeWidgetItem* parent = nullptr;
        if (ins->hParent && ins->hParent != TVI_ROOT) {
            parent = TreeItem(p, ins->hParent);
            if (!parent)
                return 0;
        }
        QTreeWidgetItem* root = parent ? parent : v->invisibleRootItem();
        const QString text = (ins->item.mask & TVIF_TEXT) && ins->item.pszText &&
                                     ins->item.pszText != LPSTR_TEXTCALLBACKW
                                 ? ToQ(ins->item.pszText)
                                 : QString();
        int at = root->childCount();
        if (ins->hInsertAfter == TVI_FIRST) {
            at = 0;
        } else if (ins->hInsertAfter == TVI_SORT) {
            at = 0;
            while (at < root->childCount() && root->child(at)->text(0).compare(text, Qt::CaseInsensitive) <= 0)
                ++at;
        } else if (ins->hInsertAfter && ins->hInsertAfter != TVI_LAST) {
            QTreeWidgetItem* after = TreeItem(p, ins->hInsertAfter);
            if (!after || after->parent() != parent)
                return 0;
            at = root->indexOfChild(after) + 1;
        }
        auto* item = new QTreeWidgetItem;
        item->setText(0, text);
        if (ins->item.mask & TVIF_PARAM)
            item->setData(0, Qt::UserRole, static_cast<qlonglong>(ins->item.lParam));
        t.live.insert(item);
        Quietly(t.quiet, [&] { root->insertChild(at, item); });
        if ((ins->item.mask & TVIF_STATE) && (ins->item.stateMask & TVIS_EXPANDED) &&
            (ins->item.state & TVIS_EXPANDED))
            item->setExpanded(true);
        return reinterpret_cast<LRESULT>(item);
    }
    case TVM_DELETEITEM: {
        auto h = reinterpret_cast<HTREEITEM>(lParam);
        if (!h || h == TVI_ROOT) {
            Quietly(t.quiet, [&] { v->clear(); });
            t.live.clear();
            t.caret = nullptr;
            return TRUE;
        }
        QTreeWidgetItem* item = TreeItem(p, h);
        if (!item)
            return FALSE;
        Forget(t, item);
        const HWND hwnd = p.hwnd;
        t.action = TVC_UNKNOWN;
        delete item; // the view moves the current item on and reports it
        if (Peer* q = FindPeer(hwnd); q && q->tree) {
            QTreeWidgetItem* now = q->tree->view->currentItem();
            if (now != q->tree->caret)
                TreeSelectionChanged(hwnd, now);
        }
        return TRUE;
    }
    case TVM_GETNEXTITEM: {
        QTreeWidgetItem* item = lParam ? TreeItem(p, reinterpret_cast<HTREEITEM>(lParam)) : nullptr;
        const UINT flag = static_cast<UINT>(wParam);
        if (lParam && !item && flag != TVGN_ROOT && flag != TVGN_CARET)
            return 0;
        switch (flag) {
        case TVGN_ROOT:
            return reinterpret_cast<LRESULT>(v->topLevelItemCount() ? v->topLevelItem(0) : nullptr);
        case TVGN_CARET:
            return reinterpret_cast<LRESULT>(t.caret);
        case TVGN_CHILD: {
            QTreeWidgetItem* root = item ? item : v->invisibleRootItem();
            return reinterpret_cast<LRESULT>(root->childCount() ? root->child(0) : nullptr);
        }
        case TVGN_PARENT:
            return reinterpret_cast<LRESULT>(item ? item->parent() : nullptr);
        case TVGN_NEXT:
        case TVGN_PREVIOUS: {
            if (!item)
                return 0;
            QTreeWidgetItem* root = item->parent() ? item->parent() : v->invisibleRootItem();
            const int i = root->indexOfChild(item) + (flag == TVGN_NEXT ? 1 : -1);
            return reinterpret_cast<LRESULT>(i >= 0 && i < root->childCount() ? root->child(i) : nullptr);
        }
        default:
            return 0;
        }
    }
    case TVM_SELECTITEM: {
        if (wParam != TVGN_CARET)
            return FALSE;
        QTreeWidgetItem* item = lParam ? TreeItem(p, reinterpret_cast<HTREEITEM>(lParam)) : nullptr;
        if (lParam && !item)
            return FALSE;
        t.action = TVC_UNKNOWN;
        Quietly(t.quiet, [&] {
            v->setCurrentItem(item);
            if (item)
                for (QTreeWidgetItem* a = item->parent(); a; a = a->parent())
                    a->setExpanded(true);
        });
        TreeSelectionChanged(p.hwnd, item);
        return TRUE;
    }
    case TVM_EXPAND: {
        QTreeWidgetItem* item = TreeItem(p, reinterpret_cast<HTREEITEM>(lParam));
        if (!item)
            return FALSE;
        const UINT how = static_cast<UINT>(wParam) & 0x3;
        item->setExpanded(how == TVE_EXPAND ? true : how == TVE_COLLAPSE ? false : !item->isExpanded());
        return TRUE;
    }
    case TVM_ENSUREVISIBLE: {
        QTreeWidgetItem* item = TreeItem(p, reinterpret_cast<HTREEITEM>(lParam));
        if (!item)
            return FALSE;
        for (QTreeWidgetItem* a = item->parent(); a; a = a->parent())
            a->setExpanded(true);
        v->scrollToItem(item);
        return TRUE;
    }
    case TVM_GETCOUNT:
        return static_cast<LRESULT>(t.live.size());
    case TVM_GETITEMW: {
        auto* it = reinterpret_cast<TVITEMW*>(lParam);
        if (!it)
            return FALSE;
        QTreeWidgetItem* item = TreeItem(p, it->hItem);
        if (!item)
            return FALSE;
        if (it->mask & TVIF_TEXT)
            CopyOut(item->text(0), it->pszText, it->cchTextMax);
        if (it->mask & TVIF_PARAM)
            it->lParam = ItemParam(item);
        if (it->mask & TVIF_STATE)
            it->state = ((item == t.caret) ? TVIS_SELECTED : 0) | (item->isExpanded() ? TVIS_EXPANDED : 0);
        if (it->mask & TVIF_CHILDREN)
            it->cChildren = item->childCount() ? 1 : 0;
        return TRUE;
    }
    case TVM_SETITEMW: {
        const auto* it = reinterpret_cast<const TVITEMW*>(lParam);
        if (!it)
            return FALSE;
        QTreeWidgetItem* item = TreeItem(p, it->hItem);
        if (!item)
            return FALSE;
        if ((it->mask & TVIF_TEXT) && it->pszText != LPSTR_TEXTCALLBACKW)
            item->setText(0, ToQ(it->pszText));
        if (it->mask & TVIF_PARAM)
            item->setData(0, Qt::UserRole, static_cast<qlonglong>(it->lParam));
        if ((it->mask & TVIF_STATE) && (it->stateMask & TVIS_EXPANDED))
            item->setExpanded((it->state & TVIS_EXPANDED) != 0);
        return TRUE;
    }
    case WM_KEYDOWN:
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

class TreeWidget : public QTreeWidget {
public:
    TreeWidget(HWND hwnd, QWidget* parent) : QTreeWidget(parent), hwnd_(hwnd) {}

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (Peer* p = FindPeer(hwnd_); p && p->tree)
            p->tree->action = TVC_BYMOUSE;
        QTreeWidget::mousePressEvent(e);
        if (Peer* p = FindPeer(hwnd_); p && p->tree)
            p->tree->action = TVC_UNKNOWN;
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (Peer* p = FindPeer(hwnd_); p && p->tree)
            p->tree->action = TVC_BYKEYBOARD;
        QTreeWidget::keyPressEvent(e);
        if (Peer* p = FindPeer(hwnd_); p && p->tree)
            p->tree->action = TVC_UNKNOWN;
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        QTreeWidget::mouseDoubleClickEvent(e);
        if (IsWindow(hwnd_)) {
            NMHDR h{};
            NotifyParent(hwnd_, h, NM_DBLCLK);
        }
    }

private:
    HWND hwnd_;
};

// ---- Up-down ----

bool ParseInt(const QString& text, int* out)
{
    std::string s;
    for (QChar c : text.trimmed())
        if (c != u',' && c != u' ')
            s.push_back(static_cast<char>(c.unicode() < 128 ? c.unicode() : '?'));
    if (s.empty())
        return false;
    int v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return false;
    *out = v;
    return true;
}

std::u16string FormatInt(int v, bool thousands)
{
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string digits(buf, r.ptr);
    if (thousands) {
        const size_t start = digits[0] == '-' ? 1 : 0;
        for (size_t i = digits.size(); i > start + 3; i -= 3)
            digits.insert(i - 3, 1, ',');
    }
    return std::u16string(digits.begin(), digits.end());
}

int UpDownPos(Peer& p, bool* error)
{
    if (error)
        *error = false;
    if ((p.style & UDS_SETBUDDYINT) && p.buddy && IsWindow(p.buddy)) {
        WCHAR buf[64];
        GetWindowTextW(p.buddy, buf, 64);
        int v = 0;
        if (ParseInt(ToQ(buf), &v) && v >= std::min(p.udMin, p.udMax) && v <= std::max(p.udMin, p.udMax))
            p.udPos = v;
        else if (error)
            *error = true;
    }
    return p.udPos;
}

void UpDownSetPos(Peer& p, int pos)
{
    p.udPos = std::clamp(pos, std::min(p.udMin, p.udMax), std::max(p.udMin, p.udMax));
    if ((p.style & UDS_SETBUDDYINT) && p.buddy && IsWindow(p.buddy)) {
        const std::u16string text = FormatInt(p.udPos, !(p.style & UDS_NOTHOUSANDS));
        SetWindowTextW(p.buddy, text.c_str());
    }
}

void UpDownStep(HWND hwnd, int direction)
{
    Peer* p = FindPeer(hwnd);
    if (!p)
        return;
    const int pos = UpDownPos(*p, nullptr);
    NMUPDOWN n{};
    n.iPos = pos;
    n.iDelta = p->udMin <= p->udMax ? direction : -direction;
    if (NotifyParent(hwnd, n.hdr, UDN_DELTAPOS))
        return; // the program refused the change
    if (!(p = FindPeer(hwnd)))
        return;
    const int lo = std::min(p->udMin, p->udMax), hi = std::max(p->udMin, p->udMax);
    long long next = static_cast<long long>(pos) + n.iDelta;
    if (p->style & UDS_WRAP) {
        if (next > hi)
            next = lo;
        else if (next < lo)
            next = hi;
    }
    next = std::clamp<long long>(next, lo, hi);
    UpDownSetPos(*p, static_cast<int>(next));
    if (!(p = FindPeer(hwnd)))
        return;
    HWND parent = GetParent(hwnd);
    if (parent)
        SendMessageW(parent, (p->style & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL,
                     MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(p->udPos)), reinterpret_cast<LPARAM>(hwnd));
}

void UpDownReleased(HWND hwnd)
{
    Peer* p = FindPeer(hwnd);
    HWND parent = GetParent(hwnd);
    if (p && parent)
        SendMessageW(parent, (p->style & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL,
                     MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(p->udPos)), reinterpret_cast<LPARAM>(hwnd));
}

// ---- Track bar ----

void TrackScroll(HWND hwnd, WORD code, int pos)
{
    Peer* p = FindPeer(hwnd);
    HWND parent = GetParent(hwnd);
    if (!p || !parent)
        return;
    const bool withPos = code == TB_THUMBTRACK || code == TB_THUMBPOSITION;
    SendMessageW(parent, (p->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL,
                 MAKEWPARAM(code, withPos ? static_cast<WORD>(pos) : 0), reinterpret_cast<LPARAM>(hwnd));
}

void ApplyTics(Peer& p)
{
    int step = 0;
    for (int t : p.tics)
        step = std::gcd(step, t - p.slider->minimum());
    p.slider->setTickPosition(step > 0 ? QSlider::TicksBelow : QSlider::NoTicks);
    p.slider->setTickInterval(step);
}

int PageSize(const Peer& p)
{
    return p.pageSize >= 0 ? p.pageSize : std::max(1, (p.slider->maximum() - p.slider->minimum()) / 5);
}

// ---- Progress ----

void ShowProgress(Peer& p)
{
    if (p.pbMax > p.pbMin) {
        p.progress->setRange(p.pbMin, p.pbMax);
        p.progress->setValue(p.pbPos);
    } else {
        p.progress->setRange(0, 1); // an empty range shows an empty bar, never a busy one
        p.progress->setValue(0);
    }
}

LRESULT ProgressProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const int old = p.pbPos;
    switch (msg) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        const LRESULT prev = MAKELONG(static_cast<WORD>(p.pbMin), static_cast<WORD>(p.pbMax));
        if (msg == PBM_SETRANGE) {
            p.pbMin = LOWORD(static_cast<uintptr_t>(lParam));
            p.pbMax = HIWORD(static_cast<uintptr_t>(lParam));
        } else {
            p.pbMin = static_cast<int>(static_cast<intptr_t>(wParam));
            p.pbMax = static_cast<int>(lParam);
        }
        p.pbPos = std::clamp(p.pbPos, std::min(p.pbMin, p.pbMax), std::max(p.pbMin, p.pbMax));
        ShowProgress(p);
        return prev;
    }
    case PBM_SETPOS:
        p.pbPos = std::clamp(static_cast<int>(static_cast<intptr_t>(wParam)), std::min(p.pbMin, p.pbMax),
                             std::max(p.pbMin, p.pbMax));
        ShowProgress(p);
        return old;
    case PBM_DELTAPOS:
        p.pbPos = static_cast<int>(std::clamp<long long>(static_cast<long long>(p.pbPos) +
                                                             static_cast<int>(static_cast<intptr_t>(wParam)),
                                                         std::min(p.pbMin, p.pbMax), std::max(p.pbMin, p.pbMax)));
        ShowProgress(p);
        return old;
    case PBM_SETSTEP: {
        const int prev = p.pbStep;
        p.pbStep = static_cast<int>(static_cast<intptr_t>(wParam));
        return prev;
    }
    case PBM_STEPIT: {
        long long next = static_cast<long long>(p.pbPos) + p.pbStep;
        // Past the end the bar starts over, as the system's does.
        if (next > p.pbMax)
            next = p.pbMin + (next - p.pbMax);
        if (next < p.pbMin)
            next = p.pbMax - (p.pbMin - next);
        p.pbPos = static_cast<int>(std::clamp<long long>(next, std::min(p.pbMin, p.pbMax), std::max(p.pbMin, p.pbMax)));
        ShowProgress(p);
        return old;
    }
    case PBM_GETPOS:
        return p.pbPos;
    case PBM_GETRANGE: {
        if (auto* r = reinterpret_cast<PBRANGE*>(lParam)) {
            r->iLow = p.pbMin;
            r->iHigh = p.pbMax;
        }
        return wParam ? p.pbMin : p.pbMax;
    }
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

void EditChanged(HWND hwnd, const QString& text)
{
    Peer* p = FindPeer(hwnd);
    if (!p)
        return;
    // The window's text follows what the user typed, without going back to
    // the widget.
    const std::u16string t = FromQ(text);
    // Not Quietly: the window may be gone once its text is set, so the peer
    // is looked up again.
    p->syncing = true;
    DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
    if ((p = FindPeer(hwnd)) != nullptr)
        p->syncing = false;
    CommandParent(hwnd, EN_UPDATE);
    if (IsWindow(hwnd))
        CommandParent(hwnd, EN_CHANGE);
}

void ButtonClicked(HWND hwnd)
{
    // A click does what BM_CLICK does: the check marks change through
    // BM_SETCHECK (which the program may watch), then BN_CLICKED.
    if (IsWindow(hwnd))
        DefaultControlProc(SystemClass::Button, hwnd, BM_CLICK, 0, 0);
}

void SyncCheck(Peer& p)
{
    auto* b = p.button;
    if (!b || !b->isCheckable())
        return;
    const LRESULT s = DefaultControlProc(SystemClass::Button, p.hwnd, BM_GETCHECK, 0, 0);
    Quietly(p.syncing, [&] {
        if (auto* c = qobject_cast<QCheckBox*>(b))
            c->setCheckState(s == BST_CHECKED         ? Qt::Checked
                             : s == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                      : Qt::Unchecked);
        else
            b->setChecked(s == BST_CHECKED);
    });
}

QWidget* CreateButton(Peer& p, const PeerDescription& d, QWidget* parent)
{
    const DWORD type = d.style & BS_TYPEMASK;
    const HWND hwnd = d.hwnd;
    QAbstractButton* b = nullptr;
    if (type == BS_GROUPBOX) {
        auto* g = new QGroupBox(parent);
        g->setAttribute(Qt::WA_TransparentForMouseEvents);
        g->setFocusPolicy(Qt::NoFocus);
        return g;
    }
    if (type == BS_COMMANDLINK || type == BS_DEFCOMMANDLINK) {
        b = new QCommandLinkButton(parent);
    } else if (IsCheckKind(type) && (d.style & BS_PUSHLIKE)) {
        auto* pb = new NoAutoButton<CaptionButton>(parent);
        pb->setCheckable(true);
        b = pb;
    } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE) {
        auto* c = new NoAutoButton<QCheckBox>(parent);
        c->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
        b = c;
    } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        auto* r = new NoAutoButton<QRadioButton>(parent);
        r->setAutoExclusive(false);
        b = r;
    } else {
        auto* pb = new CaptionButton(parent);
        pb->setAutoDefault(false);
        pb->setDefault(type == BS_DEFPUSHBUTTON || type == BS_DEFSPLITBUTTON);
        b = pb;
    }
    b->setFocusPolicy((d.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    p.button = b;
    QObject::connect(b, &QAbstractButton::clicked, b, [hwnd] { ButtonClicked(hwnd); });
    return b;
}

QWidget* CreateEdit(Peer& p, const PeerDescription& d, QWidget* parent)
{
    const HWND hwnd = d.hwnd;
    if (d.style & ES_MULTILINE) {
        auto* m = new QPlainTextEdit(parent);
        m->setReadOnly(d.style & ES_READONLY);
        p.multi = m;
        QObject::connect(m, &QPlainTextEdit::textChanged, m, [hwnd] {
            Peer* q = FindPeer(hwnd);
            if (q && !q->syncing && q->multi)
                EditChanged(hwnd, q->multi->toPlainText());
        });
        return m;
    }
    auto* e = new EditLine(hwnd, parent);
    e->setReadOnly(d.style & ES_READONLY);
    e->setFrame((d.style & WS_BORDER) != 0);
    e->setMaxLength(p.limit);
    if (d.style & ES_PASSWORD)
        e->setEchoMode(QLineEdit::Password);
    if (d.style & ES_NUMBER)
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    const DWORD align = d.style & 0x3;
    e->setAlignment(align == ES_RIGHT ? Qt::AlignRight | Qt::AlignVCenter
                    : align == ES_CENTER ? Qt::AlignHCenter | Qt::AlignVCenter
                                         : Qt::AlignLeft | Qt::AlignVCenter);
    p.line = e;
    QObject::connect(e, &QLineEdit::textEdited, e, [hwnd](const QString& text) { EditChanged(hwnd, text); });
    return e;
}

LRESULT EditProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_SETTEXT: {
        const LRESULT r = DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
        // Text the program sets is announced like typed text.
        if (r && IsWindow(p.hwnd)) {
            const HWND hwnd = p.hwnd;
            CommandParent(hwnd, EN_UPDATE);
            if (IsWindow(hwnd))
                CommandParent(hwnd, EN_CHANGE);
        }
        return r;
    }
    case EM_LIMITTEXT: {
        const auto n = static_cast<intptr_t>(wParam);
        p.limit = n <= 0 || n > 0x7FFFFFFE ? 0x7FFFFFFE : static_cast<int>(n);
        if (p.line)
            p.line->setMaxLength(p.limit);
        return 0;
    }
    case EM_GETLIMITTEXT:
        return p.limit;
    case EM_SETREADONLY: {
        const bool ro = wParam != 0;
        if (p.line)
            p.line->setReadOnly(ro);
        if (p.multi)
            p.multi->setReadOnly(ro);
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(p.hwnd, GWL_STYLE));
        SetWindowLongPtrW(p.hwnd, GWL_STYLE, static_cast<LONG_PTR>(ro ? style | ES_READONLY : style & ~ES_READONLY));
        return TRUE;
    }
    case EM_SETSEL: {
        if (!p.line)
            return 0;
        const int len = static_cast<int>(p.line->text().size());
        int start = static_cast<int>(static_cast<intptr_t>(wParam));
        int end = static_cast<int>(lParam);
        if (start < 0) {
            p.line->deselect();
            return 0;
        }
        if (end < 0 || end > len)
            end = len;
        start = std::min(start, len);
        p.line->setSelection(start, end - start);
        return 0;
    }
    case EM_GETSEL: {
        int start = 0, end = 0;
        if (p.line) {
            start = p.line->hasSelectedText() ? p.line->selectionStart() : p.line->cursorPosition();
            end = p.line->hasSelectedText() ? p.line->selectionEnd() : start;
        }
        if (auto* s = reinterpret_cast<DWORD*>(wParam))
            *s = static_cast<DWORD>(start);
        if (auto* e = reinterpret_cast<DWORD*>(lParam))
            *e = static_cast<DWORD>(end);
        return MAKELONG(static_cast<WORD>(start), static_cast<WORD>(end));
    }
    case EM_REPLACESEL: {
        if (!p.line)
            return 0;
        p.line->insert(ToQ(reinterpret_cast<LPCWSTR>(lParam)));
        EditChanged(p.hwnd, p.line->text());
        return 0;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
        DeliverKeyToWidget(p, wParam, msg == WM_KEYDOWN);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        CommandParent(p.hwnd, msg == WM_SETFOCUS ? EN_SETFOCUS : EN_KILLFOCUS);
        return 0;
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

LRESULT ComboProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    QComboBox* c = p.combo;
    const int count = c->count();
    switch (msg) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        if (count == INT_MAX)
            return CB_ERRSPACE;
        int at = msg == CB_ADDSTRING ? count : static_cast<int>(static_cast<intptr_t>(wParam));
        if (at == -1)
            at = count;
        if (at < 0 || at > count)
            return CB_ERR;
        Quietly(p.syncing, [&] { c->insertItem(at, ToQ(reinterpret_cast<LPCWSTR>(lParam))); });
        return at;
    }
    case CB_DELETESTRING: {
        const int at = static_cast<int>(wParam);
        if (at < 0 || at >= count)
            return CB_ERR;
        Quietly(p.syncing, [&] { c->removeItem(at); });
        return c->count();
    }
    case CB_RESETCONTENT:
        Quietly(p.syncing, [&] { c->clear(); });
        return CB_OKAY;
    case CB_GETCOUNT:
        return count;
    case CB_GETCURSEL:
        return c->currentIndex() < 0 ? CB_ERR : c->currentIndex();
    case CB_SETCURSEL: {
        const int at = static_cast<int>(static_cast<intptr_t>(wParam));
        if (at < 0 || at >= count) {
            Quietly(p.syncing, [&] { c->setCurrentIndex(-1); });
            return CB_ERR;
        }
        Quietly(p.syncing, [&] { c->setCurrentIndex(at); });
        return at;
    }
    case CB_GETLBTEXTLEN: {
        const int at = static_cast<int>(wParam);
        return at < 0 || at >= count ? CB_ERR : static_cast<LRESULT>(c->itemText(at).size());
    }
    case CB_GETLBTEXT: {
        const int at = static_cast<int>(wParam);
        auto* buffer = reinterpret_cast<LPWSTR>(lParam);
        if (at < 0 || at >= count || !buffer)
            return CB_ERR;
        const QString t = c->itemText(at);
        // The caller sized its buffer with CB_GETLBTEXTLEN.
        std::copy_n(reinterpret_cast<const char16_t*>(t.utf16()), t.size(), buffer);
        buffer[t.size()] = 0;
        return static_cast<LRESULT>(t.size());
    }
    case CB_SETITEMDATA: {
        const int at = static_cast<int>(wParam);
        if (at < 0 || at >= count)
            return CB_ERR;
        c->setItemData(at, static_cast<qlonglong>(lParam));
        return TRUE;
    }
    case CB_GETITEMDATA: {
        const int at = static_cast<int>(wParam);
        if (at < 0 || at >= count)
            return CB_ERR;
        return static_cast<LRESULT>(c->itemData(at).toLongLong());
    }
    case WM_GETTEXT: {
        if (c->isEditable())
            return CopyOut(c->currentText(), reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
        return CopyOut(c->currentIndex() >= 0 ? c->currentText() : QString(), reinterpret_cast<LPWSTR>(lParam),
                       static_cast<int>(wParam));
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(c->currentText().size());
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        CommandParent(p.hwnd, msg == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
        return 0;
    case WM_KEYDOWN:
        DeliverKeyToWidget(p, wParam, true);
        return 0;
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

LRESULT TrackProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    QSlider* s = p.slider;
    switch (msg) {
    case TBM_GETPOS:
        return s->sliderPosition();
    case TBM_SETPOS:
        Quietly(p.syncing, [&] { s->setValue(static_cast<int>(lParam)); });
        return 0;
    case TBM_GETRANGEMIN:
        return s->minimum();
    case TBM_GETRANGEMAX:
        return s->maximum();
    case TBM_SETRANGE:
        Quietly(p.syncing, [&] {
            s->setRange(static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam))),
                        static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam))));
        });
        ApplyTics(p);
        return 0;
    case TBM_SETRANGEMIN:
        Quietly(p.syncing, [&] { s->setMinimum(static_cast<int>(lParam)); });
        ApplyTics(p);
        return 0;
    case TBM_SETRANGEMAX:
        Quietly(p.syncing, [&] { s->setMaximum(static_cast<int>(lParam)); });
        ApplyTics(p);
        return 0;
    case TBM_SETTIC: {
        const int t = static_cast<int>(lParam);
        if (t < s->minimum() || t > s->maximum())
            return FALSE;
        if (std::find(p.tics.begin(), p.tics.end(), t) == p.tics.end())
            p.tics.push_back(t);
        std::sort(p.tics.begin(), p.tics.end());
        ApplyTics(p);
        return TRUE;
    }
    case TBM_CLEARTICS:
        p.tics.clear();
        ApplyTics(p);
        return 0;
    case TBM_GETNUMTICS:
        return static_cast<LRESULT>(p.tics.size() + 2); // the two ends count
    case TBM_GETTIC: {
        const auto i = static_cast<size_t>(wParam);
        return i < p.tics.size() ? p.tics[i] : -1;
    }
    case TBM_SETPAGESIZE: {
        const int old = PageSize(p);
        p.pageSize = std::max(0, static_cast<int>(lParam));
        s->setPageStep(PageSize(p));
        return old;
    }
    case TBM_GETPAGESIZE:
        return PageSize(p);
    case TBM_SETLINESIZE: {
        const int old = p.lineSize;
        p.lineSize = std::max(0, static_cast<int>(lParam));
        s->setSingleStep(p.lineSize);
        return old;
    }
    case TBM_GETLINESIZE:
        return p.lineSize;
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

// A change of the tab bar from the program: quietly, and the current tab as
// the program knows it follows what the bar did.
template <class F>
void ChangeTabs(Peer& p, F&& change)
{
    Quietly(p.syncing, change);
    p.tabCurrent = p.tabs->currentIndex();
}

LRESULT TabProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    QTabBar* bar = p.tabs;
    const int count = bar->count();
    switch (msg) {
    case TCM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
        const int at = static_cast<int>(static_cast<intptr_t>(wParam));
        if (!item || at < 0)
            return -1;
        const int pos = std::min(at, count);
        ChangeTabs(p, [&] {
            bar->insertTab(pos, (item->mask & TCIF_TEXT) ? ToQ(item->pszText) : QString());
            if (item->mask & TCIF_PARAM)
                bar->setTabData(pos, static_cast<qlonglong>(item->lParam));
        });
        return pos;
    }
    case TCM_DELETEITEM: {
        const int at = static_cast<int>(wParam);
        if (at < 0 || at >= count)
            return FALSE;
        ChangeTabs(p, [&] { bar->removeTab(at); });
        return TRUE;
    }
    case TCM_DELETEALLITEMS:
        ChangeTabs(p, [&] {
            while (bar->count())
                bar->removeTab(0);
        });
        return TRUE;
    case TCM_GETITEMCOUNT:
        return count;
    case TCM_GETCURSEL:
        return p.tabCurrent;
    case TCM_SETCURSEL: {
        const int at = static_cast<int>(static_cast<intptr_t>(wParam));
        if (at < 0 || at >= count)
            return -1;
        const int old = p.tabCurrent;
        ChangeTabs(p, [&] { bar->setCurrentIndex(at); });
        return old;
    }
    case TCM_GETITEMW: {
        auto* item = reinterpret_cast<TCITEMW*>(lParam);
        const int at = static_cast<int>(wParam);
        if (!item || at < 0 || at >= count)
            return FALSE;
        if (item->mask & TCIF_TEXT)
            CopyOut(bar->tabText(at), item->pszText, item->cchTextMax);
        if (item->mask & TCIF_PARAM)
            item->lParam = static_cast<LPARAM>(bar->tabData(at).toLongLong());
        return TRUE;
    }
    case TCM_SETITEMW: {
        const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
        const int at = static_cast<int>(wParam);
        if (!item || at < 0 || at >= count)
            return FALSE;
        if (item->mask & TCIF_TEXT)
            bar->setTabText(at, ToQ(item->pszText));
        if (item->mask & TCIF_PARAM)
            bar->setTabData(at, static_cast<qlonglong>(item->lParam));
        return TRUE;
    }
    case TCM_ADJUSTRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r)
            return 0;
        const int top = bar->sizeHint().height();
        if (wParam) { // display rectangle to window rectangle
            r->top -= top;
            r->left -= 2;
            r->right += 2;
            r->bottom += 2;
        } else {
            r->top += top;
            r->left += 2;
            r->right -= 2;
            r->bottom -= 2;
        }
        return 0;
    }
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

LRESULT UpDownProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case UDM_SETRANGE:
        p.udMax = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
        p.udMin = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)));
        p.udPos = std::clamp(p.udPos, std::min(p.udMin, p.udMax), std::max(p.udMin, p.udMax));
        return 0;
    case UDM_SETRANGE32:
        p.udMin = static_cast<int>(static_cast<intptr_t>(wParam));
        p.udMax = static_cast<int>(lParam);
        p.udPos = std::clamp(p.udPos, std::min(p.udMin, p.udMax), std::max(p.udMin, p.udMax));
        return 0;
    case UDM_GETRANGE:
        return MAKELONG(static_cast<WORD>(p.udMax), static_cast<WORD>(p.udMin));
    case UDM_GETRANGE32:
        if (auto* lo = reinterpret_cast<int*>(wParam))
            *lo = p.udMin;
        if (auto* hi = reinterpret_cast<int*>(lParam))
            *hi = p.udMax;
        return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
        const int old = UpDownPos(p, nullptr);
        UpDownSetPos(p, msg == UDM_SETPOS ? static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)))
                                          : static_cast<int>(lParam));
        return old;
    }
    case UDM_GETPOS: {
        bool error = false;
        const int pos = UpDownPos(p, &error);
        return MAKELONG(static_cast<WORD>(pos), error ? 1 : 0);
    }
    case UDM_GETPOS32: {
        bool error = false;
        const int pos = UpDownPos(p, &error);
        if (auto* e = reinterpret_cast<BOOL*>(lParam))
            *e = error ? TRUE : FALSE;
        return pos;
    }
    case UDM_SETBUDDY: {
        const HWND old = p.buddy;
        if (Peer* before = FindPeer(old); before && before->upDown == p.hwnd) {
            before->upDown = nullptr;
            PlaceControlWidget(*before);
        }
        p.buddy = reinterpret_cast<HWND>(wParam);
        if (Peer* now = FindPeer(p.buddy))
            now->upDown = p.hwnd;
        PlaceControlWidget(p);
        return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
        return reinterpret_cast<LRESULT>(p.buddy);
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

QRect RectOf(const RECT& r)
{
    return QRect(r.left, r.top, std::max<LONG>(0, r.right - r.left), std::max<LONG>(0, r.bottom - r.top));
}

// A single-line edit and a closed drop-down box are one line high, whatever
// the height of their rectangle (a drop-down's is that of its dropped list;
// an edit's may be a taller row's); they keep its top.
QRect OneLine(const Peer& p, QRect r)
{
    int line = 0;
    if (p.combo)
        line = p.combo->sizeHint().height();
    else if (auto* e = qobject_cast<QLineEdit*>(p.widget.data()))
        line = e->sizeHint().height();
    if (line > 0 && r.height() > line)
        r.setHeight(line);
    return r;
}

// The widget rectangles of an up-down and its buddy edit, from the
// rectangles the core has for them. UDS_ALIGNRIGHT and UDS_ALIGNLEFT take
// the up-down's width off the buddy's side, as the system does; without
// them the up-down keeps its width and moves against the buddy's right edge
// when it lies to the right of it on the same line, so that the pair reads
// as one control.
void AttachedRects(const Peer& upDown, const Peer& buddy, QRect* upRect, QRect* buddyRect)
{
    const QRect u = RectOf(upDown.rect);
    const QRect b = OneLine(buddy, RectOf(buddy.rect));
    *upRect = u;
    *buddyRect = b;
    const int w = std::min(u.width(), b.width());
    if (upDown.style & UDS_ALIGNRIGHT) {
        *buddyRect = QRect(b.left(), b.top(), b.width() - w, b.height());
        *upRect = QRect(b.left() + b.width() - w, b.top(), w, b.height());
    } else if (upDown.style & UDS_ALIGNLEFT) {
        *buddyRect = QRect(b.left() + w, b.top(), b.width() - w, b.height());
        *upRect = QRect(b.left(), b.top(), w, b.height());
    } else if (u.left() >= b.left() + b.width() && u.top() < b.top() + b.height() && b.top() < u.top() + u.height()) {
        // The arrow buttons draw their frame inside a pixel of margin: the
        // up-down reaches over the buddy's border by that much more, so the
        // two frames meet instead of standing apart.
        constexpr int kFrameInset = 2;
        *upRect = QRect(b.left() + b.width() - kFrameInset, b.top(), u.width() + kFrameInset, b.height());
    }
}

void SetWidgetRect(Peer& p, const QRect& r)
{
    if (!p.widget)
        return;
    const bool was = p.syncing;
    p.syncing = true;
    p.widget->setGeometry(r);
    p.syncing = was;
}

void PlaceAttached(Peer& upDown)
{
    Peer* buddy = FindPeer(upDown.buddy);
    if (!buddy || buddy->upDown != upDown.hwnd || !buddy->widget || !upDown.widget ||
        buddy->widget->parentWidget() != upDown.widget->parentWidget()) {
        SetWidgetRect(upDown, RectOf(upDown.rect));
        return;
    }
    QRect u, b;
    AttachedRects(upDown, *buddy, &u, &b);
    SetWidgetRect(upDown, u);
    SetWidgetRect(*buddy, b);
    upDown.widget->raise(); // over the buddy's border
}

} // namespace

void PlaceControlWidget(Peer& p)
{
    if (!p.widget)
        return;
    if (p.frame) {
        PlaceFramedWindow(p);
        return;
    }
    if (p.kind == SystemClass::UpDown) {
        PlaceAttached(p);
        return;
    }
    if (Peer* upDown = FindPeer(p.upDown); upDown && upDown->buddy == p.hwnd) {
        PlaceAttached(*upDown);
        return;
    }
    SetWidgetRect(p, OneLine(p, RectOf(p.rect)));
}

// The model asks the peer each time: once the window is gone it is empty.
int ListModel::rowCount(const QModelIndex& parent) const
{
    Peer* p = FindPeer(hwnd_);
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
    if (role != Qt::DisplayRole || !p || !p->list || index.row() >= ListCount(*p) ||
        index.column() >= static_cast<int>(p->list->columns.size()))
        return {};
    return ListText(*p, index.row(), index.column());
}
QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    Peer* p = FindPeer(hwnd_);
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || !p || !p->list || section < 0 ||
        section >= static_cast<int>(p->list->columns.size()))
        return {};
    return ToQ(p->list->columns[static_cast<size_t>(section)].title);
}

QWidget* CreateControlWidget(Peer& p, const PeerDescription& d, QWidget* parent)
{
    const HWND hwnd = d.hwnd;
    switch (d.kind) {
    case SystemClass::Button:
        return CreateButton(p, d, parent);
    case SystemClass::Edit:
        return CreateEdit(p, d, parent);
    case SystemClass::Static: {
        if ((d.style & SS_TYPEMASK) == SS_OWNERDRAW)
            return CreateWindowWidget(p, parent, false);
        auto* l = new StaticLabel(hwnd, parent);
        const DWORD type = d.style & SS_TYPEMASK;
        l->setAlignment((type == SS_RIGHT ? Qt::AlignRight : type == SS_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) |
                        ((d.style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop));
        l->setWordWrap(type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
        l->setTextFormat(Qt::PlainText);
        if (d.style & WS_BORDER)
            l->setFrameStyle(QFrame::Box | QFrame::Plain);
        p.label = l;
        return l;
    }
    case SystemClass::ComboBox: {
        auto* c = new Combo(hwnd, parent);
        c->setEditable((d.style & 0x3) == CBS_DROPDOWN);
        c->setFocusPolicy((d.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
        p.combo = c;
        QObject::connect(c, &QComboBox::currentIndexChanged, c, [hwnd](int) {
            Peer* q = FindPeer(hwnd);
            if (q && !q->syncing)
                CommandParent(hwnd, CBN_SELCHANGE);
        });
        return c;
    }
    case SystemClass::Trackbar: {
        auto* s = new QSlider((d.style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
        s->setRange(0, 100);
        s->setPageStep(20);
        s->setFocusPolicy((d.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
        p.slider = s;
        QObject::connect(s, &QAbstractSlider::actionTriggered, s, [hwnd](int action) {
            Peer* q = FindPeer(hwnd);
            if (!q || q->syncing)
                return;
            const int pos = q->slider->sliderPosition();
            WORD code;
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd: code = TB_LINEDOWN; break;
            case QAbstractSlider::SliderSingleStepSub: code = TB_LINEUP; break;
            case QAbstractSlider::SliderPageStepAdd: code = TB_PAGEDOWN; break;
            case QAbstractSlider::SliderPageStepSub: code = TB_PAGEUP; break;
            case QAbstractSlider::SliderToMinimum: code = TB_TOP; break;
            case QAbstractSlider::SliderToMaximum: code = TB_BOTTOM; break;
            case QAbstractSlider::SliderMove: code = TB_THUMBTRACK; break;
            default: return;
            }
            TrackScroll(hwnd, code, pos);
            if (code != TB_THUMBTRACK && IsWindow(hwnd))
                TrackScroll(hwnd, TB_ENDTRACK, pos);
        });
        QObject::connect(s, &QAbstractSlider::sliderReleased, s, [hwnd] {
            Peer* q = FindPeer(hwnd);
            if (!q)
                return;
            const int pos = q->slider->sliderPosition();
            TrackScroll(hwnd, TB_THUMBPOSITION, pos);
            if (IsWindow(hwnd))
                TrackScroll(hwnd, TB_ENDTRACK, pos);
        });
        return s;
    }
    case SystemClass::UpDown: {
        auto* u = new UpDownWidget((d.style & UDS_HORZ) != 0, parent);
        u->step = [hwnd](int direction) { UpDownStep(hwnd, direction); };
        u->end = [hwnd] { UpDownReleased(hwnd); };
        return u;
    }
    case SystemClass::Progress: {
        auto* b = new QProgressBar(parent);
        b->setTextVisible(false);
        p.progress = b;
        ShowProgress(p);
        return b;
    }
    case SystemClass::Tab: {
        auto* t = new TabFrame(parent);
        p.tabs = t->bar;
        t->bar->setFocusPolicy((d.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
        QObject::connect(t->bar, &QTabBar::currentChanged, t, [hwnd](int index) {
            Peer* q = FindPeer(hwnd);
            if (!q || q->syncing)
                return;
            NMHDR h{};
            if (NotifyParent(hwnd, h, TCN_SELCHANGING)) {
                if ((q = FindPeer(hwnd)) != nullptr)
                    Quietly(q->syncing, [q] { q->tabs->setCurrentIndex(q->tabCurrent); });
                return;
            }
            if ((q = FindPeer(hwnd)) == nullptr)
                return;
            q->tabCurrent = index;
            NMHDR done{};
            NotifyParent(hwnd, done, TCN_SELCHANGE);
        });
        return t;
    }
    case SystemClass::ListView:
        return CreateList(p, parent);
    case SystemClass::TreeView: {
        auto* t = new TreeWidget(hwnd, parent);
        t->setHeaderHidden(true);
        t->setColumnCount(1);
        t->setRootIsDecorated((d.style & TVS_LINESATROOT) != 0);
        t->setFocusPolicy((d.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
        p.tree = std::make_unique<TreeData>();
        p.tree->view = t;
        QObject::connect(t, &QTreeWidget::currentItemChanged, t,
                         [hwnd](QTreeWidgetItem* current, QTreeWidgetItem*) { TreeSelectionChanged(hwnd, current); });
        return t;
    }
    default:
        return new QWidget(parent);
    }
}

void SyncControlText(Peer& p, LPCWSTR text)
{
    if (p.syncing)
        return;
    const QString t = ToQ(text);
    Quietly(p.syncing, [&] {
        if (p.line) {
            if (p.line->text() != t)
                p.line->setText(t);
        } else if (p.multi) {
            if (p.multi->toPlainText() != t)
                p.multi->setPlainText(t);
        } else if (p.label) {
            p.label->setText(t);
        } else if (auto* g = qobject_cast<QGroupBox*>(p.widget.data())) {
            g->setTitle(t);
        } else if (auto* link = qobject_cast<QCommandLinkButton*>(p.button)) {
            link->setText(t);
        } else if (auto* fitted = dynamic_cast<CaptionButton*>(p.button)) {
            fitted->SetCaption(t);
        } else if (p.button) {
            p.button->setText(t);
        }
    });
}

void ApplyControlStyle(Peer& p, DWORD style)
{
    if (auto* pb = qobject_cast<QPushButton*>(p.button)) {
        const DWORD t = style & BS_TYPEMASK;
        pb->setDefault(t == BS_DEFPUSHBUTTON || t == BS_DEFSPLITBUTTON);
    }
    if (p.line)
        p.line->setReadOnly(style & ES_READONLY);
}

LRESULT ControlProc(Peer& p, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_SETFONT: {
        p.font = reinterpret_cast<HFONT>(wParam);
        QFont f;
        if (FontOfHandle(p.font, &f))
            p.widget->setFont(f);
        return 0;
    }
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(p.font);
    case WM_NCHITTEST:
        // Statics and group boxes let the mouse through to what lies
        // beneath them, unless a static asks for clicks.
        if ((p.kind == SystemClass::Static && !(p.style & SS_NOTIFY)) ||
            (p.kind == SystemClass::Button && (p.style & BS_TYPEMASK) == BS_GROUPBOX))
            return HTTRANSPARENT;
        return HTCLIENT;
    default:
        break;
    }
    switch (p.kind) {
    case SystemClass::Button: {
        if (msg == BCM_SETNOTE) {
            p.note = reinterpret_cast<LPCWSTR>(lParam) ? std::u16string(reinterpret_cast<LPCWSTR>(lParam))
                                                       : std::u16string();
            auto* link = qobject_cast<QCommandLinkButton*>(p.button);
            if (!link) {
                SetLastError(ERROR_NOT_SUPPORTED);
                return FALSE;
            }
            link->setDescription(ToQ(p.note));
            return TRUE;
        }
        if (msg == BCM_GETNOTELENGTH)
            return static_cast<LRESULT>(p.note.size());
        if (msg == WM_KEYDOWN || msg == WM_KEYUP) {
            DeliverKeyToWidget(p, wParam, msg == WM_KEYDOWN);
            return 0;
        }
        const HWND hwnd = p.hwnd;
        const LRESULT r = DefaultControlProc(p.kind, hwnd, msg, wParam, lParam);
        if (msg == BM_SETCHECK || msg == BM_CLICK) {
            if (Peer* q = FindPeer(hwnd))
                SyncCheck(*q);
        } else if (msg == BM_SETSTYLE) {
            if (Peer* q = FindPeer(hwnd))
                ApplyControlStyle(*q, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)));
        }
        return r;
    }
    case SystemClass::Edit:
        return EditProc(p, msg, wParam, lParam);
    case SystemClass::ComboBox:
        return ComboProc(p, msg, wParam, lParam);
    case SystemClass::Trackbar:
        return TrackProc(p, msg, wParam, lParam);
    case SystemClass::UpDown:
        return UpDownProc(p, msg, wParam, lParam);
    case SystemClass::Progress:
        return ProgressProc(p, msg, wParam, lParam);
    case SystemClass::Tab:
        return TabProc(p, msg, wParam, lParam);
    case SystemClass::ListView:
        return ListProc(p, msg, wParam, lParam);
    case SystemClass::TreeView:
        return TreeProc(p, msg, wParam, lParam);
    default:
        return DefaultControlProc(p.kind, p.hwnd, msg, wParam, lParam);
    }
}

} // namespace Ui::QtDetail
