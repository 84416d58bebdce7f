// Statics: a label in the colours of WM_CTLCOLORSTATIC, or an owner-drawn
// window.
#include <QLabel>
#include <QPainter>

#include "platform/ui/qt/QtControls.h"

namespace Ui::QtDetail {

namespace {

// Shows static text in a label that asks for its colours with WM_CTLCOLORSTATIC at each paint, so
// a changed answer shows at the next repaint. CreateStatic maps the style bits to label settings,
// but hands owner-drawn statics to CreateWindowWidget and leaves the peer's label null for them.
class StaticLabel : public QLabel {
public:
    StaticLabel(HWND hwnd, QWidget* parent) : QLabel(parent), hwnd_(hwnd) {}

protected:
    void paintEvent(QPaintEvent* e) override
    {
        const CtlColors c = AskCtlColors(hwnd_, WM_CTLCOLORSTATIC);
        QPalette pal = palette();
        // Setting a palette asks for another repaint, so it is done only when the colour differs.
        if (pal.color(QPalette::WindowText) != ToColor(c.text)) {
            pal.setColor(QPalette::WindowText, ToColor(c.text));
            setPalette(pal);
        }
        if (c.hasBrush) {
            // The block ends this painter before QLabel opens its own on the same widget.
            QPainter p(this);
            p.fillRect(rect(), ToColor(c.brush));
        }
        QLabel::paintEvent(e);
    }

private:
    HWND hwnd_;
};

} // namespace

QWidget* CreateStatic(Peer& p, const PeerDescription& d, QWidget* parent)
{
    const HWND hwnd = d.hwnd;
    if ((d.style & SS_TYPEMASK) == SS_OWNERDRAW)
        return CreateWindowWidget(p, parent, false);
    auto* l = new StaticLabel(hwnd, parent);
    const DWORD type = d.style & SS_TYPEMASK;
    l->setAlignment((type == SS_RIGHT ? Qt::AlignRight : type == SS_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) |
                    ((d.style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop));
    l->setWordWrap(type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
    // Without this Qt may take text that contains tags for rich text.
    l->setTextFormat(Qt::PlainText);
    if (d.style & WS_BORDER)
        l->setFrameStyle(QFrame::Box | QFrame::Plain);
    p.label = l;
    return l;
}

} // namespace Ui::QtDetail
