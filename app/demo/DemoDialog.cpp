/*
 * Shows the framework's controls, an OpenGL scene and a Direct2D canvas in one dialog, and can
 * take a picture of itself. The constructor arranges the members into nested table layouts, and
 * OnInitDialog initialises the layout and then fills in the values. With a screenshot path, a
 * timer started there leads through DialogProc to TakeScreenshot and on to OnOK, which ends the
 * modal run. The outcome stays in members, to be read after that run.
 */
#include "app/demo/DemoDialog.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <cstdio>

#include "platform/ui/qt/QtUi.h"

namespace UiDemo {

namespace {

constexpr UINT_PTR kScreenshotTimer = 1;

// Formats into bytes and widens them one by one, which is enough for the digits and dots used
// here. The text is cut to capacity - 1 units and then terminated, so capacity must be at least 1.
// A format with a single number simply ignores b.
void FormatNumber(WCHAR* buffer, int capacity, const char* format, int a, int b = 0)
{
    char narrow[64];
    const int n = std::snprintf(narrow, sizeof narrow, format, a, b);
    int i = 0;
    // n is the length of the full text, which may exceed the 64 bytes, so the loop also stops at
    // the terminator; a negative n leaves an empty string.
    for (; i < n && i < capacity - 1 && narrow[i]; ++i)
        buffer[i] = static_cast<WCHAR>(narrow[i]);
    buffer[i] = 0;
}

void DrawCanvas(DemoDialog*, ID2D1HwndRenderTarget* target)
{
    target->Clear(D2D1_COLOR_F{1, 1, 1, 1});
    ID2D1SolidColorBrush* brush = nullptr;
    if (target->CreateSolidColorBrush(D2D1_COLOR_F{0.1f, 0.4f, 0.9f, 1}, &brush) < 0 || !brush)
        return;
    const D2D1_SIZE_F size = target->GetSize();
    // The radius is 40% of the shorter side, which leaves a margin: a canvas of 200 by 100 gets a
    // radius of 40.
    const float r = (size.width < size.height ? size.width : size.height) * 0.4f;
    target->FillEllipse(D2D1_ELLIPSE{{size.width / 2, size.height / 2}, r, r}, brush);
    brush->SetColor(D2D1_COLOR_F{0.9f, 0.2f, 0.1f, 1});
    target->DrawLine(D2D1_POINT_2F{size.width / 2, size.height / 2},
                     D2D1_POINT_2F{size.width / 2 + r, size.height / 2}, brush, 2.0f);
    // Balances CreateSolidColorBrush. The brush is made anew for each drawing, so none is held
    // when the target is replaced.
    brush->Release();
}

} // namespace

DemoRows::DemoRows() : VirtualListView(KVW::Sized(130, 80, 2)) {}

// The text is returned in the one member buffer and lasts only until the next call. Row 8 shows
// "9" in column 0 and "1.04" in column 1, from 8 / 7 and 104 % 100.
LPCWSTR DemoRows::ItemText(int32_t row, int32_t column)
{
    if (column == 0)
        FormatNumber(text_, 32, "%d", row + 1);
    else
        FormatNumber(text_, 32, "%d.%02d", row / 7, (row * 13) % 100);
    return text_;
}

DemoTree::DemoTree() : ModelTreeView(KVW::Sized(100, 80, 2)) {}

void DemoTree::TopText(int32_t index, WCHAR* buffer, int capacity)
{
    // "Слой N": the number is formatted after the word.
    const char16_t word[] = u"Слой ";
    int i = 0;
    for (; word[i] && i < capacity - 1; ++i)
        buffer[i] = word[i];
    // i is at most capacity - 1 here, so there is still room for the terminator.
    FormatNumber(buffer + i, capacity - i, "%d", index + 1);
}

void DemoTree::ChildText(int32_t index, int32_t child, WCHAR* buffer, int capacity)
{
    FormatNumber(buffer, capacity, "%d.%d", index + 1, child + 1);
}

// Members are built in the order of their declaration, not of this list. left_ and root_ must stay
// declared after the controls, because their item lists call Caption, LeftCaption, RightCaption
// and CubeCheckBox on them.
DemoDialog::DemoDialog(const char* screenshotPath)
    : screenshotPath_(screenshotPath),
      title_(u"Все элементы окна и сцена OpenGL", KVW::Sized(180, 12, 2)),
      command_(u"Команда", KVW::Sized(60, 14, 2)),
      push_(u"Кнопка", KVW::Sized(60, 14, 2)),
      check_(true, u"Флажок", KVW::Sized(50, 12, 2)),
      radioA_(true, u"Один", KVW::Sized(40, 12, 2), true),
      radioB_(false, u"Два", KVW::Sized(40, 12, 2), false),
      count_(KVW::EditForm::Int, u"Число узлов", KVW::Sized(40, 12, 2), KVW::Sized(60, 12, 2)),
      countSpin_(count_, 1, 100),
      weight_(KVW::EditForm::Float, u"Вес", KVW::Sized(50, 12, 2), KVW::Sized(60, 12, 2)),
      text_(KVW::Sized(80, 12, 2)),
      combo_(KVW::Sized(80, 60, 2)),
      track_(u"Мало", u"Много"),
      progress_(0, 100, KVW::Sized(120, 10, 2)),
      swatch_(u"", RGB(0, 128, 255), KVW::Sized(40, 12, 2)),
      group_(u"Списки", 4, 4, 12, 4, 0, {&rows_, &tree_}),
      pageLabelA_(u"Первая страница", KVW::Sized(100, 12, 2)),
      pageLabelB_(u"Вторая страница", KVW::Sized(100, 12, 2)),
      pageA_(u"Первая"),
      pageB_(u"Вторая"),
      tabs_(200, 40, 2, 2, 2, 2, std::array<KVW::TabPage*, 3>{&pageA_, &pageB_, nullptr}.data(),
            std::array<KVW::LayoutItem*, 3>{&pageLabelA_, &pageLabelB_, nullptr}.data()),
      canvas_(KVW::Sized(40, 30, 2)),
      scene_(DemoField(4, 4), -200, -160, 2, 2, 2, 2),
      left_(0, 0, 0, 0, 0,
            {&title_, KVW::RowBreak(), &command_, &push_, KVW::RowBreak(), &check_, &radioA_, &radioB_,
             KVW::RowBreak(), &count_.Caption(), &count_, &countSpin_, KVW::RowBreak(), &weight_.Caption(), &weight_,
             KVW::RowBreak(), &text_, &combo_, KVW::RowBreak(), &track_.LeftCaption(), &track_,
             &track_.RightCaption(), KVW::RowBreak(), &progress_, &swatch_, KVW::RowBreak(), &group_,
             KVW::RowBreak(), &tabs_}),
      root_(4, 4, 4, 4, 0,
            {&left_, &scene_, KVW::RowBreak(), &scene_.CubeCheckBox(), &canvas_, &accept_, &cancel_})
{
    canvas_.SetDrawHandler(KVS::Closure::CreateFunction(this, &DrawCanvas));
    // Seen at a slant, so the picture shows the cube's walls as well as its floor.
    scene_.Camera().tilt = 55.0f;
    scene_.Camera().azimuth = -30.0f;
}

DemoDialog::~DemoDialog() = default;

bool DemoDialog::OnInitDialog(KVW::Window* focus)
{
    root_.OnInit(this);
    count_.SetInt(10);
    weight_.SetFloat(0.5f);
    text_.SetText(u"Текст");
    const KVS::SharedString items[] = {KVS::SharedString(u"Квадратичный"), KVS::SharedString(u"Кубический")};
    combo_.SetItems(items, 2, 0);
    progress_.SetPos(60);
    // Half a second lets the modal loop show and paint the dialog before the picture is taken.
    if (screenshotPath_)
        SetTimer(GetHandle(), kScreenshotTimer, 500, nullptr);
    return true;
}

INT_PTR DemoDialog::DialogProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_TIMER && wParam == kScreenshotTimer) {
        // The timer would fire again until killed, so it is stopped before the slower work of
        // taking the picture.
        KillTimer(GetHandle(), kScreenshotTimer);
        TakeScreenshot();
        // Closes the dialog even when no picture was taken; saved_ is then still false.
        OnOK();
        return TRUE;
    }
    return Dialog::DialogProc(msg, wParam, lParam);
}

void DemoDialog::OnOK()
{
    // The layout is told before the base class handles the button; OnCancel keeps the same order.
    root_.OnClose(this);
    Dialog::OnOK();
}

void DemoDialog::OnCancel()
{
    root_.OnClose(this);
    Dialog::OnCancel();
}

void DemoDialog::TakeScreenshot()
{
    QWidget* dialog = Ui::PeerWidget(GetHandle());
    QWidget* scene = Ui::PeerWidget(scene_.GetHandle());
    if (!dialog || !scene)
        return;
    const QImage shot = dialog->grab().toImage();
    // The scene's corner is mapped into the dialog's picture. QRect's bottom and right are
    // inclusive, hence the <= in the loops: top 10 with height 100 ends at 109.
    const QRect area(scene->mapTo(dialog, QPoint(0, 0)), scene->size());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Adds 1 when at least one channel exceeds 60: (61, 0, 0) counts, (60, 60, 60) does
            // not.
            scenePixels_ += c.red() > 60 || c.green() > 60 || c.blue() > 60;
        }
    // Without an explicit format, Qt chooses one from the file name's extension.
    saved_ = shot.save(QString::fromUtf8(screenshotPath_));
}

} // namespace UiDemo
