// What the files of the Qt backend share: the peers of the windows, text
// conversion, device contexts over painters, and the modal run of Qt
// dialogs. GUI thread only.
#pragma once

#include <QPixmap>

#include <QImage>
#include <QString>
#include <functional>
#include <string>

#include "platform/ui/Gdi.h"
#include "platform/ui/UiBackend.h"

class QPainter;
class QWidget;
class QFont;
class QColor;
class QDialog;
class QPoint;

namespace Ui::QtDetail {

inline QString ToQ(LPCWSTR text)
{
    return text ? QString::fromUtf16(text) : QString();
}
inline QString ToQ(const std::u16string& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }
inline std::u16string FromQ(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}
// Copies text into a caller's buffer of capacity characters (terminated);
// returns the characters copied.
int CopyOut(const QString& text, LPWSTR buffer, int capacity);

QColor ToColor(COLORREF c);
COLORREF FromColor(const QColor& c);

// The peer widget of hwnd, the one its children sit in and that it paints;
// null when the window has none (or the backend is not running).
QWidget* Widget(HWND hwnd);
// The widget that is hwnd's window on the screen: the frame of a dialog
// (which scrolls the dialog's widget where the screen is too small for it),
// else the peer widget itself.
QWidget* TopWidget(HWND hwnd);
// The pixels of an icon as a picture; a null one for no icon.
QPixmap IconPixmap(HICON icon);
// A window's painting has finished drawing an image (OpenGL, Direct2D): the
// window shows it from now on and repaints unless it is painting already.
void SetPeerImage(HWND hwnd, const QImage& image);
// The client size of a window in pixels.
QSize ClientSize(HWND hwnd);
// Pixel format chosen for a window (0: none yet).
int PeerPixelFormat(HWND hwnd);
bool SetPeerPixelFormat(HWND hwnd, int format);

// Device contexts. A paint DC draws with painter (not owned) in the
// painter's coordinates; an info DC only keeps attributes.
HDC CreatePaintDc(HWND hwnd, QPainter* painter);
HDC CreateInfoDc(HWND hwnd);
void FreeDc(HDC dc);
// The colours a WM_CTLCOLOR* answer chose: the text colour of the DC, and
// the brush's colour (valid false when the answer was no brush).
struct CtlColors {
    COLORREF text = 0;
    COLORREF back = 0xFFFFFF;
    bool hasBrush = false;
    COLORREF brush = 0xFFFFFF;
};
CtlColors AskCtlColors(HWND control, UINT message);
// The font an HFONT stands for; false for a handle that is not a font.
bool FontOfHandle(HFONT font, QFont* out);
// The colour of a brush; false for the null brush or a handle that is not one.
bool BrushColor(HBRUSH brush, COLORREF* out);

// The painting in progress on this thread: BeginPaint draws with it.
struct PaintScope {
    PaintScope(HWND hwnd, QPainter* painter);
    ~PaintScope();
    HWND hwnd;
    QPainter* painter;
    PaintScope* outer;
};
PaintScope* CurrentPaint();

// Runs a Qt dialog modally over owner (may be null): the owner's top-level
// window is disabled meanwhile, the thread's window messages keep being
// dispatched, and a WM_QUIT that arrives closes the dialog (rejected) and is
// posted again for the loop outside. Returns exec()'s result.
int RunModal(QDialog& dialog, HWND owner);
// Shows a QMenu of the items at (x, y) on the screen, modal like RunModal;
// the command of the action chosen, 0 when the menu was dismissed.
UINT_PTR RunPopupMenu(const PopupItem* items, int count, int x, int y, HWND owner);
// True when Qt widgets can be made (last error ERROR_NOT_SUPPORTED otherwise).
bool HaveWidgets();

// Puts the pointer back inside the ClipCursor rectangle when a move took
// it out; true when it moved the pointer.
bool ConfineCursor(const QPoint& global);

// Cursor handling for the widget the mouse is over.
void ApplyCursorTo(QWidget* widget);

} // namespace Ui::QtDetail
