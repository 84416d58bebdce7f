#include <GL/gl.h>
#include <GL/glu.h>
#include <QImage>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/ui/D2D.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/qt/tests/QtTestSupport.h"

namespace {

// A window that paints itself with GDI and a parent that paints its
// owner-drawn child on WM_DRAWITEM through a draw function.
std::function<void(HWND, HDC, const RECT&)> g_draw;
int g_paints = 0;

LRESULT PaintProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_PAINT) {
        ++g_paints;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH b = CreateSolidBrush(RGB(0, 128, 255));
        RECT r{0, 0, 50, 40};
        FillRect(dc, &r, b);
        EndPaint(hwnd, &ps);
        DeleteObject(ToGdi(b));
        return 0;
    }
    if (msg == WM_DRAWITEM) {
        auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        if (g_draw)
            g_draw(di->hwndItem, di->hDC, di->rcItem);
        return TRUE;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class QtDrawingBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_paints = 0;
        g_draw = nullptr;
        WNDCLASSW wc{};
        wc.lpfnWndProc = &PaintProc;
        wc.lpszClassName = u"QtDrawingWindow";
        RegisterClassW(&wc);
        window = CreateWindowExW(0, u"QtDrawingWindow", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 150, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        canvas = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, 100, 50, 80, 60, window,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(7)), nullptr, nullptr);
        ASSERT_NE(canvas, nullptr);
    }
    void TearDown() override
    {
        g_draw = nullptr;
        DestroyWindow(window);
        QtTest::Pump();
    }
    QImage Shot() { return Ui::PeerWidget(window)->grab().toImage(); }
    HWND window = nullptr;
    HWND canvas = nullptr;
};

using QtGdi = QtDrawingBase;

TEST_F(QtGdi, PaintMessagesDrawWithThePainterAndOnlyThere)
{
    const QImage shot = Shot();
    EXPECT_GE(g_paints, 1);
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(0, 128, 255));
    EXPECT_NE(shot.pixelColor(80, 100), QColor(0, 128, 255));

    // Outside a paint the toolkit cannot draw: the call says so.
    HDC dc = GetDC(window);
    ASSERT_NE(dc, nullptr);
    RECT r{0, 0, 5, 5};
    SetLastError(0);
    EXPECT_EQ(FillRect(dc, &r, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    // An object selected into a DC is not deleted; stock objects never are.
    HBRUSH b = CreateSolidBrush(RGB(1, 2, 3));
    HGDIOBJ old = SelectObject(dc, ToGdi(b));
    EXPECT_FALSE(DeleteObject(ToGdi(b)));
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(ToGdi(b)));
    EXPECT_FALSE(DeleteObject(ToGdi(b)));
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
    EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
    EXPECT_EQ(ReleaseDC(window, dc), 1);
    EXPECT_EQ(ReleaseDC(window, dc), 0);
}

// The scene tools confine the pointer to their window and centre it there:
// the pointer stays inside the rectangle (its right and bottom edges
// excluded) until the confinement is freed.
TEST_F(QtGdi, ThePointerStaysInsideTheClipRectangleUntilItIsFreed)
{
    RECT wr{};
    ASSERT_TRUE(GetWindowRect(window, &wr));
    ASSERT_GT(wr.right - wr.left, 100);
    const RECT clip{wr.left + 20, wr.top + 10, wr.left + 120, wr.top + 90};
    ASSERT_TRUE(ClipCursor(&clip));
    struct Case {
        int x, y, expectedX, expectedY;
    };
    const Case cases[] = {
        {clip.left + 50, clip.top + 40, clip.left + 50, clip.top + 40},     // inside: where asked
        {clip.left - 15, clip.top + 30, clip.left, clip.top + 30},          // left of it
        {clip.right + 60, clip.bottom + 5, clip.right - 1, clip.bottom - 1}, // beyond the corner
        {clip.right, clip.bottom - 1, clip.right - 1, clip.bottom - 1},     // on the excluded edge
        {(clip.left + clip.right) / 2, (clip.top + clip.bottom) / 2, (clip.left + clip.right) / 2,
         (clip.top + clip.bottom) / 2},                                    // the centre
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(SetCursorPos(c.x, c.y));
        POINT p{};
        ASSERT_TRUE(GetCursorPos(&p));
        EXPECT_EQ(p.x, c.expectedX) << c.x << ',' << c.y;
        EXPECT_EQ(p.y, c.expectedY) << c.x << ',' << c.y;
    }
    // A pointer outside the new rectangle is brought into it at once.
    SetCursorPos(clip.left + 1, clip.top + 1);
    const RECT smaller{clip.left + 30, clip.top + 30, clip.left + 40, clip.top + 40};
    ASSERT_TRUE(ClipCursor(&smaller));
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, smaller.left);
    EXPECT_EQ(p.y, smaller.top);
    // An empty rectangle is refused and keeps the confinement.
    const RECT empty{clip.left, clip.top, clip.left, clip.bottom};
    SetLastError(0);
    EXPECT_FALSE(ClipCursor(&empty));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetCursorPos(clip.right + 60, clip.bottom + 60);
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, smaller.right - 1);
    // Freed, the pointer goes where it is put.
    ASSERT_TRUE(ClipCursor(nullptr));
    SetCursorPos(clip.right + 60, clip.bottom + 60);
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, clip.right + 60);
    EXPECT_EQ(p.y, clip.bottom + 60);
}

TEST_F(QtGdi, OwnerDrawnStaticIsDrawnByItsParent)
{
    RECT seen{};
    g_draw = [&](HWND item, HDC dc, const RECT& r) {
        EXPECT_EQ(item, canvas);
        seen = r;
        HBRUSH b = CreateSolidBrush(RGB(200, 100, 0));
        FillRect(dc, &r, b);
        DeleteObject(ToGdi(b));
    };
    const QImage shot = Shot();
    EXPECT_EQ(seen.right, 80);
    EXPECT_EQ(seen.bottom, 60);
    EXPECT_EQ(shot.pixelColor(140, 80), QColor(200, 100, 0));
}

using QtD2D = QtDrawingBase;

TEST_F(QtD2D, TargetDrawsIntoTheWindowAndReportsMisuse)
{
    ID2D1Factory* factory = nullptr;
    ASSERT_EQ(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, IID_ID2D1Factory, nullptr,
                                reinterpret_cast<void**>(&factory)),
              S_OK);
    ID2D1HwndRenderTarget* target = nullptr;
    ASSERT_EQ(factory->CreateHwndRenderTarget(D2D1_RENDER_TARGET_PROPERTIES{},
                                              D2D1_HWND_RENDER_TARGET_PROPERTIES{canvas, {80, 60}, {}}, &target),
              S_OK);
    EXPECT_EQ(target->EndDraw(), D2DERR_WRONG_STATE);
    ID2D1SolidColorBrush* red = nullptr;
    ASSERT_EQ(target->CreateSolidColorBrush(D2D1_COLOR_F{1, 0, 0, 1}, &red), S_OK);
    target->BeginDraw();
    target->Clear(D2D1_COLOR_F{1, 1, 1, 1});
    // A quarter turn about the centre maps a point right of it below it.
    D2D1_MATRIX_3X2_F m;
    D2D1MakeRotateMatrix(90.0f, D2D1_POINT_2F{40, 30}, &m);
    target->SetTransform(m);
    target->FillEllipse(D2D1_ELLIPSE{{60, 30}, 6, 6}, red); // lands at (40, 50)
    EXPECT_EQ(target->EndDraw(), S_OK);
    EXPECT_EQ(target->GetPixelSize().width, 80u);
    const QImage shot = Shot();
    EXPECT_EQ(shot.pixelColor(100 + 40, 50 + 50), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(100 + 60, 50 + 30), QColor(255, 255, 255));

    // Once the window is gone the target must be made again.
    DestroyWindow(canvas);
    target->BeginDraw();
    EXPECT_EQ(target->EndDraw(), D2DERR_RECREATE_TARGET);
    red->Release();
    target->Release();
    factory->Release();
}

// OpenGL: a context on a window draws, and the picture reaches the window.
// Without a display (no OpenGL context) the cases skip unless
// TESSARO_GL_REQUIRED says the run must have one.
using QtGl = QtDrawingBase;

TEST_F(QtGl, ContextOnAWindowClearsDrawsATriangleAndShowsIt)
{
    HDC dc = GetDCEx(canvas, nullptr, DCX_CACHE);
    ASSERT_NE(dc, nullptr);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cDepthBits = 32;
    const int format = ChoosePixelFormat(dc, &pfd);
    ASSERT_EQ(format, 1);
    ASSERT_TRUE(SetPixelFormat(dc, format, &pfd));
    EXPECT_FALSE(SetPixelFormat(dc, 2, &pfd));
    HGLRC rc = wglCreateContext(dc);
    if (!rc) {
        ReleaseDC(canvas, dc);
        if (std::getenv("TESSARO_GL_REQUIRED"))
            FAIL() << "no OpenGL context";
        GTEST_SKIP() << "no OpenGL context on this display";
    }
    ASSERT_TRUE(wglMakeCurrent(dc, rc));
    EXPECT_EQ(wglGetCurrentContext(), rc);
    glViewport(0, 0, 80, 60);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, 80, 0, 60);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColor3f(1, 0, 0);
    glBegin(GL_TRIANGLES);
    glVertex3f(10, 10, 0);
    glVertex3f(70, 10, 0);
    glVertex3f(40, 55, 0);
    glEnd();
    glFlush();
    unsigned char centre[4] = {}, corner[4] = {};
    glReadPixels(40, 25, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
    glReadPixels(2, 57, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ((std::vector<int>{centre[0], centre[1], centre[2]}), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), (std::vector<int>{0, 0, 255}));
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    EXPECT_EQ(wglGetCurrentContext(), nullptr);

    // The window shows what was drawn (rows top-down: y 25 from the bottom).
    const QImage shot = Shot();
    EXPECT_EQ(shot.pixelColor(100 + 40, 50 + 60 - 1 - 25), QColor(255, 0, 0));
    // Near the apex, which is up: a picture stored bottom row first shows the
    // clear colour there.
    EXPECT_EQ(shot.pixelColor(100 + 40, 50 + 60 - 1 - 52), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(100 + 40, 50 + 60 - 1 - 5), QColor(0, 0, 255));
    EXPECT_EQ(shot.pixelColor(100 + 2, 50 + 2), QColor(0, 0, 255));
    EXPECT_TRUE(wglDeleteContext(rc));
    EXPECT_FALSE(wglDeleteContext(rc));
    EXPECT_EQ(ReleaseDC(canvas, dc), 1);
}

} // namespace
