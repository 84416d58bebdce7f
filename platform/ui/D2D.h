// The part of Direct2D the views draw with: one factory, render targets on
// windows, solid brushes, lines, ellipses, rectangles and transforms. A
// target draws into an image of its pixel size with QPainter; EndDraw hands
// the image to the window, which shows it from then on.
#pragma once

#include "platform/com/Com.h"
#include "platform/ui/CommCtrl.h"

// The cast makes the value negative, which is what FAILED tests. On this result the caller
// releases the target together with the brushes made from it and creates them again.
constexpr HRESULT D2DERR_RECREATE_TARGET = static_cast<HRESULT>(0x8899000Cu);
constexpr HRESULT D2DERR_WRONG_STATE = static_cast<HRESULT>(0x88990001u);
constexpr HRESULT D2DERR_NOT_INITIALIZED = static_cast<HRESULT>(0x88990002u);

// Components run from 0 to 1, unlike the bytes of a COLORREF: a red of 128 becomes 128 / 255.0f,
// about 0.5.
struct D2D1_COLOR_F {
    float r, g, b, a;
};
struct D2D1_POINT_2F {
    float x, y;
};
// In Direct2D's device-independent units of 1/96 inch, while D2D1_SIZE_U counts pixels: 300 pixels
// at 144 dpi are 200 units.
struct D2D1_SIZE_F {
    float width, height;
};
struct D2D1_SIZE_U {
    UINT width, height;
};
// Four edges, not a corner and a size: a width is right - left.
struct D2D1_RECT_F {
    float left, top, right, bottom;
};
struct D2D1_ELLIPSE {
    D2D1_POINT_2F point;
    // Half the extent on each axis, so a circle 20 wide has both radii at 10.
    float radiusX, radiusY;
};
// Points are row vectors: x' = x * _11 + y * _21 + _31 and y' = x * _12 + y * _22 + _32. The
// identity is 1, 0, 0, 1, 0, 0; a zeroed matrix puts every point at the origin.
struct D2D1_MATRIX_3X2_F {
    float _11, _12, _21, _22, _31, _32;
};
struct D2D1_BRUSH_PROPERTIES {
    // Multiplies the colour's alpha, so a zeroed record makes an invisible brush; set it to 1 for
    // normal drawing.
    float opacity;
    D2D1_MATRIX_3X2_F transform;
};

enum D2D1_FACTORY_TYPE { D2D1_FACTORY_TYPE_SINGLE_THREADED = 0, D2D1_FACTORY_TYPE_MULTI_THREADED = 1 };
enum D2D1_PRESENT_OPTIONS { D2D1_PRESENT_OPTIONS_NONE = 0, D2D1_PRESENT_OPTIONS_RETAIN_CONTENTS = 1,
                            D2D1_PRESENT_OPTIONS_IMMEDIATELY = 2 };
struct D2D1_PIXEL_FORMAT {
    UINT format;
    UINT alphaMode;
};
struct D2D1_RENDER_TARGET_PROPERTIES {
    UINT type;
    D2D1_PIXEL_FORMAT pixelFormat;
    float dpiX, dpiY;
    UINT usage;
    UINT minLevel;
};
struct D2D1_HWND_RENDER_TARGET_PROPERTIES {
    HWND hwnd;
    D2D1_SIZE_U pixelSize;
    D2D1_PRESENT_OPTIONS presentOptions;
};
struct D2D1_FACTORY_OPTIONS {
    UINT debugLevel;
};

using D2D1_TAG = uint64_t;

// Only declared, so the style parameters below are normally left at nullptr, which means a solid
// line.
struct ID2D1StrokeStyle;

struct ID2D1Resource : IUnknown {
protected:
    // Protected and not virtual: delete through an interface pointer doesn't compile, and objects
    // end through Release alone. The derived interfaces repeat this, since otherwise each would
    // get a public destructor.
    ~ID2D1Resource() = default;
};

struct ID2D1Brush : ID2D1Resource {
    virtual void SetOpacity(float opacity) = 0;
    virtual float GetOpacity() const = 0;

protected:
    ~ID2D1Brush() = default;
};

struct ID2D1SolidColorBrush : ID2D1Brush {
    virtual void SetColor(const D2D1_COLOR_F& color) = 0;
    virtual D2D1_COLOR_F GetColor() const = 0;

protected:
    ~ID2D1SolidColorBrush() = default;
};

struct ID2D1RenderTarget : ID2D1Resource {
    virtual HRESULT CreateSolidColorBrush(const D2D1_COLOR_F& color, const D2D1_BRUSH_PROPERTIES* properties,
                                          ID2D1SolidColorBrush** brush) = 0;
    // The overloads without virtual are shorthands that forward to the virtual one. Here nullptr
    // stands for default properties: full opacity and no transform.
    HRESULT CreateSolidColorBrush(const D2D1_COLOR_F& color, ID2D1SolidColorBrush** brush)
    {
        return CreateSolidColorBrush(color, nullptr, brush);
    }
    // Drawing calls return nothing, so a failure shows only in the result of EndDraw. Each
    // BeginDraw needs its EndDraw, even when drawing is cut short.
    virtual void BeginDraw() = 0;
    // S_OK, or the first failure of the drawing since BeginDraw.
    virtual HRESULT EndDraw(D2D1_TAG* tag1 = nullptr, D2D1_TAG* tag2 = nullptr) = 0;
    virtual void Clear(const D2D1_COLOR_F* color) = 0;
    // &color selects the pointer overload, so this forwards and does not call itself.
    void Clear(const D2D1_COLOR_F& color) { Clear(&color); }
    // Replaces the current transform instead of multiplying with it. Code that changes it for one
    // shape should save the old one with GetTransform and set it back.
    virtual void SetTransform(const D2D1_MATRIX_3X2_F* transform) = 0;
    void SetTransform(const D2D1_MATRIX_3X2_F& transform) { SetTransform(&transform); }
    virtual void GetTransform(D2D1_MATRIX_3X2_F* transform) const = 0;
    virtual void DrawLine(D2D1_POINT_2F p0, D2D1_POINT_2F p1, ID2D1Brush* brush, float strokeWidth = 1.0f,
                          ID2D1StrokeStyle* style = nullptr) = 0;
    // The stroke is centred on the edge: a width of 2 on a left edge at 10 covers 9 to 11.
    // FillRectangle stays within the edges.
    virtual void DrawRectangle(const D2D1_RECT_F* rect, ID2D1Brush* brush, float strokeWidth = 1.0f,
                               ID2D1StrokeStyle* style = nullptr) = 0;
    void DrawRectangle(const D2D1_RECT_F& rect, ID2D1Brush* brush, float strokeWidth = 1.0f,
                       ID2D1StrokeStyle* style = nullptr)
    {
        DrawRectangle(&rect, brush, strokeWidth, style);
    }
    virtual void FillRectangle(const D2D1_RECT_F* rect, ID2D1Brush* brush) = 0;
    void FillRectangle(const D2D1_RECT_F& rect, ID2D1Brush* brush) { FillRectangle(&rect, brush); }
    virtual void DrawEllipse(const D2D1_ELLIPSE* ellipse, ID2D1Brush* brush, float strokeWidth = 1.0f,
                             ID2D1StrokeStyle* style = nullptr) = 0;
    void DrawEllipse(const D2D1_ELLIPSE& ellipse, ID2D1Brush* brush, float strokeWidth = 1.0f,
                     ID2D1StrokeStyle* style = nullptr)
    {
        DrawEllipse(&ellipse, brush, strokeWidth, style);
    }
    virtual void FillEllipse(const D2D1_ELLIPSE* ellipse, ID2D1Brush* brush) = 0;
    void FillEllipse(const D2D1_ELLIPSE& ellipse, ID2D1Brush* brush) { FillEllipse(&ellipse, brush); }
    virtual D2D1_SIZE_F GetSize() const = 0;
    virtual D2D1_SIZE_U GetPixelSize() const = 0;

protected:
    ~ID2D1RenderTarget() = default;
};

struct ID2D1HwndRenderTarget : ID2D1RenderTarget {
    // Takes pixels, not the units of GetSize. The target stays the same object, so its brushes
    // remain usable.
    virtual HRESULT Resize(const D2D1_SIZE_U* pixelSize) = 0;
    HRESULT Resize(const D2D1_SIZE_U& pixelSize) { return Resize(&pixelSize); }
    virtual HWND GetHwnd() const = 0;

protected:
    ~ID2D1HwndRenderTarget() = default;
};

struct ID2D1Factory : IUnknown {
    virtual HRESULT CreateHwndRenderTarget(const D2D1_RENDER_TARGET_PROPERTIES* properties,
                                           const D2D1_HWND_RENDER_TARGET_PROPERTIES* hwndProperties,
                                           ID2D1HwndRenderTarget** target) = 0;
    // The references become non-null pointers to the caller's records, which need to live only for
    // the call.
    HRESULT CreateHwndRenderTarget(const D2D1_RENDER_TARGET_PROPERTIES& properties,
                                   const D2D1_HWND_RENDER_TARGET_PROPERTIES& hwndProperties,
                                   ID2D1HwndRenderTarget** target)
    {
        return CreateHwndRenderTarget(&properties, &hwndProperties, target);
    }

protected:
    ~ID2D1Factory() = default;
};

inline constexpr IID IID_ID2D1Factory = {0x06152247, 0x6F50, 0x465A,
                                         {0x92, 0x45, 0x11, 0x8B, 0xFD, 0x3B, 0x60, 0x07}};

// The result is a void**, so the compiler can't check it against riid: pass IID_ID2D1Factory with
// the address of an ID2D1Factory pointer, and release the factory when done.
HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE type, REFIID riid, const D2D1_FACTORY_OPTIONS* options, void** factory);
// Rotation by angle degrees (clockwise on the screen) about center.
void D2D1MakeRotateMatrix(float angle, D2D1_POINT_2F center, D2D1_MATRIX_3X2_F* matrix);
