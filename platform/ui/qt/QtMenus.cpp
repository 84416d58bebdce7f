// Popup menus as QMenus: one action per string item, a separator for a
// separator item; the menu runs its own loop while the thread's window
// messages keep being dispatched, as in the system's menu loop.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>

#include "platform/ui/qt/QtInternal.h"

namespace Ui::QtDetail {

UINT_PTR RunPopupMenu(const PopupItem* items, int count, int x, int y, HWND owner)
{
    if (!HaveWidgets())
        return 0;
    // Without a Qt parent: a message dispatched meanwhile may destroy the
    // owner's widget, the menu must stay until its loop ends.
    QMenu menu;
    menu.setObjectName(QStringLiteral("popupMenu"));
    (void)owner;
    for (int i = 0; i < count; ++i) {
        const PopupItem& item = items[i];
        if (item.flags & MF_SEPARATOR) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(ToQ(item.text));
        action->setData(QVariant::fromValue<qulonglong>(item.id));
        action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
        if (item.flags & MF_CHECKED) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
    bool quit = false;
    WPARAM quitCode = 0;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, &menu, [&] {
        MSG m;
        while (!quit && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                quit = true;
                quitCode = m.wParam;
                menu.close();
                break;
            }
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    });
    pump.start(10);
    QAction* chosen = menu.exec(QPoint(x, y));
    pump.stop();
    if (quit) {
        PostQuitMessage(static_cast<int>(quitCode));
        return 0;
    }
    return chosen && chosen->isEnabled() ? static_cast<UINT_PTR>(chosen->data().toULongLong()) : 0;
}

} // namespace Ui::QtDetail
