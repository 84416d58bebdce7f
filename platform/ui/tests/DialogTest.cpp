#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/ui/DialogTemplate.h"
#include "platform/ui/UiBackend.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

using UiTest::TemplateWriter;

constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE;
constexpr DWORD kEdit = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

struct Command {
    WORD id;
    WORD code;
    HWND from;
    bool operator==(const Command&) const = default;
};

// What the dialog procedure saw; `onInit` runs at WM_INITDIALOG.
struct Record {
    std::vector<UINT> messages;
    std::vector<Command> commands;
    HWND initFocus = nullptr;
    std::function<void(HWND)> onInit;
    std::function<void(HWND, const Command&)> onCommand;
};
Record* g_rec = nullptr;

INT_PTR DialogProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    g_rec->messages.push_back(m);
    if (m == WM_INITDIALOG) {
        g_rec->initFocus = reinterpret_cast<HWND>(w);
        if (g_rec->onInit)
            g_rec->onInit(h);
        return TRUE;
    }
    if (m == WM_COMMAND) {
        Command c{LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l)};
        g_rec->commands.push_back(c);
        if (g_rec->onCommand)
            g_rec->onCommand(h, c);
        return TRUE;
    }
    return FALSE;
}

// The creation parameters the CBT hook saw, in order.
std::vector<LPVOID> g_createParams;
HHOOK g_hook = nullptr;
LRESULT Hook(int code, WPARAM w, LPARAM l)
{
    if (code == HCBT_CREATEWND)
        g_createParams.push_back(reinterpret_cast<CBT_CREATEWNDW*>(l)->lpcs->lpCreateParams);
    return CallNextHookEx(g_hook, code, w, l);
}

HWND g_owner = nullptr;
bool g_ownerDisabled = false;

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rec = Record{};
        g_rec = &rec;
        g_createParams.clear();
        g_hook = SetWindowsHookExW(WH_CBT, &Hook, nullptr, GetCurrentThreadId());
    }
    void TearDown() override
    {
        UnhookWindowsHookEx(g_hook);
        g_rec = nullptr;
        UiTest::DrainQueue();
    }
    // Posts a key to the focused window, to be read by the modal loop.
    static void PostKey(int vk)
    {
        ASSERT_NE(GetFocus(), nullptr);
        PostMessageW(GetFocus(), WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
    }
    Record rec;
};

TEST_F(DialogTest, ModalRunBindsCreatesInitialisesAndEnds)
{
    UiTest::CountingBackend backend;
    UiTest::BackendScope scope(&backend);
    HWND owner = CreateWindowExW(0, u"#32770", u"owner", 0, 100, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    const auto words = TemplateWriter(0xC80040, u"Заголовок", 120, 60)
                           .Add({kLabel, u"Static", u"Метка", 2, 2, 40, 8})
                           .Add({kButton, u"Button", u"Принять", 2, 20, 40, 16})
                           .Add({kButton, u"msctls_progress32", u"", 50, 20, 40, 16})
                           .Build();
    HWND dialog = nullptr;
    rec.onInit = [&](HWND h) {
        dialog = h;
        EXPECT_FALSE(IsWindowVisible(h)); // shown only once initialised
        // The dialog font "MS Shell Dlg" 10 at 96 DPI gives 8 x 15 base units.
        RECT r{0, 0, 4, 8};
        ASSERT_TRUE(MapDialogRect(h, &r));
        EXPECT_EQ(r.right, 8);
        EXPECT_EQ(r.bottom, 15);
        RECT c;
        GetClientRect(h, &c);
        EXPECT_EQ(c.right, 240);
        // Edges are mapped, as MapDialogRect maps them during re-layout.
        EXPECT_EQ(c.bottom, MulDiv(70, 15, 8) - MulDiv(10, 15, 8));
        RECT b;
        GetWindowRect(GetDlgItem(h, 2), &b);
        POINT o{0, 0};
        ClientToScreen(h, &o);
        EXPECT_EQ(b.left - o.x, 4);
        EXPECT_EQ(b.top - o.y, MulDiv(20, 15, 8));
        EXPECT_EQ(GetParent(GetDlgItem(h, 3)), h);
        PostMessageW(h, WM_USER + 7, 0, 0);
    };
    g_owner = owner;
    // The loop dispatches the posted message; the procedure ends the dialog.
    auto proc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
        if (m == WM_USER + 7) {
            g_ownerDisabled = !IsWindowEnabled(g_owner);
            EndDialog(h, 77);
            return TRUE;
        }
        return DialogProc(h, m, w, l);
    };
    const INT_PTR result = DialogBoxIndirectParamW(nullptr, UiTest::AsTemplate(words), owner, proc, 0);
    EXPECT_EQ(result, 77);
    EXPECT_TRUE(g_ownerDisabled); // while the dialog ran
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(dialog));
    // The dialog window first with parameter 0, then each control with the
    // address of its creation-data size word in the template.
    Ui::DialogTemplate t;
    ASSERT_TRUE(Ui::ParseDialogTemplate(words.data(), words.size() * 2, t));
    ASSERT_EQ(g_createParams.size(), 5u); // owner, dialog, three controls
    EXPECT_EQ(g_createParams[1], nullptr);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(g_createParams[2 + i], t.items[i].creationData) << i;
    // WM_INITDIALOG names the first tab stop; the procedure saw no WM_CREATE.
    EXPECT_NE(rec.initFocus, nullptr);
    ASSERT_FALSE(rec.messages.empty());
    EXPECT_EQ(rec.messages.front(), static_cast<UINT>(WM_INITDIALOG));
    // Every peer went with the dialog; only the owner's remains.
    EXPECT_EQ(backend.live.size(), 1u);
    DestroyWindow(owner);
}

// Posts keys from WM_INITDIALOG and ends the dialog once they were handled.
INT_PTR RunWithKeys(const std::vector<WORD>& words, std::function<void(HWND)> keys, Record& rec)
{
    rec.onInit = [keys](HWND h) {
        keys(h);
        PostMessageW(h, WM_USER + 9, 0, 0);
    };
    auto proc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
        if (m == WM_USER + 9) {
            EndDialog(h, 5);
            return TRUE;
        }
        return DialogProc(h, m, w, l);
    };
    return DialogBoxIndirectParamW(nullptr, UiTest::AsTemplate(words), nullptr, proc, 0);
}

TEST_F(DialogTest, EscapeAndEnterNeverClickItemsOneAndTwoByTheirNumber)
{
    // Items 1 and 2 are a label and an edit; item 3 a push button, item 4 a
    // default push button.
    const auto words = TemplateWriter(0xC80040, u"К")
                           .Add({kLabel, u"Static", u"a"})
                           .Add({kEdit, u"Edit", u""})
                           .Add({kButton, u"Button", u"Push"})
                           .Add({WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, u"Button", u"Def"})
                           .Build();
    HWND button3 = nullptr, button4 = nullptr;
    const INT_PTR r = RunWithKeys(
        words,
        [&](HWND h) {
            button3 = GetDlgItem(h, 3);
            button4 = GetDlgItem(h, 4);
            SetFocus(GetDlgItem(h, 2));
            PostKey(VK_ESCAPE); // from the edit: cancel without a control
            PostKey(VK_RETURN); // from the edit: the default button
            SetFocus(button3);
            PostKey(VK_RETURN); // the focused push button
            PostKey(VK_TAB);    // focus on to the default button
        },
        rec);
    EXPECT_EQ(r, 5);
    const std::vector<Command> expected = {
        {IDCANCEL, BN_CLICKED, nullptr}, {4, BN_CLICKED, button4}, {3, BN_CLICKED, button3}};
    EXPECT_EQ(rec.commands, expected);
}

TEST_F(DialogTest, EnterWithoutFocusedOrDefaultButtonDoesNothing)
{
    const auto words = TemplateWriter(0xC80040, u"").Add({kButton, u"Static", u"1"}).Add({kEdit, u"Edit", u""}).Build();
    RunWithKeys(
        words,
        [](HWND h) {
            SetFocus(GetDlgItem(h, 2));
            PostKey(VK_RETURN);
        },
        rec);
    EXPECT_TRUE(rec.commands.empty());
    // DM_SETDEFID makes item 1 the default on purpose.
    rec = Record{};
    RunWithKeys(
        words,
        [](HWND h) {
            SendMessageW(h, DM_SETDEFID, 1, 0);
            EXPECT_EQ(SendMessageW(h, DM_GETDEFID, 0, 0), static_cast<LRESULT>(MAKELONG(1, DC_HASDEFID)));
            SetFocus(GetDlgItem(h, 2));
            PostKey(VK_RETURN);
        },
        rec);
    ASSERT_EQ(rec.commands.size(), 1u);
    EXPECT_EQ(rec.commands[0].id, 1);
}

TEST_F(DialogTest, QuitEndsTheInnermostModalLoopFirstThenEveryOuterOne)
{
    const auto words = TemplateWriter(0xC80040, u"x").Add({kButton, u"Button", u"b"}).Build();
    std::vector<INT_PTR> results;
    int depth = 0;
    rec.onInit = [&](HWND) {
        if (++depth == 1) {
            // The outer dialog opens an inner one from its initialisation...
            results.push_back(DialogBoxIndirectParamW(nullptr, UiTest::AsTemplate(words), nullptr, DialogProc, 0));
        } else {
            // ...whose first act is a quit request (a handler's failure).
            PostQuitMessage(0x21);
        }
    };
    results.push_back(DialogBoxIndirectParamW(nullptr, UiTest::AsTemplate(words), nullptr, DialogProc, 0));
    EXPECT_EQ(results, (std::vector<INT_PTR>{0, 0}));
    MSG m;
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE); // the request reached the outermost loop
    EXPECT_EQ(m.wParam, 0x21u);
}

TEST_F(DialogTest, FailedModalRunLeavesNothingBehind)
{
    UiTest::CountingBackend backend;
    UiTest::BackendScope scope(&backend);
    HWND owner = CreateWindowExW(0, u"#32770", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND focusBefore = owner;
    SetFocus(owner);
    const auto bad = TemplateWriter(0xC80040, u"x")
                         .Add({kButton, u"Button", u"ok"})
                         .Add({kButton, u"NoSuchClass", u""})
                         .Build();
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, UiTest::AsTemplate(bad), owner, DialogProc, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    // Never initialised; its procedure saw only its own destruction.
    EXPECT_EQ(std::count(rec.messages.begin(), rec.messages.end(), WM_INITDIALOG), 0);
    ASSERT_FALSE(rec.messages.empty());
    EXPECT_EQ(rec.messages.back(), static_cast<UINT>(WM_NCDESTROY));
    EXPECT_EQ(backend.live, std::set<HWND>{owner});
    EXPECT_EQ(backend.destroyed.size(), 2u); // the dialog and its first control
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetWindow(owner, GW_CHILD), nullptr);
    EXPECT_EQ(GetFocus(), focusBefore);

    // The next dialog runs normally.
    const auto good = TemplateWriter(0xC80040, u"x").Add({kButton, u"Button", u"ok"}).Build();
    rec.onInit = [](HWND h) { PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); };
    rec.onCommand = [](HWND h, const Command& c) { EndDialog(h, c.id); };
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, UiTest::AsTemplate(good), owner, DialogProc, 0), IDOK);
    DestroyWindow(owner);
}

TEST_F(DialogTest, ModelessDialogTabOrderAndRadioGroups)
{
    const DWORD radio = WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON;
    const auto words = TemplateWriter(0xC80040 | WS_VISIBLE, u"m")
                           .Add({radio | WS_GROUP | WS_TABSTOP, u"Button", u"r1"})
                           .Add({radio, u"Button", u"r2"})
                           .Add({radio, u"Button", u"r3"})
                           .Add({kButton | WS_GROUP, u"Button", u"b"})
                           .Add({kButton | WS_DISABLED, u"Button", u"off"})
                           .Build();
    HWND h = CreateDialogIndirectParamW(nullptr, UiTest::AsTemplate(words), nullptr, DialogProc, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(IsWindowVisible(h));
    HWND r1 = GetDlgItem(h, 1), r2 = GetDlgItem(h, 2), r3 = GetDlgItem(h, 3), b = GetDlgItem(h, 4);
    EXPECT_EQ(GetFocus(), r1); // WM_INITDIALOG returned TRUE
    // Tab skips non-tab-stops and disabled items and wraps.
    EXPECT_EQ(GetNextDlgTabItem(h, r1, FALSE), b);
    EXPECT_EQ(GetNextDlgTabItem(h, b, FALSE), r1);
    EXPECT_EQ(GetNextDlgTabItem(h, r1, TRUE), b);
    // Clicking an automatic radio button checks it and clears its group,
    // then tells the dialog.
    SendMessageW(r1, BM_SETCHECK, BST_CHECKED, 0);
    rec.commands.clear();
    SendMessageW(r3, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageW(r1, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
    EXPECT_EQ(SendMessageW(r2, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
    EXPECT_EQ(SendMessageW(r3, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
    EXPECT_EQ(rec.commands, (std::vector<Command>{{3, BN_CLICKED, r3}}));
    // The modeless dialog takes keys through IsDialogMessageW.
    MSG key{r3, WM_KEYDOWN, VK_ESCAPE, 1, 0, {0, 0}};
    EXPECT_TRUE(IsDialogMessageW(h, &key));
    EXPECT_EQ(rec.commands.back(), (Command{IDCANCEL, BN_CLICKED, nullptr}));
    MSG foreign{nullptr, WM_KEYDOWN, VK_ESCAPE, 1, 0, {0, 0}};
    EXPECT_FALSE(IsDialogMessageW(h, &foreign));
    // The close box asks for cancel the same way.
    rec.commands.clear();
    SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
    EXPECT_EQ(rec.commands, (std::vector<Command>{{IDCANCEL, BN_CLICKED, nullptr}}));
    EXPECT_TRUE(DestroyWindow(h));
}

TEST_F(DialogTest, BaseUnitsOfTheShellFont)
{
    const SIZE s10 = Ui::DialogBaseUnits(10);
    EXPECT_EQ(s10.cx, 8);
    EXPECT_EQ(s10.cy, 15);
    const SIZE s8 = Ui::DialogBaseUnits(8);
    EXPECT_EQ(s8.cx, 7);
    EXPECT_EQ(s8.cy, 13);
    EXPECT_EQ(GetDialogBaseUnits(), static_cast<LONG>(MAKELONG(7, 13)));
    RECT r{0, 0, 1, 1};
    HWND plain = CreateWindowExW(0, u"Static", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(MapDialogRect(plain, &r)); // not a dialog
    DestroyWindow(plain);
}

} // namespace
