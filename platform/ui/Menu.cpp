// Popup menus: the menu objects live here, toolkit-free; only showing one
// is the backend's work. A menu handle is checked against the live menus
// before every use, so a stale or made-up handle fails instead of being
// followed.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/UiInternal.h"

namespace {

// Builds popup menus as lists of items and reports what the user picks from them. CreatePopupMenu
// registers an empty menu, AppendMenuW adds to it, and TrackPopupMenu hands a snapshot to the
// backend, then returns the choice or posts it to the owner window. One mutex guards the table of
// menus and their items, and it is not held while a menu is on screen.
struct MenuItem {
    UINT flags;
    UINT_PTR id;
    std::u16string text;
};

struct Menu {
    std::vector<MenuItem> items;
};

std::mutex g_menuLock;
std::unordered_map<HMENU, std::unique_ptr<Menu>> g_menus;

constexpr UINT kKnownFlags = MF_STRING | MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR;

// The caller must hold g_menuLock, and may use the result only while holding it, since DestroyMenu
// can free the menu afterwards.
Menu* FindLocked(HMENU menu)
{
    const auto it = g_menus.find(menu);
    return it == g_menus.end() ? nullptr : it->second.get();
}

BOOL BadMenu()
{
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
}

} // namespace

// Returning 0 makes TrackPopupMenu see no choice and return FALSE.
UINT_PTR Ui::UiBackend::ShowPopupMenu(const PopupItem*, int, int, int, HWND)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
}

HMENU CreatePopupMenu()
{
    try {
        auto menu = std::make_unique<Menu>();
        HMENU handle = reinterpret_cast<HMENU>(menu.get());
        std::lock_guard lock(g_menuLock);
        g_menus.emplace(handle, std::move(menu));
        return handle;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text)
{
    // Only a separator may come without text.
    if ((flags & ~kKnownFlags) != 0 || (!(flags & MF_SEPARATOR) && !text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        // The text is copied, so the caller's buffer is needed only during the call.
        MenuItem item{flags, id, (flags & MF_SEPARATOR) || !text ? std::u16string() : std::u16string(text)};
        std::lock_guard lock(g_menuLock);
        Menu* m = FindLocked(menu);
        if (!m)
            return BadMenu();
        m->items.push_back(std::move(item));
        return TRUE;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

int GetMenuItemCount(HMENU menu)
{
    std::lock_guard lock(g_menuLock);
    const Menu* m = FindLocked(menu);
    if (!m) {
        // The FALSE from BadMenu is dropped here because 0 is the valid count of an empty menu.
        BadMenu();
        return -1;
    }
    return static_cast<int>(m->items.size());
}

BOOL DestroyMenu(HMENU menu)
{
    // Declared before the lock so that it is destroyed after it: the menu's memory is released
    // once the mutex is free.
    std::unique_ptr<Menu> gone;
    std::lock_guard lock(g_menuLock);
    const auto it = g_menus.find(menu);
    if (it == g_menus.end())
        return BadMenu();
    gone = std::move(it->second);
    g_menus.erase(it);
    return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*)
{
    if (!IsWindow(owner) || GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A copy: the backend runs a loop in which window procedures may append
    // to the menu or destroy it.
    std::vector<MenuItem> items;
    {
        // The lock ends with this block. Were it held during ShowPopupMenu, a window procedure
        // calling AppendMenuW on this thread would lock the same non-recursive mutex again.
        std::lock_guard lock(g_menuLock);
        const Menu* m = FindLocked(menu);
        if (!m)
            return BadMenu();
        items = m->items;
    }
    if (items.empty())
        return FALSE;
    // The entries point into the strings of items, which must stay unchanged until ShowPopupMenu
    // returns.
    std::vector<Ui::PopupItem> shown;
    shown.reserve(items.size());
    for (const MenuItem& i : items)
        shown.push_back(Ui::PopupItem{i.flags, i.id, i.text.c_str()});
    const UINT_PTR chosen =
        Ui::CurrentUiBackend().ShowPopupMenu(shown.data(), static_cast<int>(shown.size()), x, y, owner);
    // The backend's answer counts only if it matches an enabled, non-separator item of the
    // snapshot. An item with id 0 can be shown, but choosing it looks like choosing nothing.
    bool known = false;
    for (const MenuItem& i : items)
        known = known || (chosen != 0 && i.id == chosen && !(i.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)));
    if (!known)
        return FALSE;
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(chosen);
    // Posted, not sent, so the owner handles the command from its message queue rather than inside
    // this call.
    if (!(flags & TPM_NONOTIFY))
        PostMessageW(owner, WM_COMMAND, chosen, 0);
    return TRUE;
}
