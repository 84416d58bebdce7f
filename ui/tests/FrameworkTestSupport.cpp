/*
 * Replaces the Win32 controls, the GDI calls and the Direct2D factory with versions that answer
 * from plain in-memory state. A message to a system control enters
 * ControlsBackend::ControlMessage, which logs it, answers from maps keyed by window, and passes
 * what it does not model to Ui::DefaultControlProc. The graphics functions write to the single
 * record behind Gdi(), and factory creation and release are counted in Factories(). Both records
 * are static and outlive a test: Framework::SetUp clears the first but not the second. The fixture
 * attaches backend, registry and hook in that order and detaches them in reverse.
 */
#include "ui/tests/FrameworkTestSupport.h"

#include <algorithm>

namespace FwTest {

namespace {

// Uses SendMessageW, so the parent's handler has finished before the control returns to its
// caller. The control id goes in the low word and the code in the high word; without a parent
// nothing is sent.
void NotifyParent(HWND hwnd, WORD code)
{
    if (HWND parent = GetParent(hwnd))
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                     reinterpret_cast<LPARAM>(hwnd));
}

LRESULT ListMessage(ListState& s, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Taken before the switch, so every case below sees the row count from before its own change.
    const int rows = static_cast<int>(s.states.size());
    switch (msg) {
    case LVM_INSERTCOLUMNW:
        return s.columns++;
    case LVM_SETCOLUMNWIDTH:
        return TRUE;
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
        return 0;
    case LVM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        // An index past the end appends: with 3 rows, iItem 100 gives 3. The clamped index is
        // returned, so callers must use it and not the one they asked for.
        const int at = std::clamp(item->iItem, 0, rows);
        s.states.insert(s.states.begin() + at, 0u);
        return at;
    }
    case LVM_SETITEMW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        // Only the row and column are checked, and the text is not kept. With 2 columns, iSubItem
        // 1 succeeds and 2 fails.
        return item->iItem >= 0 && item->iItem < rows && item->iSubItem < s.columns ? TRUE : FALSE;
    }
    case LVM_DELETEALLITEMS:
        s.states.clear();
        return TRUE;
    case LVM_SETITEMCOUNT:
        // Replaces all rows, so selection and focus bits are lost even when the count stays the
        // same.
        s.states.assign(static_cast<size_t>(wParam), 0u);
        return TRUE;
    case LVM_GETITEMCOUNT:
        return rows;
    case LVM_GETSELECTIONMARK:
        return s.selectionMark;
    case LVM_DELETEITEM: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= rows)
            return FALSE;
        s.states.erase(s.states.begin() + index);
        return TRUE;
    }
    case LVM_SETSELECTIONMARK: {
        const int old = s.selectionMark;
        s.selectionMark = static_cast<int>(lParam);
        return old;
    }
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        const int index = static_cast<int>(static_cast<intptr_t>(wParam));
        // Changes only the bits in stateMask. A focused row (1) given state LVIS_SELECTED (2) with
        // mask 2 becomes 3; state 0 with mask 2 then takes it back to 1.
        auto apply = [&](UINT& st) { st = (st & ~item->stateMask) | (item->state & item->stateMask); };
        // Index -1 addresses every row, and succeeds on an empty list too.
        if (index == -1) {
            for (UINT& st : s.states)
                apply(st);
            return TRUE;
        }
        if (index < 0 || index >= rows)
            return FALSE;
        apply(s.states[static_cast<size_t>(index)]);
        return TRUE;
    }
    case LVM_GETNEXTITEM: {
        const UINT want = (lParam & LVNI_SELECTED ? LVIS_SELECTED : 0) | (lParam & LVNI_FOCUSED ? LVIS_FOCUSED : 0);
        // The search starts after wParam, so -1 begins at row 0. If both flags are asked for, a
        // row needs both; if neither is, want is 0 and the next row matches.
        for (int i = static_cast<int>(static_cast<intptr_t>(wParam)) + 1; i < rows; ++i)
            if ((s.states[static_cast<size_t>(i)] & want) == want)
                return i;
        return -1;
    }
    case LVM_GETSELECTEDCOUNT:
        // With lieAboutSelection set the count is one too high, which lets a test make it disagree
        // with what LVM_GETNEXTITEM finds.
        return std::count_if(s.states.begin(), s.states.end(), [](UINT st) { return st & LVIS_SELECTED; }) +
               (s.lieAboutSelection ? 1 : 0);
    case LVM_GETITEMRECT: {
        // Rows are 14 units high and stacked from 0, so row 2 gives {0, 28, 100, 42}. The part
        // code a caller puts in the rectangle is ignored.
        const int row = static_cast<int>(wParam);
        if (row < 0 || row >= rows)
            return FALSE;
        *reinterpret_cast<RECT*>(lParam) = RECT{0, row * 14, 100, row * 14 + 14};
        return TRUE;
    }
    default:
        return 0;
    }
}

} // namespace

std::vector<Sent> ControlsBackend::Of(HWND hwnd, UINT msg) const
{
    std::vector<Sent> out;
    for (const Sent& s : log)
        if (s.hwnd == hwnd && s.msg == msg)
            out.push_back(s);
    return out;
}

LRESULT ControlsBackend::ControlMessage(Ui::SystemClass kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Logged before handling, so refused messages show up too. lParam is kept as a raw value: a
    // pointer in it may be stale by the time a test reads the log.
    log.push_back(Sent{hwnd, msg, wParam, lParam});
    using K = Ui::SystemClass;
    switch (kind) {
    case K::Edit:
        if (msg == WM_SETTEXT) {
            // The default procedure comes first, so the parent's EN_UPDATE and EN_CHANGE handlers
            // run after the control has dealt with the new text.
            const LRESULT r = Ui::DefaultControlProc(kind, hwnd, msg, wParam, lParam);
            NotifyParent(hwnd, EN_UPDATE);
            NotifyParent(hwnd, EN_CHANGE);
            return r;
        }
        if (msg == EM_SETREADONLY)
            return TRUE;
        if (msg == EM_LIMITTEXT)
            return 0;
        break;
    case K::ComboBox: {
        auto& items = combos[hwnd];
        // Counted before the message acts, which is why CB_ADDSTRING can return it as the new
        // item's index: the first string gets 0.
        const auto count = static_cast<LRESULT>(items.size());
        switch (msg) {
        case CB_RESETCONTENT:
            items.clear();
            comboSelection[hwnd] = -1;
            return CB_OKAY;
        case CB_ADDSTRING:
            items.emplace_back(reinterpret_cast<const char16_t*>(lParam));
            return count;
        case CB_GETCOUNT:
            return count;
        case CB_SETCURSEL:
            // A wParam of -1 passes this signed test, but the lines below then store and return
            // -1, which equals CB_ERR, so the selection is cleared either way.
            if (static_cast<LRESULT>(wParam) >= count) {
                comboSelection[hwnd] = -1;
                return CB_ERR;
            }
            comboSelection[hwnd] = static_cast<int>(wParam);
            return static_cast<LRESULT>(wParam);
        case CB_GETCURSEL:
            // The count() test matters: operator[] alone would create an entry of 0, a valid
            // index, for a combo box that never had a selection.
            return comboSelection.count(hwnd) ? comboSelection[hwnd] : CB_ERR;
        case CB_GETLBTEXTLEN:
            return static_cast<LRESULT>(wParam) < count ? static_cast<LRESULT>(items[wParam].size()) : CB_ERR;
        case CB_GETLBTEXT: {
            if (static_cast<LRESULT>(wParam) >= count)
                return CB_ERR;
            const std::u16string& t = items[wParam];
            // The caller's buffer needs room for the text and its terminator. For "abc" four units
            // are written and 3 is returned.
            std::copy(t.begin(), t.end(), reinterpret_cast<char16_t*>(lParam));
            reinterpret_cast<char16_t*>(lParam)[t.size()] = 0;
            return static_cast<LRESULT>(t.size());
        }
        default:
            break;
        }
        break;
    }
    case K::Tab:
        if (msg == TCM_INSERTITEMW) {
            if (refuseTabs)
                return -1;
            auto& t = tabs[hwnd];
            // A position past the end appends: with 2 tabs, wParam 9 inserts at 2 and returns 2.
            const auto at = std::min<size_t>(wParam, t.size());
            t.insert(t.begin() + static_cast<ptrdiff_t>(at), reinterpret_cast<const TCITEMW*>(lParam)->pszText);
            return static_cast<LRESULT>(at);
        }
        // ControlMessage only reads tabSelection; a test stores the current tab there itself.
        if (msg == TCM_GETCURSEL)
            return tabSelection.count(hwnd) ? tabSelection[hwnd] : -1;
        break;
    case K::ListView:
        // Only the list-view message range goes to ListMessage, where an unmodelled message
        // answers 0. Window messages such as WM_SETFONT still reach the default procedure.
        if (msg >= 0x1000 && msg < 0x1100)
            return ListMessage(lists[hwnd], msg, wParam, lParam);
        break;
    case K::TreeView:
        switch (msg) {
        case TVM_INSERTITEMW: {
            const auto* in = reinterpret_cast<const TVINSERTSTRUCTW*>(lParam);
            // Top-level items store a null parent, which ends the walk in TVM_ENSUREVISIBLE and
            // makes TVGN_PARENT answer 0.
            const HTREEITEM parent = in->hParent == TVI_ROOT ? nullptr : in->hParent;
            if (parent && !treeItems.count(parent))
                return 0;
            // Handles are counter values, not addresses. They are not reused after a deletion, so
            // an old handle cannot match a newer item.
            auto item = reinterpret_cast<HTREEITEM>(nextTreeItem_++);
            treeItems[item] = TreeItem{parent, in->item.pszText ? in->item.pszText : u""};
            return reinterpret_cast<LRESULT>(item);
        }
        case TVM_GETNEXTITEM: {
            if (wParam == TVGN_PARENT) {
                auto it = treeItems.find(reinterpret_cast<HTREEITEM>(lParam));
                return it == treeItems.end() ? 0 : reinterpret_cast<LRESULT>(it->second.parent);
            }
            return 0;
        }
        case TVM_DELETEITEM:
            return treeItems.erase(reinterpret_cast<HTREEITEM>(lParam)) ? TRUE : FALSE;
        case TVM_SETITEMW: {
            const auto* tv = reinterpret_cast<const TVITEMW*>(lParam);
            auto it = treeItems.find(tv->hItem);
            if (it == treeItems.end())
                return FALSE;
            it->second.text = tv->pszText;
            return TRUE;
        }
        case TVM_ENSUREVISIBLE: {
            auto it = treeItems.find(reinterpret_cast<HTREEITEM>(lParam));
            if (it == treeItems.end())
                return FALSE;
            // Marks the ancestors and not the item itself: for A > B > C, showing C expands B and
            // A.
            for (HTREEITEM p = it->second.parent; p; p = treeItems[p].parent)
                treeItems[p].expanded = true;
            return TRUE;
        }
        default:
            break;
        }
        break;
    default:
        break;
    }
    return Ui::DefaultControlProc(kind, hwnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// The graphics calls, recorded.

GdiRecord& Gdi()
{
    static GdiRecord record;
    return record;
}

int InvalidationsOf(HWND hwnd, bool erase)
{
    int n = 0;
    for (const auto& i : Gdi().invalidations)
        n += i.hwnd == hwnd && i.erase == erase;
    return n;
}

} // namespace FwTest

using FwTest::Gdi;

namespace {
// Brushes, fonts and device contexts draw from one counter, so handles of different kinds never
// coincide. Stock objects lie far below it at 0x100 plus their index, so deleting one matches no
// record.
uintptr_t g_nextObject = 0x50000;
constexpr uintptr_t kStockBase = 0x100;
} // namespace

HGDIOBJ GetStockObject(int index) { return reinterpret_cast<HGDIOBJ>(kStockBase + static_cast<uintptr_t>(index)); }

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto b = reinterpret_cast<HBRUSH>(g_nextObject++);
    Gdi().brushes[b] = color;
    return b;
}

// The handle does not tell its kind, so both records are searched. fontHeights is left alone and
// keeps the height of each font created since the last Clear().
BOOL DeleteObject(HGDIOBJ object)
{
    auto& fonts = Gdi().fonts;
    fonts.erase(std::remove(fonts.begin(), fonts.end(), reinterpret_cast<HFONT>(object)), fonts.end());
    Gdi().brushes.erase(reinterpret_cast<HBRUSH>(object));
    return TRUE;
}

HFONT CreateFontW(int height, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPCWSTR)
{
    auto f = reinterpret_cast<HFONT>(g_nextObject++);
    Gdi().fonts.push_back(f);
    Gdi().fontHeights.push_back(height);
    return f;
}

HDC GetDC(HWND) { return reinterpret_cast<HDC>(g_nextObject++); }
int ReleaseDC(HWND, HDC) { return 1; }
int GetDeviceCaps(HDC, int index) { return index == LOGPIXELSY || index == LOGPIXELSX ? 96 : 0; }

COLORREF SetTextColor(HDC dc, COLORREF color)
{
    // A device context whose colour was never set reports black here, and white in SetBkColor, as
    // a fresh one does in Win32.
    const COLORREF old = Gdi().textColor.count(dc) ? Gdi().textColor[dc] : 0;
    Gdi().textColor[dc] = color;
    return old;
}

COLORREF SetBkColor(HDC dc, COLORREF color)
{
    const COLORREF old = Gdi().bkColor.count(dc) ? Gdi().bkColor[dc] : 0xFFFFFF;
    Gdi().bkColor[dc] = color;
    return old;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase)
{
    // The rectangle itself is not stored, only whether the call covered the whole window.
    Gdi().invalidations.push_back({hwnd, erase != 0, rect == nullptr});
    return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) { return reinterpret_cast<HCURSOR>(const_cast<WCHAR*>(name)); }

HCURSOR SetCursor(HCURSOR cursor)
{
    const HCURSOR old = Gdi().cursor;
    Gdi().cursor = cursor;
    return old;
}

namespace FwTest {

void Framework::SetUp()
{
    Ui::SetUiBackend(&backend_);
    KVW::AttachWindowRegistry(&table_, &stack_);
    KVW::InstallCreateHook();
    Gdi().Clear();
    // Drops a quit message left in the queue by earlier code, so that it is not taken for this
    // test's result.
    TakeQuit();
}

void Framework::TearDown()
{
    TakeQuit();
    KVW::RemoveCreateHook();
    KVW::AttachWindowRegistry(nullptr, nullptr);
    Ui::SetUiBackend(nullptr);
}

int Framework::TakeQuit()
{
    int code = -1;
    MSG m;
    // Other messages are removed without being dispatched. If several quits are queued, the last
    // code wins.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        if (m.message == WM_QUIT)
            code = static_cast<int>(m.wParam);
    return code;
}

// Only the header's address travels, so it may be the first member of a larger notification
// structure, which the handler can cast back to.
LRESULT Framework::Notify(KVW::Control& c, UINT code, NMHDR* header)
{
    header->hwndFrom = c.GetHandle();
    header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(c.GetHandle()));
    header->code = code;
    HWND dialog = GetParent(c.GetHandle());
    // The dialog manager answers with the result the procedure stored.
    return SendMessageW(dialog, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

LRESULT Framework::PaintItem(KVW::Control& c, int w, int h)
{
    // Zero-initialised, so hDC stays null: a handler tested this way has to obtain its own device
    // context.
    DRAWITEMSTRUCT di{};
    di.CtlType = ODT_STATIC;
    di.CtlID = c.Id();
    di.itemAction = ODA_DRAWENTIRE;
    di.hwndItem = c.GetHandle();
    di.rcItem = RECT{0, 0, w, h};
    HWND dialog = GetParent(c.GetHandle());
    return SendMessageW(dialog, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
}

} // namespace FwTest

// ---------------------------------------------------------------------------
// The Direct2D factory, as far as the window-system start-up needs one.

namespace FwTest {

FactoryRecord& Factories()
{
    static FactoryRecord record;
    return record;
}

namespace {

// Starts with one reference, owned by the creator, and deletes itself on the last Release. Equal
// created and released counts mean that no factory leaked. It refuses every render target, which
// drives callers into their failure path.
class CountingFactory final : public ID2D1Factory {
public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++count_); }
    ULONG Release() override
    {
        // The count is copied because the member no longer exists after delete this.
        const int n = --count_;
        if (n == 0) {
            ++Factories().released;
            delete this;
        }
        return static_cast<ULONG>(n);
    }
    HRESULT CreateHwndRenderTarget(const D2D1_RENDER_TARGET_PROPERTIES*, const D2D1_HWND_RENDER_TARGET_PROPERTIES*,
                                   ID2D1HwndRenderTarget** target) override
    {
        *target = nullptr;
        return E_NOTIMPL;
    }

private:
    int count_ = 1;
};

} // namespace
} // namespace FwTest

HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE type, REFIID, const D2D1_FACTORY_OPTIONS*, void** factory)
{
    *factory = nullptr;
    // The forced failure is tested before the type, and neither refusal counts as created.
    if (FwTest::Factories().fail)
        return E_OUTOFMEMORY;
    if (type != D2D1_FACTORY_TYPE_SINGLE_THREADED)
        return E_INVALIDARG;
    ++FwTest::Factories().created;
    *factory = static_cast<ID2D1Factory*>(new FwTest::CountingFactory());
    return S_OK;
}
