// Direct2D's factory, window render targets and solid brushes over QPainter.
#include <QPainter>
#include <QPainterPath>
#include <atomic>
#include <cmath>

#include "platform/ui/D2D.h"
#include "platform/ui/qt/QtInternal.h"

namespace {

using namespace Ui::QtDetail;

// Implements the Direct2D interfaces on top of an off-screen QImage. D2D1CreateFactory makes the
// factory, the factory makes a target for a window, and the target makes its brushes. BeginDraw
// opens a painter on the image, the drawing calls set its pen or brush and paint, and EndDraw
// closes it and passes the finished image to the window. Drawing calls return nothing, so the
// first error of a frame is kept in the target and comes back from EndDraw. Objects start with one
// reference, owned by whoever created them, and delete themselves in Release.
template <class Base>
class RefCounted : public Base {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        // The count is kept in a local because the member is gone once the object has deleted
        // itself.
        const ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    virtual ~RefCounted() = default;
    // Starts at 1, so a create function hands out its reference without calling AddRef.
    std::atomic<ULONG> refs_{1};
};

class SolidBrush final : public RefCounted<ID2D1SolidColorBrush> {
public:
    explicit SolidBrush(const D2D1_COLOR_F& c) : color_(c) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    void SetOpacity(float o) override { opacity_ = o; }
    float GetOpacity() const override { return opacity_; }
    void SetColor(const D2D1_COLOR_F& c) override { color_ = c; }
    D2D1_COLOR_F GetColor() const override { return color_; }
    // Colour to paint with. The opacity scales the alpha: alpha 0.8 with opacity 0.5 paints at
    // 0.4. The channels are clamped first because QColor::fromRgbF accepts only 0 to 1 for
    // ordinary colours, while callers may pass any float.
    QColor Qt() const
    {
        auto ch = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
        return QColor::fromRgbF(ch(color_.r), ch(color_.g), ch(color_.b), ch(color_.a * opacity_));
    }

private:
    D2D1_COLOR_F color_;
    float opacity_ = 1.0f;
};

// The cast is unchecked, so a brush of another class must never get here. Null gives an invalid
// QColor, though Stroke and Fill turn null away before they ask.
QColor ColorOf(ID2D1Brush* brush)
{
    // Every brush this target hands out is a solid brush.
    return brush ? static_cast<SolidBrush*>(static_cast<ID2D1SolidColorBrush*>(brush))->Qt() : QColor();
}

class HwndTarget final : public RefCounted<ID2D1HwndRenderTarget> {
public:
    HwndTarget(HWND hwnd, D2D1_SIZE_U size) : hwnd_(hwnd), size_(size) {}
    ~HwndTarget() override
    {
        if (painter_.isActive())
            painter_.end();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CreateSolidColorBrush(const D2D1_COLOR_F& color, const D2D1_BRUSH_PROPERTIES* props,
                                  ID2D1SolidColorBrush** brush) override
    {
        // Properties are optional; without them the brush keeps its opacity of 1.
        if (!brush)
            return E_POINTER;
        auto* b = new (std::nothrow) SolidBrush(color);
        if (!b) {
            *brush = nullptr;
            return E_OUTOFMEMORY;
        }
        if (props)
            b->SetOpacity(props->opacity);
        *brush = b;
        return S_OK;
    }
    void BeginDraw() override
    {
        // A second BeginDraw leaves the running frame open but records the error, so the matching
        // EndDraw reports it and does not show the image.
        if (painter_.isActive()) {
            Fail(D2DERR_WRONG_STATE);
            return;
        }
        error_ = S_OK;
        // The limit is applied while the size is still unsigned, so a huge value cannot turn
        // negative in the cast to int.
        const int w = static_cast<int>(std::min<UINT>(size_.width, 16384));
        const int h = static_cast<int>(std::min<UINT>(size_.height, 16384));
        // The image is kept from frame to frame and replaced only when the size differs. A zero
        // side becomes 1, because a QImage without width or height is null and would look like a
        // failed allocation below.
        if (image_.width() != w || image_.height() != h)
            image_ = QImage(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
        if (image_.isNull()) {
            Fail(E_OUTOFMEMORY);
            return;
        }
        painter_.begin(&image_);
        painter_.setRenderHint(QPainter::Antialiasing);
        // A freshly begun painter has the identity transform; the stored copy is set to match, so
        // GetTransform agrees with what is drawn.
        transform_ = QTransform();
    }
    HRESULT EndDraw(D2D1_TAG* t1, D2D1_TAG* t2) override
    {
        if (t1)
            *t1 = 0;
        if (t2)
            *t2 = 0;
        // There is no painter if BeginDraw failed or was never called. The recorded error, such as
        // E_OUTOFMEMORY for the image, takes precedence over the general wrong-state code.
        if (!painter_.isActive())
            return error_ != S_OK ? error_ : D2DERR_WRONG_STATE;
        // The painter is closed before the image is passed on, so that nothing is still drawing
        // into it, and before the early return, so that the next BeginDraw finds it idle.
        painter_.end();
        if (!IsWindow(hwnd_))
            return D2DERR_RECREATE_TARGET; // the window is gone: a new target is needed
        // A frame with an error is not shown; the window keeps what it had.
        if (error_ == S_OK)
            SetPeerImage(hwnd_, image_);
        return error_;
    }
    void Clear(const D2D1_COLOR_F* c) override
    {
        if (!Drawing())
            return;
        // Clear covers the whole image whatever transform is set. Source mode replaces the pixels,
        // alpha included; normal blending with a transparent colour would change nothing. The save
        // and restore pair keeps both settings from reaching later drawing.
        painter_.save();
        painter_.resetTransform();
        painter_.setCompositionMode(QPainter::CompositionMode_Source);
        const QColor color = c ? QColor::fromRgbF(std::clamp(c->r, 0.f, 1.f), std::clamp(c->g, 0.f, 1.f),
                                                  std::clamp(c->b, 0.f, 1.f), std::clamp(c->a, 0.f, 1.f))
                               : QColor(0, 0, 0, 0);
        painter_.fillRect(image_.rect(), color);
        painter_.restore();
    }
    void SetTransform(const D2D1_MATRIX_3X2_F* m) override
    {
        if (!m)
            return;
        // Both matrices treat points as row vectors, so the six values go over in the same order
        // without transposing. The new matrix replaces the old one instead of being multiplied
        // with it.
        transform_ = QTransform(m->_11, m->_12, m->_21, m->_22, m->_31, m->_32);
        if (painter_.isActive())
            painter_.setTransform(transform_);
    }
    void GetTransform(D2D1_MATRIX_3X2_F* m) const override
    {
        if (!m)
            return;
        *m = D2D1_MATRIX_3X2_F{static_cast<float>(transform_.m11()), static_cast<float>(transform_.m12()),
                               static_cast<float>(transform_.m21()), static_cast<float>(transform_.m22()),
                               static_cast<float>(transform_.dx()),  static_cast<float>(transform_.dy())};
    }
    void DrawLine(D2D1_POINT_2F a, D2D1_POINT_2F b, ID2D1Brush* brush, float width, ID2D1StrokeStyle*) override
    {
        if (!Stroke(brush, width))
            return;
        painter_.drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
    }
    void DrawRectangle(const D2D1_RECT_F* r, ID2D1Brush* brush, float width, ID2D1StrokeStyle*) override
    {
        if (!r || !Stroke(brush, width))
            return;
        // Stroke sets only the pen; without this the outline would be filled with the brush an
        // earlier Fill call left in the painter.
        painter_.setBrush(Qt::NoBrush);
        painter_.drawRect(QRectF(QPointF(r->left, r->top), QPointF(r->right, r->bottom)));
    }
    void FillRectangle(const D2D1_RECT_F* r, ID2D1Brush* brush) override
    {
        if (!r || !Fill(brush))
            return;
        painter_.drawRect(QRectF(QPointF(r->left, r->top), QPointF(r->right, r->bottom)));
    }
    void DrawEllipse(const D2D1_ELLIPSE* e, ID2D1Brush* brush, float width, ID2D1StrokeStyle*) override
    {
        if (!e || !Stroke(brush, width))
            return;
        painter_.setBrush(Qt::NoBrush);
        painter_.drawEllipse(QPointF(e->point.x, e->point.y), e->radiusX, e->radiusY);
    }
    void FillEllipse(const D2D1_ELLIPSE* e, ID2D1Brush* brush) override
    {
        if (!e || !Fill(brush))
            return;
        painter_.drawEllipse(QPointF(e->point.x, e->point.y), e->radiusX, e->radiusY);
    }
    D2D1_SIZE_F GetSize() const override
    {
        // One unit equals one pixel here, so this is the pixel size as floats.
        return D2D1_SIZE_F{static_cast<float>(size_.width), static_cast<float>(size_.height)};
    }
    D2D1_SIZE_U GetPixelSize() const override { return size_; }
    HRESULT Resize(const D2D1_SIZE_U* size) override
    {
        if (!size)
            return E_POINTER;
        // The size cannot change while the painter is open on the image. Otherwise only the
        // numbers are stored, and the next BeginDraw allocates the new image.
        if (painter_.isActive())
            return D2DERR_WRONG_STATE;
        size_ = *size;
        return S_OK;
    }
    HWND GetHwnd() const override { return hwnd_; }

private:
    bool Drawing()
    {
        if (painter_.isActive())
            return true;
        Fail(D2DERR_WRONG_STATE);
        return false;
    }
    // Keeps the first error of the frame, since later ones are often just its consequences.
    // BeginDraw resets it.
    void Fail(HRESULT hr)
    {
        if (error_ == S_OK)
            error_ = hr;
    }
    // Prepares the pen for an outline; false means the caller must draw nothing. Drawing outside a
    // frame is recorded as an error, a null brush is skipped silently.
    bool Stroke(ID2D1Brush* brush, float width)
    {
        if (!Drawing() || !brush)
            return false;
        QPen pen(ColorOf(brush));
        pen.setWidthF(width);
        pen.setCapStyle(Qt::FlatCap);
        painter_.setPen(pen);
        return true;
    }
    bool Fill(ID2D1Brush* brush)
    {
        if (!Drawing() || !brush)
            return false;
        // Without a pen the shape covers just its own area, with no outline widening it.
        painter_.setPen(Qt::NoPen);
        painter_.setBrush(ColorOf(brush));
        return true;
    }

    HWND hwnd_;
    D2D1_SIZE_U size_;
    // Declared before painter_, so it is destroyed after the painter that draws into it.
    QImage image_;
    QPainter painter_;
    QTransform transform_;
    HRESULT error_ = S_OK;
};

class Factory final : public RefCounted<ID2D1Factory> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ID2D1Factory)) {
            *ppv = static_cast<ID2D1Factory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CreateHwndRenderTarget(const D2D1_RENDER_TARGET_PROPERTIES*,
                                   const D2D1_HWND_RENDER_TARGET_PROPERTIES* hp,
                                   ID2D1HwndRenderTarget** target) override
    {
        if (!target || !hp)
            return E_POINTER;
        *target = nullptr;
        if (!IsWindow(hp->hwnd))
            return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
        auto* t = new (std::nothrow) HwndTarget(hp->hwnd, hp->pixelSize);
        if (!t)
            return E_OUTOFMEMORY;
        *target = t;
        return S_OK;
    }
};

} // namespace

HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE type, REFIID riid, const D2D1_FACTORY_OPTIONS*, void** factory)
{
    if (!factory)
        return E_POINTER;
    *factory = nullptr;
    if (type != D2D1_FACTORY_TYPE_SINGLE_THREADED && type != D2D1_FACTORY_TYPE_MULTI_THREADED)
        return E_INVALIDARG;
    auto* f = new (std::nothrow) Factory;
    if (!f)
        return E_OUTOFMEMORY;
    // The object starts with 1 reference, QueryInterface makes it 2 and Release brings it back to
    // 1 for the caller. If the interface is unknown, QueryInterface adds none and Release deletes
    // the factory, leaving the caller's pointer null.
    const HRESULT hr = f->QueryInterface(riid, factory);
    f->Release();
    return hr;
}

void D2D1MakeRotateMatrix(float angle, D2D1_POINT_2F c, D2D1_MATRIX_3X2_F* m)
{
    if (!m)
        return;
    // Degrees to radians. For 90 degrees around (10, 0), cos is 0 and sin is 1, so the translation
    // is (10, -10) and the point (10, 0) maps back to itself.
    const double a = angle * 3.14159265358979323846 / 180.0;
    const float cs = static_cast<float>(std::cos(a)), sn = static_cast<float>(std::sin(a));
    // x' = x cos - y sin + ..., with the translation that keeps c in place.
    *m = D2D1_MATRIX_3X2_F{cs, sn, -sn, cs, c.x - c.x * cs + c.y * sn, c.y - c.x * sn - c.y * cs};
}
