// GDI over QPainter, cursors and the mouse capture, and WGL over Qt OpenGL.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "base/Exceptions.h"
#include "platform/ui/qt/QtPeer.h"

namespace {

using namespace Ui::QtDetail;

// Implements GDI objects, device contexts, painting, cursor, mouse capture and WGL calls on Qt.
// Handles are addresses of records, and the handles of objects, device contexts and GL contexts
// are looked up in sets of live records before use, so a stale one is refused without being read.
// A device context draws only if it was made during its window's own paint, when it borrows the
// painter of the current PaintScope; otherwise it just carries state such as colours. OpenGL draws
// into a framebuffer object, which is copied to the window when the context is released. The sets
// share one lock, while the current GL context and paint scope are kept per thread.
enum class Kind { Brush, Pen, Font };

// One record serves the three kinds: brushes and pens use color and null, fonts use font.
struct GdiObject {
    explicit GdiObject(Kind k) : kind(k) {}
    Kind kind;
    // Stock objects live as long as the process; DeleteObject reports success for them and keeps
    // them.
    bool stock = false;
    COLORREF color = 0;
    bool null = false; // null brush or pen
    QFont font;
    // While this is above zero DeleteObject refuses, so a context does not lose an object it still
    // points to.
    int selected = 0; // device contexts it is selected into
};

struct DcObject {
    HWND hwnd = nullptr;
    // Borrowed, never deleted here. Null marks a context that can carry state but not draw.
    QPainter* painter = nullptr;
    COLORREF text = 0;
    COLORREF back = 0xFFFFFF;
    GdiObject* brush = nullptr;
    GdiObject* pen = nullptr;
    GdiObject* font = nullptr;
};

// Guards the sets of objects, device contexts and GL contexts. It is not recursive: code that
// holds it must not call Obj, Dc, Gl or Register, which take it themselves.
std::mutex g_lock;
std::unordered_set<GdiObject*> g_objects;
std::unordered_set<DcObject*> g_dcs;

// The caller must hold g_lock, which is why this inserts directly instead of going through
// Register.
GdiObject* MakeStock(Kind k, COLORREF c, bool null = false)
{
    auto* o = new GdiObject(k);
    o->stock = true;
    o->color = c;
    o->null = null;
    g_objects.insert(o);
    return o;
}

struct Stock {
    // Indexed by the stock constants. Entries that are not filled stay null, and GetStockObject
    // returns null for them.
    GdiObject* objects[18] = {};
    Stock()
    {
        std::lock_guard lock(g_lock);
        objects[WHITE_BRUSH] = MakeStock(Kind::Brush, RGB(255, 255, 255));
        objects[LTGRAY_BRUSH] = MakeStock(Kind::Brush, RGB(192, 192, 192));
        objects[GRAY_BRUSH] = MakeStock(Kind::Brush, RGB(128, 128, 128));
        objects[DKGRAY_BRUSH] = MakeStock(Kind::Brush, RGB(64, 64, 64));
        objects[BLACK_BRUSH] = MakeStock(Kind::Brush, RGB(0, 0, 0));
        objects[NULL_BRUSH] = MakeStock(Kind::Brush, 0, true);
        objects[WHITE_PEN] = MakeStock(Kind::Pen, RGB(255, 255, 255));
        objects[BLACK_PEN] = MakeStock(Kind::Pen, RGB(0, 0, 0));
        objects[NULL_PEN] = MakeStock(Kind::Pen, 0, true);
        objects[DEFAULT_GUI_FONT] = MakeStock(Kind::Font, 0);
        objects[DEFAULT_GUI_FONT]->font = QFont(QStringLiteral("DejaVu Sans"), 8);
    }
};
// Built on first use and never destroyed, so the stock handles stay valid through shutdown. The
// constructor takes g_lock, so the first call must not come from code already holding it.
Stock& TheStock()
{
    static auto* s = new Stock;
    return *s;
}

// Searches for the address before anything reads through it, so a deleted or made-up handle gives
// null. The lock is released on return, and the caller uses the pointer without it.
GdiObject* Obj(const void* h)
{
    std::lock_guard lock(g_lock);
    auto* o = static_cast<GdiObject*>(const_cast<void*>(h));
    return g_objects.count(o) ? o : nullptr;
}

DcObject* Dc(HDC h)
{
    std::lock_guard lock(g_lock);
    auto* d = reinterpret_cast<DcObject*>(h);
    return g_dcs.count(d) ? d : nullptr;
}

// Takes over the object: if the set cannot grow, the object is deleted and EOutOfMemory thrown, so
// callers have nothing to clean up.
template <class T>
T* Register(T* object, std::unordered_set<T*>& set)
{
    std::lock_guard lock(g_lock);
    try {
        set.insert(object);
    } catch (const std::bad_alloc&) {
        delete object;
        throw KVS::EOutOfMemory();
    }
    return object;
}

HDC NewDc(HWND hwnd, QPainter* painter)
{
    auto* d = new (std::nothrow) DcObject;
    if (!d) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    d->hwnd = hwnd;
    d->painter = painter;
    // A new context starts with a white brush, a black pen and the GUI font, so the first
    // SelectObject has an old object to return.
    Stock& s = TheStock();
    d->brush = s.objects[WHITE_BRUSH];
    d->pen = s.objects[BLACK_PEN];
    d->font = s.objects[DEFAULT_GUI_FONT];
    Register(d, g_dcs);
    return reinterpret_cast<HDC>(d);
}

// Drawing needs a painter: outside a paint the toolkit cannot draw.
QPainter* PainterOf(HDC h)
{
    DcObject* d = Dc(h);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The handle is valid but was made outside its window's paint, so the error differs from that
    // of a bad handle.
    if (!d->painter) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return d->painter;
}

// Cursor, clip and capture state is not covered by g_lock. The widgets it drives may be touched
// only from Qt's GUI thread, so these calls belong there too.
HWND g_capture = nullptr;
HCURSOR g_cursor = nullptr;
QRect g_clip;
bool g_clipped = false;

struct CursorHandle {
    WORD id;
    Qt::CursorShape shape;
};
// A cursor handle is the address of an entry in this table. It must therefore stay in place, and
// handles are compared by address.
CursorHandle g_cursors[] = {{32512, Qt::ArrowCursor}, {32513, Qt::IBeamCursor}, {32514, Qt::WaitCursor},
                            {32515, Qt::CrossCursor}, {32646, Qt::SizeAllCursor}, {32649, Qt::PointingHandCursor},
                            {32651, Qt::WhatsThisCursor}};

// ---- OpenGL ----

struct GlContext {
    // The window the drawing is published to; wglMakeCurrent updates it, so a context can move
    // between windows.
    HWND hwnd = nullptr;
    // Members are destroyed in reverse order, so the framebuffer goes before the surface and the
    // context it depends on.
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
};
std::unordered_set<GlContext*> g_contexts;
// A GL context is current for one thread only, so each thread keeps its own record.
thread_local GlContext* t_current = nullptr;
thread_local HDC t_currentDc = nullptr;

GlContext* Gl(HGLRC h)
{
    std::lock_guard lock(g_lock);
    auto* c = reinterpret_cast<GlContext*>(h);
    return g_contexts.count(c) ? c : nullptr;
}

// This is a request; the driver may grant something else, so the surface is later given the format
// the context really got.
QSurfaceFormat GlFormat()
{
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setVersion(2, 1);
    f.setDepthBufferSize(24);
    f.setRedBufferSize(8);
    f.setGreenBufferSize(8);
    f.setBlueBufferSize(8);
    f.setAlphaBufferSize(8);
    return f;
}

// The drawing so far goes to the window.
void Publish(GlContext& c)
{
    // A context that was never made current has no framebuffer and nothing to show.
    if (!c.fbo)
        return;
    // The context must still be current here, as both this call and the read-back need it. Passing
    // true to toImage flips the image, because OpenGL counts rows from the bottom.
    c.context->functions()->glFinish();
    // A window shows its OpenGL pixels opaque, whatever their alpha.
    SetPeerImage(c.hwnd, c.fbo->toImage(true).convertToFormat(QImage::Format_RGB32));
}

constexpr LONG ERROR_INVALID_PIXEL_FORMAT = 2000;

} // namespace

namespace Ui::QtDetail {

QColor ToColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF FromColor(const QColor& c)
{
    return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}

HDC CreatePaintDc(HWND hwnd, QPainter* painter) { return NewDc(hwnd, painter); }
HDC CreateInfoDc(HWND hwnd) { return NewDc(hwnd, nullptr); }

// Releases the record, not the painter, which belongs to the paint in progress. An unknown handle
// is ignored.
void FreeDc(HDC h)
{
    DcObject* d = Dc(h);
    if (!d)
        return;
    // Taken only after Dc has returned, because Dc locks the same mutex.
    std::lock_guard lock(g_lock);
    for (GdiObject* o : {d->brush, d->pen, d->font})
        if (o && g_objects.count(o))
            --o->selected;
    g_dcs.erase(d);
    delete d;
}

// Asks the parent for a control's colours the way Windows does: it sends the given message with a
// temporary device context, then reads what the handler set with SetTextColor and SetBkColor. The
// returned brush counts only if it is a live brush with a colour.
CtlColors AskCtlColors(HWND control, UINT message)
{
    CtlColors c;
    HWND parent = GetParent(control);
    if (!parent)
        return c;
    HDC dc = CreateInfoDc(control);
    if (!dc)
        return c;
    const LRESULT brush = SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
    // Looked up again because the handler ran foreign code in between and may have released the
    // context.
    if (DcObject* d = Dc(dc)) {
        c.text = d->text;
        c.back = d->back;
    }
    COLORREF bc;
    if (brush && BrushColor(reinterpret_cast<HBRUSH>(brush), &bc)) {
        c.hasBrush = true;
        c.brush = bc;
    }
    FreeDc(dc);
    return c;
}

bool FontOfHandle(HFONT font, QFont* out)
{
    GdiObject* o = Obj(font);
    if (!o || o->kind != Kind::Font)
        return false;
    *out = o->font;
    return true;
}

// False covers both an invalid handle and the null brush; a caller that must tell them apart, as
// FillRect does, has to look at the object itself.
bool BrushColor(HBRUSH brush, COLORREF* out)
{
    GdiObject* o = Obj(brush);
    if (!o || o->kind != Kind::Brush || o->null)
        return false;
    *out = o->color;
    return true;
}

thread_local PaintScope* t_paint = nullptr;
// Scopes form a chain per thread: a paint started inside another hides the outer one until it
// ends. They must be destroyed in reverse order of creation, or the wrong scope becomes current.
PaintScope::PaintScope(HWND h, QPainter* p) : hwnd(h), painter(p), outer(t_paint) { t_paint = this; }
PaintScope::~PaintScope() { t_paint = outer; }
PaintScope* CurrentPaint() { return t_paint; }

// Returns true if the pointer was outside the clip and has been moved back. QRect::right is the
// last column inside, so a clip from 0 to 100 moves x = 150 to 99.
bool ConfineCursor(const QPoint& global)
{
    if (!g_clipped || g_clip.contains(global))
        return false;
    QCursor::setPos(std::clamp(global.x(), g_clip.left(), g_clip.right()),
                    std::clamp(global.y(), g_clip.top(), g_clip.bottom()));
    return true;
}

void ApplyCursorTo(QWidget* widget)
{
    if (!widget)
        return;
    for (const CursorHandle& c : g_cursors)
        if (reinterpret_cast<HCURSOR>(const_cast<CursorHandle*>(&c)) == g_cursor) {
            widget->setCursor(QCursor(c.shape));
            return;
        }
    // No cursor, or a handle not in the table: the widget goes back to the cursor it inherits from
    // its parent.
    widget->unsetCursor();
}

} // namespace Ui::QtDetail

// ---- Objects ----

HGDIOBJ GetStockObject(int index)
{
    if (index < 0 || index >= 18 || !TheStock().objects[index])
        return nullptr;
    return reinterpret_cast<HGDIOBJ>(TheStock().objects[index]);
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto* o = new (std::nothrow) GdiObject(Kind::Brush);
    if (!o)
        throw KVS::EOutOfMemory();
    // Only the 24 colour bits are kept, so a flag in the high byte is dropped.
    o->color = color & 0xFFFFFF;
    return reinterpret_cast<HBRUSH>(Register(o, g_objects));
}

HFONT CreateFontW(int height, int, int, int, int weight, DWORD italic, DWORD underline, DWORD strikeOut, DWORD,
                  DWORD, DWORD, DWORD, DWORD, LPCWSTR faceName)
{
    auto* o = new (std::nothrow) GdiObject(Kind::Font);
    if (!o)
        throw KVS::EOutOfMemory();
    QString face = ToQ(faceName);
    // The dialog face of the system and unknown faces are drawn with the
    // face the layouts are measured with.
    if (face.isEmpty() || face.startsWith(QStringLiteral("MS Shell Dlg"), Qt::CaseInsensitive))
        face = QStringLiteral("DejaVu Sans");
    // Worked sizes for the rules below: -11 gives 11 pixels, 20 gives 20 * 4 / 5 = 16, and 1 would
    // give 0, so it is raised to 1 because a pixel size must be positive.
    QFont f(face);
    // A negative height is the character height, a positive one the cell
    // height (about a fifth more than the character), 0 the default.
    if (height < 0)
        f.setPixelSize(-height);
    else if (height > 0)
        f.setPixelSize(std::max(1, height * 4 / 5));
    else
        f.setPointSize(8);
    // Zero means no preference and leaves the normal weight. Other values are held to 100 to 900,
    // so 1000 becomes 900.
    if (weight > 0)
        f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    f.setItalic(italic != 0);
    f.setUnderline(underline != 0);
    f.setStrikeOut(strikeOut != 0);
    o->font = f;
    return reinterpret_cast<HFONT>(Register(o, g_objects));
}

BOOL DeleteObject(HGDIOBJ object)
{
    GdiObject* o = Obj(object);
    // An unknown handle fails, while a stock object succeeds without being deleted.
    if (!o || o->stock)
        return o ? TRUE : FALSE;
    std::lock_guard lock(g_lock);
    // The object is still selected into a device context; the caller must select another one there
    // first.
    if (o->selected > 0)
        return FALSE;
    g_objects.erase(o);
    delete o;
    return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    DcObject* d = Dc(dc);
    GdiObject* o = Obj(object);
    if (!d || !o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The object's kind decides which of the three slots is replaced. The previous object is
    // returned so the caller can select it back.
    GdiObject** slot = o->kind == Kind::Brush ? &d->brush : o->kind == Kind::Pen ? &d->pen : &d->font;
    GdiObject* old = *slot;
    std::lock_guard lock(g_lock);
    // The count drops for the old object before it rises for the new one, so selecting the same
    // object again leaves it unchanged.
    if (old && g_objects.count(old))
        --old->selected;
    ++o->selected;
    *slot = o;
    // A font takes effect on the painter at once; brush and pen are only recorded in the context.
    if (o->kind == Kind::Font && d->painter)
        d->painter->setFont(o->font);
    return reinterpret_cast<HGDIOBJ>(old);
}

DWORD GetSysColor(int index)
{
    // The palette needs a QApplication. In a process without one, fixed colours are returned
    // instead.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return index == COLOR_WINDOW || index == COLOR_HIGHLIGHTTEXT ? RGB(255, 255, 255)
               : index == COLOR_BTNFACE                               ? RGB(240, 240, 240)
               : index == COLOR_HIGHLIGHT                             ? RGB(0, 120, 215)
               : index == COLOR_GRAYTEXT                              ? RGB(109, 109, 109)
                                                                      : RGB(0, 0, 0);
    const QPalette pal = QApplication::palette();
    switch (index) {
    case COLOR_WINDOW: return FromColor(pal.color(QPalette::Base));
    case COLOR_WINDOWTEXT: return FromColor(pal.color(QPalette::Text));
    case COLOR_HIGHLIGHT: return FromColor(pal.color(QPalette::Highlight));
    case COLOR_HIGHLIGHTTEXT: return FromColor(pal.color(QPalette::HighlightedText));
    case COLOR_BTNFACE: return FromColor(pal.color(QPalette::Button));
    case COLOR_GRAYTEXT: return FromColor(pal.color(QPalette::Disabled, QPalette::Text));
    case COLOR_BTNTEXT: return FromColor(pal.color(QPalette::ButtonText));
    default: return 0;
    }
}

// ---- Device contexts ----

HDC GetDC(HWND hwnd) { return GetDCEx(hwnd, nullptr, DCX_CACHE); }

HDC GetDCEx(HWND hwnd, HRGN, DWORD)
{
    if (hwnd && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Inside the window's own painting the DC draws with its painter.
    PaintScope* scope = CurrentPaint();
    // The painter is lent only if the paint in progress is for this very window; a paint of
    // another window gives a context without one.
    return NewDc(hwnd, scope && scope->hwnd == hwnd ? scope->painter : nullptr);
}

int ReleaseDC(HWND, HDC dc)
{
    if (!Dc(dc))
        return 0;
    FreeDc(dc);
    return 1;
}

int GetDeviceCaps(HDC dc, int index)
{
    // A null context is accepted and asks about the screen; only a non-null handle that is unknown
    // fails.
    if (dc && !Dc(dc))
        return 0;
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
        // Fixed at 96 dots per inch, so layouts computed from it do not change with the screen.
        return 96;
    case HORZRES:
    case VERTRES: {
        QScreen* s = QGuiApplication::primaryScreen();
        if (!s)
            return 0;
        return index == HORZRES ? s->geometry().width() : s->geometry().height();
    }
    default:
        return 0;
    }
}

COLORREF SetTextColor(HDC dc, COLORREF color)
{
    DcObject* d = Dc(dc);
    // The failure value cannot be mistaken for a colour, because stored colours are cut to 24
    // bits.
    if (!d)
        return 0xFFFFFFFFu;
    const COLORREF old = d->text;
    d->text = color & 0xFFFFFF;
    return old;
}
COLORREF SetBkColor(HDC dc, COLORREF color)
{
    DcObject* d = Dc(dc);
    if (!d)
        return 0xFFFFFFFFu;
    const COLORREF old = d->back;
    d->back = color & 0xFFFFFF;
    return old;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    QPainter* p = PainterOf(dc);
    COLORREF c;
    if (!p || !rect)
        return 0;
    // BrushColor also fails for the null brush, so the object is checked again to separate that
    // valid case from a bad handle.
    if (!BrushColor(brush, &c)) {
        GdiObject* o = Obj(brush);
        if (!o || o->kind != Kind::Brush) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        return 1; // the null brush paints nothing
    }
    // RECT excludes its right and bottom edges: 10 to 30 gives a width of 20 and paints columns 10
    // to 29.
    p->fillRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top), ToColor(c));
    return 1;
}

// ---- Painting ----

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL)
{
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    QWidget* w = Widget(hwnd);
    if (!w)
        return TRUE; // no toolkit: nothing is shown that could be stale
    QWidget* target = w;
    // A scroll area shows its content on the viewport, a child widget, so updating only the outer
    // widget would leave the content stale.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
        target = area->viewport();
    if (rect)
        target->update(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    else
        target->update();
    // The frame and scroll bars around the viewport belong to the outer widget, which gets its own
    // update.
    if (target != w)
        w->update();
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT*)
{
    // The toolkit repaints only what it was asked to, and a paint that ran
    // has drawn its area: nothing stays invalid that could be validated.
    if (hwnd && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint)
{
    if (!paint || !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *paint = PAINTSTRUCT{};
    PaintScope* scope = CurrentPaint();
    // Without a running paint of this window the context still comes back, but drawing on it fails
    // in PainterOf.
    QPainter* painter = scope && scope->hwnd == hwnd ? scope->painter : nullptr;
    paint->hdc = NewDc(hwnd, painter);
    // The whole client area is the default, narrowed below if the painter has a clip.
    GetClientRect(hwnd, &paint->rcPaint);
    if (painter) {
        // Rounded outward, so partly covered pixels are included. QRect's right and bottom lie
        // inside the area and RECT's outside, hence the + 1: pixels 10 to 29 become left 10, right
        // 30.
        const QRect clip = painter->clipBoundingRect().toAlignedRect();
        if (!clip.isEmpty())
            paint->rcPaint = RECT{clip.left(), clip.top(), clip.right() + 1, clip.bottom() + 1};
    }
    return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint)
{
    if (!paint || !Dc(paint->hdc))
        return FALSE;
    // Only the context is freed; the painter stays open for the paint that lent it.
    FreeDc(paint->hdc);
    return TRUE;
}

// ---- Cursors and capture ----

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name)
{
    // Only system cursors exist here, which are asked for without an instance and by a number
    // packed into the name pointer.
    if (instance || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    const WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
    for (const CursorHandle& c : g_cursors)
        if (c.id == id)
            return reinterpret_cast<HCURSOR>(const_cast<CursorHandle*>(&c));
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    const HCURSOR old = g_cursor;
    g_cursor = cursor;
    // A window holding the capture decides the cursor even while the pointer is over another
    // widget.
    QWidget* target = g_capture ? Widget(g_capture) : QApplication::widgetAt(QCursor::pos());
    ApplyCursorTo(target);
    return old;
}

BOOL GetCursorPos(POINT* point)
{
    if (!point)
        return FALSE;
    const QPoint p = QCursor::pos();
    *point = POINT{p.x(), p.y()};
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    QPoint p(x, y);
    // While a clip is set the target is pulled to its nearest edge, so a program cannot move the
    // pointer out of it either.
    if (g_clipped) {
        p.setX(std::clamp(x, g_clip.left(), g_clip.right()));
        p.setY(std::clamp(y, g_clip.top(), g_clip.bottom()));
    }
    QCursor::setPos(p);
    return TRUE;
}

BOOL ClipCursor(const RECT* rect)
{
    if (!rect) {
        g_clipped = false;
        return TRUE;
    }
    // An empty rectangle is refused, as it has no pixel to hold the pointer and std::clamp needs
    // its lower bound not above its upper one.
    if (rect->right <= rect->left || rect->bottom <= rect->top) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_clip = QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    // Must be set before SetCursorPos below, which only clamps while this flag is on.
    g_clipped = true;
    const QPoint p = QCursor::pos();
    if (!g_clip.contains(p))
        SetCursorPos(p.x(), p.y());
    return TRUE;
}

HWND SetCapture(HWND hwnd)
{
    const HWND old = g_capture;
    QWidget* w = Widget(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The former owner is told while GetCapture still names it. Capturing again for the same
    // window sends nothing.
    if (old && old != hwnd && IsWindow(old))
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    g_capture = hwnd;
    w->grabMouse();
    return old;
}

BOOL ReleaseCapture()
{
    const HWND old = g_capture;
    // Cleared before the message goes out, so a handler that asks GetCapture sees that the capture
    // has ended. The cursor clip is lifted as well.
    g_capture = nullptr;
    g_clipped = false;
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    if (old && IsWindow(old))
        SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

// The capturing window may have been destroyed since, so a dead handle is reported as no capture.
HWND GetCapture() { return g_capture && IsWindow(g_capture) ? g_capture : nullptr; }

// ---- OpenGL ----

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* pfd)
{
    if (!Dc(dc) || !pfd || pfd->nSize != sizeof(PIXELFORMATDESCRIPTOR)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The one format: RGBA with depth, drawn to a window by OpenGL.
    if (pfd->iPixelType != PFD_TYPE_RGBA || !(pfd->dwFlags & PFD_SUPPORT_OPENGL)) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return 0;
    }
    return 1;
}

BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR*)
{
    DcObject* d = Dc(dc);
    if (!d || !d->hwnd || format != 1) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    // The format is stored for the window, not in the device context, so wglCreateContext finds it
    // even through another context of the same window.
    if (!SetPeerPixelFormat(d->hwnd, format)) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    return TRUE;
}

HGLRC wglCreateContext(HDC dc)
{
    if (!HaveWidgets())
        return nullptr;
    DcObject* d = Dc(dc);
    if (!d || !d->hwnd || PeerPixelFormat(d->hwnd) != 1) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return nullptr;
    }
    // Owned by the unique_ptr until registration, so the error returns below free all that was
    // created.
    auto c = std::make_unique<GlContext>();
    c->hwnd = d->hwnd;
    c->context = std::make_unique<QOpenGLContext>();
    c->context->setFormat(GlFormat());
    if (!c->context->create()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    c->surface = std::make_unique<QOffscreenSurface>();
    // The format actually granted, not the one requested, as surface and context must match to be
    // made current.
    c->surface->setFormat(c->context->format());
    c->surface->create();
    if (!c->surface->isValid()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return reinterpret_cast<HGLRC>(Register(c.release(), g_contexts));
}

BOOL wglMakeCurrent(HDC dc, HGLRC rc)
{
    if (!rc) {
        if (t_current) {
            GlContext& c = *t_current;
            // The order matters: reading the pixels and unbinding the framebuffer both need the
            // context, so doneCurrent comes last.
            Publish(c);
            if (c.fbo)
                c.fbo->release();
            c.context->doneCurrent();
        }
        t_current = nullptr;
        t_currentDc = nullptr;
        return TRUE;
    }
    GlContext* c = Gl(rc);
    DcObject* d = Dc(dc);
    if (!c || !d || !d->hwnd || PeerPixelFormat(d->hwnd) != 1) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Releasing the previous context first publishes its drawing to its window.
    if (t_current && t_current != c)
        wglMakeCurrent(nullptr, nullptr);
    c->hwnd = d->hwnd;
    if (!c->context->makeCurrent(c->surface.get())) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A framebuffer cannot be empty, so a window with no client area gets 1 by 1 pixel.
    QSize size = ClientSize(d->hwnd).expandedTo(QSize(1, 1));
    // The buffer follows the client size. After a resize it is made anew and the old drawing is
    // lost, so the program must draw the scene again. This runs after makeCurrent because creating
    // and deleting buffers needs a current context.
    if (!c->fbo || c->fbo->size() != size) {
        c->fbo.reset();
        QOpenGLFramebufferObjectFormat f;
        f.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        c->fbo = std::make_unique<QOpenGLFramebufferObject>(size, f);
        if (!c->fbo->isValid()) {
            c->fbo.reset();
            c->context->doneCurrent();
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
    }
    // Bound on every call, since the off-screen surface behind it is never shown.
    c->fbo->bind();
    t_current = c;
    t_currentDc = dc;
    return TRUE;
}

BOOL wglDeleteContext(HGLRC rc)
{
    GlContext* c = Gl(rc);
    if (!c) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Also publishes the last drawing before the context goes away.
    if (t_current == c)
        wglMakeCurrent(nullptr, nullptr);
    // The buffer belongs to the context: delete it while the context is current.
    if (c->fbo && c->context->makeCurrent(c->surface.get())) {
        c->fbo.reset();
        c->context->doneCurrent();
    }
    {
        // The lock covers only the removal from the set; Qt's teardown of the context runs outside
        // it.
        std::lock_guard lock(g_lock);
        g_contexts.erase(c);
    }
    delete c;
    return TRUE;
}

HGLRC wglGetCurrentContext() { return reinterpret_cast<HGLRC>(t_current); }
