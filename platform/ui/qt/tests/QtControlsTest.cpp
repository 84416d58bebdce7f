/*
 * Creates Win32-style controls through CreateWindowExW, drives them with SendMessageW and with
 * simulated Qt input, and checks that message results, parent notifications and the Qt peer
 * widgets agree. The fixture gives each test a parent window whose procedure, ParentProc, turns
 * what it hears into short strings in a Heard record, reached through the global g_heard. Tests
 * compare those strings in order, so the sequence of notifications is part of what is checked.
 * Other fields of the record work the opposite way: a test sets them first, and ParentProc uses
 * them to answer, refuse or draw.
 */
#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/ui/Gdi.h"
#include "platform/ui/qt/tests/QtTestSupport.h"

namespace {

using QtTest::As;
using QtTest::Pump;

// Clicks a check or radio button on its mark, where a person clicks.
void ClickMark(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(7, w->height() / 2)); }

// What the parent window heard, in order: "cmd id code", "notify id code",
// "hscroll code pos", "vscroll code pos".
struct Heard {
    // Tests clear this between steps, so that one comparison covers one action.
    std::vector<std::string> events;
    // Counts the texts requested through LVN_GETDISPINFOW. Tests zero it just before the step they
    // measure.
    int dispInfoRequests = 0;
    // Rows start at 0, so -1 means that no row has been asked for.
    int maxRowAsked = -1;
    // The sub-item stage of custom drawing comes only when customDrawPrepaint answers
    // CDRF_NOTIFYITEMDRAW and this field then answers CDRF_NOTIFYSUBITEMDRAW. With the defaults
    // the list draws itself.
    LRESULT customDrawItem = CDRF_DODEFAULT;
    LRESULT customDrawPrepaint = CDRF_DODEFAULT;
    // When set, the parent answers TRUE to UDN_DELTAPOS, which refuses the step. cancelTab does
    // the same for TCN_SELCHANGING.
    bool cancelDelta = false;
    bool cancelTab = false;
    // Starts at -2 because -1 is a real answer of TCM_GETCURSEL (no tab selected), so an untouched
    // value can be told from it.
    int cursorDuringChanging = -2;
    // Owned by the test that creates it. The control painted with it is destroyed before the brush
    // is deleted.
    HBRUSH staticBrush = nullptr;
    COLORREF editText = 0;
    // Null leaves the drawing of column 1 to the list.
    HBRUSH fillCell = nullptr;
    // Storage behind the pointer handed out for LVN_GETDISPINFOW. It has to outlive the handler's
    // return, so it cannot be a local there; the next request overwrites it.
    std::u16string text;
};
// A window procedure gets no pointer to the fixture, so it finds the current test's record here.
// Must be set for as long as the parent window can receive messages.
Heard* g_heard = nullptr;

// Builds the common event form, for example Str("cmd", 30, 1024) gives "cmd 30 1024".
std::string Str(const char* kind, long long a, long long b)
{
    return std::string(kind) + " " + std::to_string(a) + " " + std::to_string(b);
}

// Records or answers the messages the controls send to their parent. The return values matter as
// much as the log: a brush for the colour messages, a drawing reply for custom draw, and TRUE to
// refuse a step or a tab change.
LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Bound before the switch, so even a message that only goes on to DefWindowProcW needs g_heard
    // to be set.
    Heard& h = *g_heard;
    switch (msg) {
    case WM_COMMAND:
        // The low word is the control's id and the high word its notification code. BN_CLICKED is
        // 0, so a click on button 10 gives "cmd 10 0".
        h.events.push_back(Str("cmd", LOWORD(wParam), HIWORD(wParam)));
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        // The position travels in 16 bits. The cast reads it as signed, so a negative position is
        // logged as negative instead of as a value near 65535.
        h.events.push_back(Str(msg == WM_HSCROLL ? "hscroll" : "vscroll", LOWORD(wParam),
                               static_cast<int16_t>(HIWORD(wParam))));
        return 0;
    case WM_CTLCOLORSTATIC:
        // The reply has two parts: the text colour is left in the device context, while the
        // returned brush paints the background.
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 255));
        return reinterpret_cast<LRESULT>(h.staticBrush);
    case WM_CTLCOLOREDIT:
        SetTextColor(reinterpret_cast<HDC>(wParam), h.editText);
        return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    case WM_NOTIFY: {
        // Notification structures begin with an NMHDR, so the code can be read first and lParam
        // cast to the full type once the code is known.
        auto* n = reinterpret_cast<NMHDR*>(lParam);
        if (n->code == LVN_GETDISPINFOW) {
            auto* d = reinterpret_cast<NMLVDISPINFOW*>(lParam);
            ++h.dispInfoRequests;
            h.maxRowAsked = std::max(h.maxRowAsked, d->item.iItem);
            const std::string row = std::to_string(d->item.iItem);
            // Row 1, column 0 becomes "r1c0". The row text holds only decimal digits, so it can be
            // widened character by character; the column is a single character, which gives a
            // digit for columns 0 to 9.
            h.text = u"r" + std::u16string(row.begin(), row.end()) + u"c" +
                     std::u16string(1, static_cast<char16_t>(u'0' + d->item.iSubItem));
            d->item.pszText = h.text.data();
            return 0;
        }
        if (n->code == NM_CUSTOMDRAW) {
            auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
            if (cd->nmcd.dwDrawStage == CDDS_PREPAINT)
                return h.customDrawPrepaint;
            if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT)
                return h.customDrawItem;
            // The stage is compared as a whole because the sub-item stage carries both bits.
            // CDRF_SKIPDEFAULT stops the list from drawing its own cell content over the fill.
            if (cd->nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM) && cd->iSubItem == 1 && h.fillCell) {
                FillRect(cd->nmcd.hdc, &cd->nmcd.rc, h.fillCell);
                return CDRF_SKIPDEFAULT;
            }
            return CDRF_DODEFAULT;
        }
        if (n->code == LVN_ITEMCHANGED) {
            auto* lv = reinterpret_cast<NMLISTVIEW*>(lParam);
            // The states are sums of LVIS_FOCUSED (1) and LVIS_SELECTED (2), so "3>0" is a row
            // losing both and "0>3" a row gaining both.
            h.events.push_back("itemchanged " + std::to_string(lv->iItem) + " " + std::to_string(lv->uOldState) +
                               ">" + std::to_string(lv->uNewState));
            return 0;
        }
        // Several control classes send NM_DBLCLK, but NMITEMACTIVATE comes with a list view's, so
        // the sender's class is checked before the cast. A double click below the rows gives item
        // -1.
        if (n->code == NM_DBLCLK && n->hwndFrom && Ui::SystemClassOf(n->hwndFrom) == Ui::SystemClass::ListView) {
            h.events.push_back("dblclk " + std::to_string(reinterpret_cast<NMITEMACTIVATE*>(lParam)->iItem));
            return 0;
        }
        if (n->code == UDN_DELTAPOS) {
            auto* u = reinterpret_cast<NMUPDOWN*>(lParam);
            h.events.push_back(Str("deltapos", u->iPos, u->iDelta));
            return h.cancelDelta ? TRUE : FALSE;
        }
        if (n->code == TCN_SELCHANGING) {
            // Asked while the change is still pending, so it should give the old tab. A control
            // that moved first and asked later would show up here.
            h.cursorDuringChanging = static_cast<int>(SendMessageW(n->hwndFrom, TCM_GETCURSEL, 0, 0));
            h.events.push_back("tab changing");
            return h.cancelTab ? TRUE : FALSE;
        }
        if (n->code == TCN_SELCHANGE) {
            // Here the change is done, so the same question gives the new tab.
            h.events.push_back("tab change " + std::to_string(SendMessageW(n->hwndFrom, TCM_GETCURSEL, 0, 0)));
            return 0;
        }
        if (n->code == TVN_SELCHANGINGW || n->code == TVN_SELCHANGEDW) {
            auto* t = reinterpret_cast<NMTREEVIEWW*>(lParam);
            // The action tells the cause: 0 is TVC_UNKNOWN, as for a selection made by the
            // program, and 1 is TVC_BYMOUSE. The second number is the parameter given at
            // insertion, which names the item without printing its handle.
            h.events.push_back(std::string(n->code == TVN_SELCHANGINGW ? "tv changing " : "tv changed ") +
                               std::to_string(t->action) + " " + std::to_string(t->itemNew.lParam));
            return 0;
        }
        // Plain clicks are left out of the log, so the tests can compare exact lists of selection
        // events after a mouse click.
        if (n->code == NM_CLICK || n->code == NM_RCLICK)
            return 0;
        // Codes without a case of their own are still logged, so an unexpected one makes an exact
        // comparison fail. They are unsigned with values near the top of the range; the cast to
        // int shows them as the usual negative numbers.
        h.events.push_back(Str("notify", static_cast<long long>(n->idFrom), static_cast<int>(n->code)));
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// Messages that reached subclassed controls.
std::vector<std::string> g_subclassed;
// One slot serves several subclassed windows, which works only while they share the same former
// procedure, as buttons of one class do.
WNDPROC g_previous = nullptr;
// Notes BM_SETCHECK and then passes the message on, like any other, so the control still changes
// its state.
LRESULT SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == BM_SETCHECK)
        g_subclassed.push_back("setcheck " + std::to_string(GetDlgCtrlID(hwnd)) + " " + std::to_string(wParam));
    return CallWindowProcW(g_previous, hwnd, msg, wParam, lParam);
}

// Gives each test a visible 400 by 300 parent and a clean record. Children made with Child belong
// to that parent and go with it in TearDown.
class QtControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        heard = Heard{};
        // Has to come before CreateWindowExW, which sends messages to ParentProc before it
        // returns.
        g_heard = &heard;
        g_subclassed.clear();
        WNDCLASSW wc{};
        wc.lpfnWndProc = &ParentProc;
        wc.lpszClassName = u"QtControlsParent";
        // The result is not checked: nothing unregisters the class, so later tests in the same
        // process find the name already taken and can use it as it is.
        RegisterClassW(&wc);
        parent = CreateWindowExW(0, u"QtControlsParent", u"Controls", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 300,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override
    {
        // Destroying the window and pumping what is still queued can both reach ParentProc, so
        // g_heard is cleared only after them.
        DestroyWindow(parent);
        Pump();
        g_heard = nullptr;
    }
    // Makes a visible child of the parent. The id is passed in the menu argument, as Win32 does
    // for child windows, and comes back in WM_COMMAND and GetDlgCtrlID. A failure is reported but
    // does not stop the test.
    HWND Child(LPCWSTR cls, DWORD style, int id, int x = 10, int y = 10, int w = 120, int h = 24,
               LPCWSTR text = u"")
    {
        HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        EXPECT_NE(c, nullptr);
        return c;
    }
    Heard heard;
    HWND parent = nullptr;
};

// The three button kinds all notify the parent of a click, but only the automatic check box also
// changes its own mark.
TEST_F(QtControls, PushAndCheckButtonsClickAsTheSystemDoes)
{
    HWND push = Child(u"Button", BS_PUSHBUTTON | WS_TABSTOP, 10, 10, 10, 80, 24, u"Принять");
    HWND autoCheck = Child(u"Button", BS_AUTOCHECKBOX, 11, 10, 40);
    HWND manualCheck = Child(u"Button", BS_CHECKBOX, 12, 10, 70);
    EXPECT_EQ(As<QPushButton>(push)->text(), QStringLiteral("Принять"));

    QTest::mouseClick(As<QPushButton>(push), Qt::LeftButton);
    ClickMark(As<QCheckBox>(autoCheck));
    ClickMark(As<QCheckBox>(manualCheck));
    // The plain check box reports its click too, although its mark does not move: the program is
    // expected to answer with BM_SETCHECK.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"cmd 10 0", "cmd 11 0", "cmd 12 0"}));
    EXPECT_EQ(SendMessageW(autoCheck, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_TRUE(As<QCheckBox>(autoCheck)->isChecked());
    // A plain check box shows only what the program sets.
    EXPECT_EQ(SendMessageW(manualCheck, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_FALSE(As<QCheckBox>(manualCheck)->isChecked());
    SendMessageW(manualCheck, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_TRUE(As<QCheckBox>(manualCheck)->isChecked());

    // A disabled button clicks nothing.
    EnableWindow(push, FALSE);
    QTest::mouseClick(As<QPushButton>(push), Qt::LeftButton);
    // Still the three events of the clicks above.
    EXPECT_EQ(heard.events.size(), 3u);
}

TEST_F(QtControls, RadioClickChecksItselfClearsItsGroupThenNotifies)
{
    // WS_GROUP opens a group that runs until the next control with that style, so radio buttons 21
    // and 22 share one and 23 begins another. The order of creation matters.
    HWND a = Child(u"Button", BS_AUTORADIOBUTTON | WS_GROUP, 21, 10, 10);
    HWND b = Child(u"Button", BS_AUTORADIOBUTTON, 22, 10, 40);
    HWND other = Child(u"Button", BS_AUTORADIOBUTTON | WS_GROUP, 23, 10, 70);
    for (HWND h : {a, b, other})
        g_previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
    SendMessageW(a, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(other, BM_SETCHECK, BST_CHECKED, 0);
    // The two set-up messages went through SubclassProc as well and must not count as part of the
    // click.
    g_subclassed.clear();

    ClickMark(As<QRadioButton>(b));
    // The clicked button is set first, then its neighbour is cleared, both through real
    // BM_SETCHECK messages that a subclass can see. Button 23 gets none.
    EXPECT_EQ(g_subclassed, (std::vector<std::string>{"setcheck 22 1", "setcheck 21 0"}));
    EXPECT_EQ(heard.events, (std::vector<std::string>{"cmd 22 0"}));
    EXPECT_FALSE(As<QRadioButton>(a)->isChecked());
    EXPECT_TRUE(As<QRadioButton>(b)->isChecked());
    EXPECT_TRUE(As<QRadioButton>(other)->isChecked()); // another group
}

TEST_F(QtControls, TypingSendsUpdateThenChangeAndKeepsTheWindowText)
{
    HWND edit = Child(u"Edit", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 30);
    auto* line = As<QLineEdit>(edit);
    ASSERT_NE(line, nullptr);
    line->setFocus();
    QTest::keyClicks(line, QStringLiteral("1.5"));
    // Each of the three keys gives EN_UPDATE (1024) and then EN_CHANGE (768), hence six events.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"cmd 30 1024", "cmd 30 768", "cmd 30 1024", "cmd 30 768",
                                                      "cmd 30 1024", "cmd 30 768"}));
    WCHAR buf[16];
    // The returned length leaves out the terminating null.
    EXPECT_EQ(GetWindowTextW(edit, buf, 16), 3);
    EXPECT_EQ(std::u16string(buf), u"1.5");

    // Text the program sets is announced once, the same way.
    heard.events.clear();
    SetWindowTextW(edit, u"-2");
    EXPECT_EQ(line->text(), QStringLiteral("-2"));
    EXPECT_EQ(heard.events, (std::vector<std::string>{"cmd 30 1024", "cmd 30 768"}));

    // The limit holds for typing.
    SendMessageW(edit, EM_LIMITTEXT, 3, 0);
    // With the caret at the end, "-2" already uses two of the three characters allowed, so of
    // "345" only the "3" gets in.
    line->end(false);
    QTest::keyClicks(line, QStringLiteral("345"));
    EXPECT_EQ(line->text(), QStringLiteral("-23"));
}

TEST_F(QtControls, GroupBoxLetsClicksThroughAndTakesItsFont)
{
    // The button is made before the group box, whose rectangle spans 10 to 210 across and 10 to
    // 110 down and so covers the button completely.
    HWND inside = Child(u"Button", BS_PUSHBUTTON, 25, 20, 30, 80, 24, u"Внутри");
    HWND group = Child(u"Button", BS_GROUPBOX, 26, 10, 10, 200, 100, u"Группа");
    // Ten points at 96 dots per inch are 10 * 96 / 72 = 13.3, rounded to 13; the minus sign asks
    // for character height instead of cell height. The first TRUE makes the font italic.
    HFONT note = CreateFontW(-MulDiv(10, 96, 72), 0, 0, 0, FW_NORMAL, TRUE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, VARIABLE_PITCH,
                             u"MS Shell Dlg");
    SendMessageW(group, WM_SETFONT, reinterpret_cast<WPARAM>(note), FALSE);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(group, WM_GETFONT, 0, 0)), note);
    QWidget* frame = Ui::PeerWidget(group);
    EXPECT_TRUE(frame->font().italic());
    EXPECT_EQ(frame->font().pixelSize(), 13);
    // Relies on the dialog face name "MS Shell Dlg" being mapped to DejaVu Sans.
    EXPECT_EQ(frame->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(SendMessageW(group, WM_NCHITTEST, 0, 0), HTTRANSPARENT);

    // A click where the frame covers the button reaches the button.
    QWidget* top = Ui::PeerWidget(parent);
    // The point (40, 40) lies inside both rectangles. childAt passes over widgets that are
    // transparent for mouse events, so it finds the button only if the frame is one of them.
    QWidget* hit = top->childAt(QPoint(40, 40));
    EXPECT_EQ(hit, Ui::PeerWidget(inside));
    QTest::mouseClick(Ui::PeerWidget(inside), Qt::LeftButton);
    EXPECT_EQ(heard.events, (std::vector<std::string>{"cmd 25 0"}));
    // The group box goes first, so that the font is no longer in use by it when it is deleted.
    DestroyWindow(group);
    EXPECT_TRUE(DeleteObject(ToGdi(note)));
}

TEST_F(QtControls, EditAndStaticTakeTheirColoursFromTheParent)
{
    heard.editText = RGB(255, 0, 0);
    heard.staticBrush = CreateSolidBrush(RGB(0, 200, 0));
    HWND edit = Child(u"Edit", WS_BORDER, 31, 10, 10, 100, 24, u"x");
    HWND swatch = Child(u"Static", WS_BORDER, 32, 10, 50, 60, 30, u"");
    Pump();
    // Grabbing the parent paints its children as well, so one image shows the colours the controls
    // took from the parent's answers.
    const QImage shot = Ui::PeerWidget(parent)->grab().toImage();
    EXPECT_EQ(As<QLineEdit>(edit)->palette().color(QPalette::Text), QColor(255, 0, 0));
    // The point (40, 65) is the middle of the 60 by 30 swatch placed at (10, 50), well away from
    // its border.
    EXPECT_EQ(shot.pixelColor(10 + 30, 50 + 15), QColor(0, 200, 0));
    EXPECT_EQ(As<QLabel>(swatch)->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    DestroyWindow(swatch);
    EXPECT_TRUE(DeleteObject(ToGdi(heard.staticBrush)));
}

// Selections made through messages stay silent; only the key press may produce a notification.
TEST_F(QtControls, ComboBoxReportsOnlyTheUsersSelection)
{
    HWND combo = Child(u"ComboBox", CBS_DROPDOWNLIST | WS_TABSTOP, 40);
    for (const char16_t* t : {u"один", u"два", u"три"})
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 1, 0), 1);
    // Index 7 does not exist among three entries. The call fails and also drops the selection, as
    // the next line checks, so entry 1 has to be chosen again afterwards.
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 7, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    EXPECT_TRUE(heard.events.empty());

    As<QComboBox>(combo)->setFocus();
    QTest::keyClick(As<QComboBox>(combo), Qt::Key_Down);
    // Code 1 is CBN_SELCHANGE, sent once as the selection moves from entry 1 to entry 2.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"cmd 40 1"}));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
    // The length excludes the terminating null, so three characters just fit the buffer of four.
    // ASSERT stops the test here, before CB_GETLBTEXT could write a longer text into it.
    ASSERT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, 2, 0), 3);
    WCHAR buf[4];
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(buf)), 3);
    EXPECT_EQ(std::u16string(buf), u"три");
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, 3, 0), CB_ERR);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 0);
    // Emptying the combo adds no notification to the one from the key press.
    EXPECT_EQ(heard.events.size(), 1u);
}

// How the controls sit in the rectangles their dialogs give them.
TEST_F(QtControls, ClosedComboIsOneLineAndUpDownSitsAgainstItsBuddy)
{
    // A drop-down combo's height is that of its dropped list.
    HWND combo = Child(u"ComboBox", CBS_DROPDOWNLIST, 40, 10, 10, 120, 200);
    QComboBox* box = As<QComboBox>(combo);
    // The 200 given at creation is meant for the open list, so the closed box takes the height of
    // its size hint instead.
    EXPECT_EQ(box->height(), box->sizeHint().height());
    EXPECT_LT(box->height(), 60);
    MoveWindow(combo, 10, 20, 150, 180, TRUE);
    // Position and width follow the move; only the height is replaced.
    EXPECT_EQ(box->geometry(), QRect(10, 20, 150, box->sizeHint().height()));
    MoveWindow(combo, 10, 20, 150, 12, TRUE); // a rectangle lower than a line is kept
    EXPECT_EQ(box->height(), 12);

    // A single-line edit in a taller rectangle is one line at its top; a
    // multi-line edit fills its rectangle.
    HWND tall = Child(u"Edit", WS_BORDER, 50, 200, 10, 80, 60);
    QWidget* line = Ui::PeerWidget(tall);
    EXPECT_EQ(line->geometry(), QRect(200, 10, 80, line->sizeHint().height()));
    EXPECT_LT(line->height(), 40);
    HWND text = Child(u"Edit", WS_BORDER | ES_MULTILINE, 51, 300, 10, 80, 60);
    EXPECT_EQ(Ui::PeerWidget(text)->geometry(), QRect(300, 10, 80, 60));

    // Without an alignment style the up-down moves against the buddy's right
    // edge (over its border, so that the frames meet) and takes its height;
    // the buddy keeps its rectangle, and a move of either keeps the pair
    // together.
    HWND buddy = Child(u"Edit", WS_BORDER, 60, 10, 100, 80, 24);
    // The edit is kept to one line, so its height is the smaller of the 24 it was given and its
    // size hint. The up-down takes this same height.
    const int h = std::min(24, Ui::PeerWidget(buddy)->sizeHint().height()); // the edit's line
    HWND spin = Child(u"msctls_updown32", UDS_SETBUDDYINT, 61, 100, 102, 20, 20);
    // Before it has a buddy the up-down keeps the rectangle it was given.
    EXPECT_EQ(Ui::PeerWidget(spin)->geometry(), QRect(100, 102, 20, 20));
    SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy), 0);
    // The buddy ends at 10 + 80 = 90. The up-down starts 2 pixels earlier, at 88, and is 2 wider
    // than its 20, so it covers the border and still reaches 20 pixels past the buddy.
    EXPECT_EQ(Ui::PeerWidget(spin)->geometry(), QRect(88, 100, 22, h));
    EXPECT_EQ(Ui::PeerWidget(buddy)->geometry(), QRect(10, 100, 80, h));
    MoveWindow(buddy, 30, 104, 50, 24, TRUE);
    // The pair moved with the buddy: 30 + 50 - 2 = 78.
    EXPECT_EQ(Ui::PeerWidget(spin)->geometry(), QRect(78, 104, 22, h));
    MoveWindow(spin, 120, 110, 20, 20, TRUE);
    // Moving the up-down alone has no lasting effect; it returns to its buddy.
    EXPECT_EQ(Ui::PeerWidget(spin)->geometry(), QRect(78, 104, 22, h));

    // UDS_ALIGNRIGHT takes the up-down's width off the buddy, as the system does.
    HWND edit2 = Child(u"Edit", WS_BORDER, 62, 10, 200, 80, 24);
    HWND spin2 = Child(u"msctls_updown32", UDS_SETBUDDYINT | UDS_ALIGNRIGHT, 63, 200, 200, 16, 24);
    SendMessageW(spin2, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit2), 0);
    // The buddy shrinks from 80 to 80 - 16 = 64, so the up-down starts at 10 + 64 = 74 and keeps
    // its width of 16, without the overlap used above.
    EXPECT_EQ(Ui::PeerWidget(edit2)->geometry(), QRect(10, 200, 64, h));
    EXPECT_EQ(Ui::PeerWidget(spin2)->geometry(), QRect(74, 200, 16, h));
    // An up-down elsewhere than right of its buddy stays where it was put.
    HWND spin3 = Child(u"msctls_updown32", UDS_SETBUDDYINT, 64, 10, 250, 20, 20);
    // The buddy starts at 40, to the right of the up-down at 10, so this pair is not joined.
    HWND edit3 = Child(u"Edit", WS_BORDER, 65, 40, 250, 80, 24);
    SendMessageW(spin3, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit3), 0);
    EXPECT_EQ(Ui::PeerWidget(spin3)->geometry(), QRect(10, 250, 20, 20));
}

// A push button's caption wraps at its spaces when it is too wide for one
// line and the button has the height for the lines; else it stays one line.
TEST_F(QtControls, PushButtonCaptionWrapsWhenItDoesNotFit)
{
    // At 90 pixels the caption is too wide, and 48 pixels of height leave room for two lines, so
    // the space becomes a line break.
    HWND tall = Child(u"Button", BS_PUSHBUTTON, 70, 10, 10, 90, 48, u"Координатный куб");
    EXPECT_EQ(As<QPushButton>(tall)->text(), QString::fromUtf16(u"Координатный\nкуб"));
    HWND wide = Child(u"Button", BS_PUSHBUTTON, 71, 10, 60, 300, 48, u"Координатный куб");
    EXPECT_EQ(As<QPushButton>(wide)->text(), QString::fromUtf16(u"Координатный куб"));
    // As narrow as the first button, but 16 pixels high, which is too low for a second line.
    HWND flat = Child(u"Button", BS_PUSHBUTTON, 72, 10, 110, 90, 16, u"Координатный куб");
    EXPECT_EQ(As<QPushButton>(flat)->text(), QString::fromUtf16(u"Координатный куб"));
    // Growing the button joins the lines again; the window text never changes.
    MoveWindow(tall, 10, 10, 300, 48, TRUE);
    EXPECT_EQ(As<QPushButton>(tall)->text(), QString::fromUtf16(u"Координатный куб"));
    WCHAR buf[32];
    // The line break lives only in the Qt text. The program must read back the caption it set,
    // with its space.
    GetWindowTextW(tall, buf, 32);
    EXPECT_EQ(std::u16string(buf), u"Координатный куб");
    // A push-like check box has a QPushButton as its peer and wraps in the same way.
    HWND toggle = Child(u"Button", BS_CHECKBOX | BS_PUSHLIKE, 73, 10, 160, 90, 48, u"Координатный куб");
    EXPECT_EQ(As<QPushButton>(toggle)->text(), QString::fromUtf16(u"Координатный\nкуб"));
}

TEST_F(QtControls, TrackBarScrollsWithItsCodesAndEndsTheTrack)
{
    // Without TBS_VERT the bar is horizontal, so it reports through WM_HSCROLL.
    HWND track = Child(u"msctls_trackbar32", WS_TABSTOP, 50, 10, 10, 200, 24);
    SendMessageW(track, TBM_SETRANGEMIN, FALSE, 0);
    SendMessageW(track, TBM_SETRANGEMAX, FALSE, 300);
    SendMessageW(track, TBM_SETPOS, TRUE, 150);
    EXPECT_TRUE(SendMessageW(track, TBM_SETTIC, 0, 150));
    // 301 lies outside the range 0 to 300, so the tick is refused.
    EXPECT_FALSE(SendMessageW(track, TBM_SETTIC, 0, 301));
    // The tick at 150 and the two at the ends of the range make three.
    EXPECT_EQ(SendMessageW(track, TBM_GETNUMTICS, 0, 0), 3);
    EXPECT_TRUE(heard.events.empty());

    auto* slider = As<QSlider>(track);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(SendMessageW(track, TBM_GETPOS, 0, 0), 151);
    QTest::keyClick(slider, Qt::Key_End);
    // The codes are TB_LINEDOWN (1) and TB_BOTTOM (7), each followed by TB_ENDTRACK (8). The
    // position is 0 because only the thumb codes carry one; the program has to ask with
    // TBM_GETPOS.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"hscroll 1 0", "hscroll 8 0", "hscroll 7 0", "hscroll 8 0"}));
    EXPECT_EQ(SendMessageW(track, TBM_GETPOS, 0, 0), 300);
}

TEST_F(QtControls, UpDownAsksTheParentMovesTheBuddyInTheCLocaleAndReports)
{
    // German groups thousands with a full stop, so an up-down that used Qt's default locale would
    // write "1.000" and fail below.
    QLocale::setDefault(QLocale(QLocale::German));
    HWND buddy = Child(u"Edit", WS_BORDER, 60, 10, 10, 80, 24);
    HWND spin = Child(u"msctls_updown32", UDS_SETBUDDYINT, 61, 90, 10, 20, 24);
    SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy), 0);
    SendMessageW(spin, UDM_SETRANGE32, 1, 2000);
    // One step below 1000, so that the next click has to write a thousands separator.
    SendMessageW(spin, UDM_SETPOS32, 0, 999);
    WCHAR buf[16];
    GetWindowTextW(buddy, buf, 16);
    EXPECT_EQ(std::u16string(buf), u"999");
    // Setting the position wrote to the buddy, which may notify the parent like any change of
    // text; only the click should be compared.
    heard.events.clear();

    auto* up = Ui::PeerWidget(spin)->findChildren<QToolButton*>()[0];
    QTest::mouseClick(up, Qt::LeftButton);
    GetWindowTextW(buddy, buf, 16);
    EXPECT_EQ(std::u16string(buf), u"1,000"); // thousands marked with the C locale's comma
    // The parent is asked first, with the old position and the step. Then the edit changes and
    // announces it, and last come SB_THUMBPOSITION (4) and SB_ENDSCROLL (8) with the new position.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"deltapos 999 1", "cmd 60 1024", "cmd 60 768",
                                                      "vscroll 4 1000", "vscroll 8 1000"}));
    EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 1000);

    // The parent may refuse a step.
    heard.cancelDelta = true;
    heard.events.clear();
    QTest::mouseClick(up, Qt::LeftButton);
    // After a refusal the buddy is not touched and no thumb position is sent, but the end of the
    // scroll is still reported, with the old position.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"deltapos 1000 1", "vscroll 8 1000"}));
    EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 1000);

    // Typed text that is no number of the range is reported as an error.
    SetWindowTextW(buddy, u"abc");
    BOOL error = FALSE;
    // The up-down reads the buddy's text when asked, and the flag behind lParam tells whether that
    // text was usable.
    SendMessageW(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error));
    EXPECT_TRUE(error);
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    QLocale::setDefault(QLocale::c());
}

TEST_F(QtControls, ProgressBarKeepsItsRangeAndStartsOverPastTheEnd)
{
    HWND bar = Child(u"msctls_progress32", 0, 70);
    SendMessageW(bar, PBM_SETRANGE32, 0, 50);
    // PBM_SETPOS returns the former position, 0. The new one is held to the upper limit, so 80
    // becomes 50.
    EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 80, 0), 0);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 50);
    EXPECT_EQ(As<QProgressBar>(bar)->value(), 50);
    SendMessageW(bar, PBM_SETSTEP, 10, 0);
    SendMessageW(bar, PBM_SETPOS, 45, 0);
    SendMessageW(bar, PBM_STEPIT, 0, 0);
    // A step past the end wraps instead of stopping: 45 + 10 = 55, which is 5 beyond the limit of
    // 50.
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 5);
    SendMessageW(bar, PBM_SETRANGE32, 7, 7);
    // QProgressBar turns into a busy indicator when its minimum and maximum are both 0, so an
    // empty range such as 7 to 7 needs a maximum other than 0.
    EXPECT_EQ(As<QProgressBar>(bar)->maximum(), 1); // never the busy indicator
}

TEST_F(QtControls, TabSelectionAsksFirstAndCanBeRefused)
{
    HWND tab = Child(u"SysTabControl32", TCS_MULTILINE | WS_TABSTOP, 80, 10, 10, 300, 200);
    for (const char16_t* t : {u"Первая", u"Вторая", u"Третья"}) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<LPWSTR>(t);
        // Index 99 is past the end, so each tab is appended. The message returns the new index, or
        // -1 on failure.
        EXPECT_GE(SendMessageW(tab, TCM_INSERTITEMW, 99, reinterpret_cast<LPARAM>(&item)), 0);
    }
    EXPECT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 3);
    // The first tab became the current one by being inserted.
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);
    QTabBar* bar = Ui::PeerWidget(tab)->findChild<QTabBar*>();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    EXPECT_EQ(heard.events, (std::vector<std::string>{"tab changing", "tab change 2"}));
    // Tab 0 was still current when the parent was asked, although tab 2 had been clicked.
    EXPECT_EQ(heard.cursorDuringChanging, 0);

    heard.events.clear();
    heard.cancelTab = true;
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(heard.events, (std::vector<std::string>{"tab changing"}));
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 2);
    // The Qt tab bar must stay on the old tab as well, or the screen and TCM_GETCURSEL would
    // disagree.
    EXPECT_EQ(bar->currentIndex(), 2);

    heard.events.clear();
    // TCM_SETCURSEL returns the tab that was selected before, here 2.
    EXPECT_EQ(SendMessageW(tab, TCM_SETCURSEL, 0, 0), 2);
    EXPECT_TRUE(heard.events.empty()); // the program's own choice is not announced
}

TEST_F(QtControls, ReportListSelectsAndActivatesRows)
{
    HWND list = Child(u"SysListView32", WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 90, 10, 10,
                      300, 200);
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH | LVCF_TEXT;
    col.cx = 100;
    col.pszText = const_cast<LPWSTR>(u"Имя");
    ASSERT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col)), 0);
    for (int r = 0; r < 3; ++r) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = r;
        // The row stores no text of its own; the list asks the parent for it with LVN_GETDISPINFOW
        // when it is needed.
        item.pszText = LPSTR_TEXTCALLBACKW;
        ASSERT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), r);
    }
    // Column 0 is the only column and so also the last, for which this width means the rest of the
    // list: nearly all of its 300 pixels.
    EXPECT_TRUE(SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE_USEHEADER));
    EXPECT_GE(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), 250); // the last column fills the list
    LVITEMW state{};
    // The mask names the bits to change and the state gives their values, so both bits are
    // switched on.
    state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state));
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);
    WCHAR buf[16];
    LVITEMW get{};
    get.iSubItem = 0;
    get.pszText = buf;
    get.cchTextMax = 16;
    // The parent's answer for row 1, column 0 is "r1c0", four characters.
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&get)), 4);
    EXPECT_EQ(std::u16string(buf), u"r1c0");

    heard.events.clear();
    auto* view = As<QTableView>(list);
    RECT r1{};
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r1)));
    const QPoint row0 = view->visualRect(view->model()->index(0, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row0);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 0);
    // The row that loses the selection reports first, then the one that gains it; with single
    // selection, row 2 gives up focus and selection together.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"itemchanged 2 3>0", "itemchanged 0 0>3"}));

    heard.events.clear();
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row0);
    // With the list 200 pixels high and holding three short rows, y = 190 is below the last of
    // them.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(row0.x(), 190));
    // Searched for instead of compared as a whole list, because double clicks may bring other
    // events too.
    EXPECT_NE(std::find(heard.events.begin(), heard.events.end(), "dblclk 0"), heard.events.end());
    EXPECT_NE(std::find(heard.events.begin(), heard.events.end(), "dblclk -1"), heard.events.end());
}

// What LVM_INSERTITEMW, LVM_SETITEMW and LVM_SETITEMTEXTW store: texts by
// column (a null text is empty, LPSTR_TEXTCALLBACKW asks the parent), the
// parameter only for the item itself, nothing for a column that is not there.
TEST_F(QtControls, ReportListItemsKeepTheTextsAndParametersTheyAreGiven)
{
    HWND list = Child(u"SysListView32", WS_BORDER | LVS_REPORT, 92, 10, 10, 300, 200);
    for (int c = 0; c < 2; ++c) {
        LVCOLUMNW col{};
        col.mask = LVCF_WIDTH;
        col.cx = 80;
        SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&col));
    }
    // Takes the item by reference because the get messages write their results back into it.
    auto send = [&](UINT msg, WPARAM w, LVITEMW& item) {
        return SendMessageW(list, msg, w, reinterpret_cast<LPARAM>(&item));
    };
    // The mask decides which of the fields count, so a test can fill one in and leave its bit out
    // to check that it is ignored.
    auto item = [](int row, int sub, UINT mask, LPCWSTR text, LPARAM param = 0) {
        LVITEMW i{};
        i.iItem = row;
        i.iSubItem = sub;
        i.mask = mask;
        i.pszText = const_cast<LPWSTR>(text);
        i.lParam = param;
        return i;
    };
    WCHAR buf[16];
    // Copies the buffer into a string at once, since the next call reuses it.
    auto text = [&](int row, int sub) {
        LVITEMW get = item(row, sub, LVIF_TEXT, nullptr);
        get.pszText = buf;
        get.cchTextMax = 16;
        send(LVM_GETITEMTEXTW, static_cast<WPARAM>(row), get);
        return std::u16string(buf);
    };
    auto param = [&](int row) {
        LVITEMW get = item(row, 0, LVIF_PARAM, nullptr);
        send(LVM_GETITEMW, 0, get);
        return get.lParam;
    };

    LVITEMW first = item(0, 0, LVIF_TEXT | LVIF_PARAM, u"первый", 77);
    ASSERT_EQ(send(LVM_INSERTITEMW, 0, first), 0);
    // With one row present, index 9 is past the end and the new row becomes row 1. Its null text
    // is stored as empty.
    LVITEMW second = item(9, 0, LVIF_TEXT, nullptr);
    ASSERT_EQ(send(LVM_INSERTITEMW, 0, second), 1) << "an index past the end appends";
    heard.dispInfoRequests = 0;
    EXPECT_EQ(text(0, 0), u"первый");
    EXPECT_EQ(text(0, 1), u"");
    EXPECT_EQ(text(1, 0), u"");
    EXPECT_EQ(param(0), 77);
    EXPECT_EQ(param(1), 0);
    // Stored and empty texts are answered by the list itself. Only a callback text may trouble the
    // parent.
    EXPECT_EQ(heard.dispInfoRequests, 0);

    LVITEMW cell = item(0, 1, LVIF_TEXT, u"б");
    EXPECT_TRUE(send(LVM_SETITEMTEXTW, 0, cell));
    EXPECT_EQ(text(0, 1), u"б");
    LVITEMW sub = item(0, 1, LVIF_TEXT | LVIF_PARAM, u"в", 5);
    EXPECT_TRUE(send(LVM_SETITEMW, 0, sub));
    EXPECT_EQ(text(0, 1), u"в");
    EXPECT_EQ(param(0), 77) << "a sub-item has no parameter of its own";
    // There are columns 0 and 1 only, so column 2 is refused by both messages and the row's other
    // texts stay as they were.
    LVITEMW missing = item(0, 2, LVIF_TEXT, u"г");
    EXPECT_FALSE(send(LVM_SETITEMW, 0, missing));
    EXPECT_FALSE(send(LVM_SETITEMTEXTW, 0, missing));
    EXPECT_EQ(text(0, 0), u"первый");
    LVITEMW own = item(1, 0, LVIF_PARAM, u"не текст", 9);
    EXPECT_TRUE(send(LVM_SETITEMW, 0, own));
    EXPECT_EQ(param(1), 9);
    EXPECT_EQ(text(1, 0), u"") << "without LVIF_TEXT the text stays";
    LVITEMW asked = item(1, 0, LVIF_TEXT, LPSTR_TEXTCALLBACKW);
    EXPECT_TRUE(send(LVM_SETITEMTEXTW, 1, asked));
    // From here the text comes from ParentProc, built from the row and column it is asked for.
    EXPECT_EQ(text(1, 0), u"r1c0");
    EXPECT_GT(heard.dispInfoRequests, 0);
}

TEST_F(QtControls, OwnerDataListOfAMillionRowsAsksOnlyForWhatItShows)
{
    HWND list = Child(u"SysListView32", WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_OWNERDATA | LVS_NOSORTHEADER,
                      91, 10, 10, 300, 200);
    for (int c = 0; c < 2; ++c) {
        LVCOLUMNW col{};
        col.mask = LVCF_WIDTH | LVCF_TEXT;
        col.cx = 100;
        col.pszText = const_cast<LPWSTR>(c ? u"Z" : u"X");
        SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&col));
    }
    // Both answers are needed for ParentProc to be called for single cells, where it fills column
    // 1.
    heard.customDrawPrepaint = CDRF_NOTIFYITEMDRAW;
    heard.customDrawItem = CDRF_NOTIFYSUBITEMDRAW;
    heard.fillCell = CreateSolidBrush(RGB(250, 10, 10));
    // An owner-data list is given only its number of rows; their texts are asked of the parent
    // when needed.
    ASSERT_TRUE(SendMessageW(list, LVM_SETITEMCOUNT, 1000000, 0));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1000000);
    LVITEMW state{};
    state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 999999, reinterpret_cast<LPARAM>(&state));
    SendMessageW(list, LVM_ENSUREVISIBLE, 999999, FALSE);
    Pump();
    // Reset after the scrolling and pumping, so that only the requests of the grab below are
    // counted.
    heard.dispInfoRequests = 0;
    auto* view = As<QTableView>(list);
    const QImage shot = view->grab().toImage();
    EXPECT_GT(heard.dispInfoRequests, 0);
    EXPECT_LT(heard.dispInfoRequests, 100); // the rows on screen, never the list
    // The last row was scrolled into view, so it is among those asked for, and it is the highest
    // valid index.
    EXPECT_EQ(heard.maxRowAsked, 999999);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 999999);

    // The model drew column 1 itself: its cells show the fill, column 0 the text.
    const QRect cell = view->visualRect(view->model()->index(999998, 1));
    ASSERT_TRUE(cell.isValid());
    // visualRect counts from the viewport, while the image was taken of the whole view with its
    // header and frame, so the point has to be mapped before the pixel is read.
    const QPoint at = view->viewport()->mapTo(view, cell.center());
    EXPECT_EQ(shot.pixelColor(at), QColor(250, 10, 10));
    const QRect text = view->visualRect(view->model()->index(999998, 0));
    EXPECT_NE(shot.pixelColor(view->viewport()->mapTo(view, text.center())), QColor(250, 10, 10));

    // Emptying the model empties the list.
    SendMessageW(list, LVM_SETITEMCOUNT, 0, 0);
    // The selected row 999999 no longer exists, so the selection has to go with it.
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
    // Painting the list uses the brush, so the list is destroyed before the brush is deleted.
    DestroyWindow(list);
    DeleteObject(ToGdi(heard.fillCell));
}

TEST_F(QtControls, TreeViewReportsSelectionChangesWithTheirCause)
{
    HWND tree = Child(u"SysTreeView32", WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, 95, 10, 10,
                      300, 200);
    // Appends an item under the given parent. The parameters 1, 2 and 3 used below are what
    // identifies the items in the logged events.
    auto insert = [&](HTREEITEM parentItem, const char16_t* text, LPARAM param) {
        TVINSERTSTRUCTW ins{};
        ins.hParent = parentItem;
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT | TVIF_PARAM;
        ins.item.pszText = const_cast<LPWSTR>(text);
        ins.item.lParam = param;
        return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
    };
    HTREEITEM top = insert(TVI_ROOT, u"Пакет", 1);
    HTREEITEM child = insert(top, u"Поверхность", 2);
    HTREEITEM second = insert(TVI_ROOT, u"Второй", 3);
    ASSERT_TRUE(top && child && second);
    EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PARENT,
                                                       reinterpret_cast<LPARAM>(child))),
              top);
    // The next sibling of the first root item is the second one; the child in between is on
    // another level and is passed over.
    EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT,
                                                       reinterpret_cast<LPARAM>(top))),
              second);
    EXPECT_TRUE(heard.events.empty());

    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(child));
    // Cause 0, since the program made the choice. Unlike the combo box and the tabs above, the
    // tree announces such a selection too.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"tv changing 0 2", "tv changed 0 2"}));
    // Selecting a child opens its parent, so that the selected item can be seen.
    EXPECT_TRUE(As<QTreeWidget>(tree)->currentItem()->parent()->isExpanded());

    heard.events.clear();
    auto* view = As<QTreeWidget>(tree);
    // Measured only now, because opening the first item moved this one down a row.
    const QRect r = view->visualItemRect(view->topLevelItem(1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(heard.events, (std::vector<std::string>{"tv changing 1 3", "tv changed 1 3"}));
    EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)), second);

    // A deleted item's handle is refused afterwards, never followed.
    EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(top)));
    // Deleting the first root item took its child along, so the child's handle is already stale
    // here.
    EXPECT_FALSE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(child)));
    // Of three items the parent and its child are gone, which leaves one.
    EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 1);
}

} // namespace
