// Popup menus of the window core: the items the backend is asked to show,
// what a choice returns or posts, and handles that are not (or no longer)
// menus.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/ui/tests/UiTestSupport.h"

namespace {

using UiTest::BackendScope;

// Shows nothing; records what it was asked to show and answers `choose`.
class MenuBackend : public Ui::NullUiBackend {
public:
    // The command ShowPopupMenu answers; 0 means the menu was dismissed.
    UINT_PTR choose = 0;
    // Counts calls, so a test can tell a menu refused beforehand from one that was shown and not
    // chosen from.
    int shown = 0;
    int x = 0, y = 0;
    HWND owner = nullptr;
    // texts and flags run in parallel, one entry per item, and describe the latest call only.
    std::vector<std::u16string> texts;
    std::vector<UINT> flags;
    // Copies the texts so that a test can check them after the menu call has returned. A separator
    // comes without text, and a string must not be built from a null pointer, so null is recorded
    // as empty.
    UINT_PTR ShowPopupMenu(const Ui::PopupItem* items, int count, int px, int py, HWND o) override
    {
        ++shown;
        x = px;
        y = py;
        owner = o;
        texts.clear();
        flags.clear();
        for (int i = 0; i < count; ++i) {
            texts.emplace_back(items[i].text ? items[i].text : u"");
            flags.push_back(items[i].flags);
        }
        return choose;
    }
};

HWND MakeOwner()
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"MenuTestOwner";
    // The result is ignored because each test calls this again in the same process; the first
    // registration serves the later windows too.
    RegisterClassW(&wc);
    return CreateWindowExW(0, u"MenuTestOwner", u"", WS_OVERLAPPED, 0, 0, 100, 50, nullptr, nullptr, nullptr,
                           nullptr);
}

// Two items that can be chosen, with a separator at index 1 and a greyed item at index 2. The
// commands are not in numeric order, so sorting by command would show up as a wrong order. The
// caller destroys the menu.
HMENU PlacementMenu()
{
    HMENU m = CreatePopupMenu();
    EXPECT_NE(m, nullptr);
    EXPECT_TRUE(AppendMenuW(m, MF_STRING, 2048, u"Разместить перед"));
    EXPECT_TRUE(AppendMenuW(m, MF_SEPARATOR, 0, nullptr));
    EXPECT_TRUE(AppendMenuW(m, MF_STRING | MF_GRAYED, 4096, u"Разместить внутрь"));
    EXPECT_TRUE(AppendMenuW(m, MF_STRING, 1024, u"Разместить после"));
    return m;
}

TEST(PopupMenu, TheBackendShowsTheItemsInOrderAndTheChoiceComesBack)
{
    MenuBackend backend;
    // Declared after the backend, so it is destroyed first and uninstalls the backend while that
    // object still exists.
    BackendScope scope(&backend);
    HWND owner = MakeOwner();
    HMENU m = PlacementMenu();
    EXPECT_EQ(GetMenuItemCount(m), 4);

    // With TPM_RETURNCMD the BOOL carries the command itself, so 1024 is expected rather than
    // TRUE.
    struct Case {
        UINT_PTR choose;
        BOOL result;
    };
    // A greyed item, a separator and a command the menu does not have are
    // no choice, whatever a backend answers.
    for (const Case c : {Case{1024, 1024}, Case{2048, 2048}, Case{0, 0}, Case{4096, 0}, Case{777, 0}}) {
        backend.choose = c.choose;
        EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 35, -12, 0, owner, nullptr), c.result) << c.choose;
    }
    // All five cases reached the backend: its answer is checked against the menu after it was
    // shown.
    EXPECT_EQ(backend.shown, 5);
    EXPECT_EQ(backend.x, 35);
    EXPECT_EQ(backend.y, -12);
    EXPECT_EQ(backend.owner, owner);
    // Stops the test here on a wrong count, as the lines below index into the lists.
    ASSERT_EQ(backend.texts.size(), 4u);
    EXPECT_EQ(backend.texts[0], u"Разместить перед");
    EXPECT_EQ(backend.texts[3], u"Разместить после");
    EXPECT_EQ(backend.flags[1], MF_SEPARATOR);
    EXPECT_EQ(backend.flags[2], MF_STRING | MF_GRAYED);

    EXPECT_TRUE(DestroyMenu(m));
    DestroyWindow(owner);
}

TEST(PopupMenu, WithoutReturnCmdTheChoiceIsPostedToTheOwner)
{
    MenuBackend backend;
    BackendScope scope(&backend);
    // The first message read below must be the one the menu posts, so leftovers of earlier tests
    // have to go.
    UiTest::DrainQueue();
    HWND owner = MakeOwner();
    HMENU m = PlacementMenu();
    backend.choose = 1024;
    // Without TPM_RETURNCMD the result only says that something was chosen; the command travels in
    // wParam of WM_COMMAND.
    EXPECT_EQ(TrackPopupMenu(m, TPM_LEFTALIGN, 0, 0, 0, owner, nullptr), TRUE);
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, owner);
    EXPECT_EQ(msg.message, WM_COMMAND);
    EXPECT_EQ(msg.wParam, 1024u);
    // Dismissed: nothing posted.
    backend.choose = 0;
    EXPECT_EQ(TrackPopupMenu(m, 0, 0, 0, 0, owner, nullptr), FALSE);
    // Also shows that the first choice was posted just once.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyMenu(m);
    DestroyWindow(owner);
}

TEST(PopupMenu, HandlesThatAreNotMenusAndBadItemsFail)
{
    MenuBackend backend;
    BackendScope scope(&backend);
    HWND owner = MakeOwner();
    HMENU m = CreatePopupMenu();
    // Cleared so that the code read below must come from the failing call.
    SetLastError(0);
    EXPECT_FALSE(AppendMenuW(m, MF_STRING, 1, nullptr)) << "a string item needs its text";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(AppendMenuW(m, 0x10 /* a submenu */, 1, u"x"));
    EXPECT_EQ(GetMenuItemCount(m), 0);
    EXPECT_FALSE(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner, nullptr)) << "an empty menu shows nothing";
    EXPECT_EQ(backend.shown, 0);
    EXPECT_TRUE(AppendMenuW(m, MF_STRING, 5, u"пункт"));
    // The menu has an item by now, so the missing owner is the only reason left to fail.
    EXPECT_FALSE(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr)) << "no owner";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

    EXPECT_TRUE(DestroyMenu(m));
    SetLastError(0);
    EXPECT_FALSE(DestroyMenu(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
    EXPECT_FALSE(AppendMenuW(m, MF_STRING, 1, u"x"));
    // -1 marks a handle that is no menu; an empty menu counts 0, as above.
    EXPECT_EQ(GetMenuItemCount(m), -1);
    EXPECT_FALSE(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner, nullptr));
    EXPECT_FALSE(TrackPopupMenu(reinterpret_cast<HMENU>(owner), TPM_RETURNCMD, 0, 0, 0, owner, nullptr));
    // Every failing call above was stopped before it reached the backend.
    EXPECT_EQ(backend.shown, 0);
    DestroyWindow(owner);
}

// Runs without a BackendScope. The FALSE looks the same as a dismissed menu, so only the last
// error tells that nothing could be shown; it is cleared beforehand for that reason.
TEST(PopupMenu, TheNullBackendShowsNothingAndSaysSo)
{
    HWND owner = MakeOwner();
    HMENU m = PlacementMenu();
    SetLastError(0);
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    DestroyMenu(m);
    DestroyWindow(owner);
}

} // namespace
