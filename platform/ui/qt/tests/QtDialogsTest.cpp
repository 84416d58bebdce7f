/*
 * Drives Win32-style calls for message boxes, task dialogs, common dialogs, shell launches,
 * resource dialogs and popup menus, and checks the Qt widgets that appear for them. A call that
 * shows a modal window blocks until that window closes, so a test first registers a lambda through
 * WhenModal, WhenPopup or a QtTest::Script; the lambda inspects the widget and closes it from
 * inside the blocked call. What it sees goes into locals captured by reference, mostly compared
 * after the call returns. Dialog procedures and the task dialog callback are plain functions that
 * cannot capture, so they reach the running test through globals that must be set before the
 * dialog opens.
 */
#include <QApplication>
#include <QColorDialog>
#include <QCommandLinkButton>
#include <QDialog>
#include <QAbstractProxyModel>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QWheelEvent>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/ui/Shell.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtTestSupport.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

using QtTest::WhenModal;

// RegisterClassW's result is ignored because more than one test calls this in the same process:
// the class name may already be registered, and CreateWindowExW needs only that the name is known.
// The caller owns the window and destroys it.
HWND MakeOwner()
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"QtDialogsOwner";
    RegisterClassW(&wc);
    return CreateWindowExW(0, u"QtDialogsOwner", u"Owner", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                           nullptr, nullptr, nullptr);
}

// A null box gives null, and so does a button the box does not have. The callers click the result
// straight away, so they must ask for a button that belongs to the box's button set.
QAbstractButton* ButtonOf(QMessageBox* box, QMessageBox::StandardButton which)
{
    return box ? box->button(which) : nullptr;
}

TEST(QtDialogs, MessageBoxShowsItsTextAnswersTheButtonAndDisablesItsOwner)
{
    HWND owner = MakeOwner();
    // Pairs the Win32 flags with the Qt button to press and the Win32 id that must come back. For
    // example MB_YESNOCANCEL with QMessageBox::No pressed must return IDNO.
    struct Case {
        UINT type;
        QMessageBox::StandardButton press;
        int expected;
    };
    for (const Case& c : {Case{MB_OK | MB_ICONINFORMATION, QMessageBox::Ok, IDOK},
                          Case{MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL},
                          Case{MB_YESNOCANCEL | MB_ICONERROR, QMessageBox::No, IDNO},
                          Case{MB_RETRYCANCEL, QMessageBox::Retry, IDRETRY}}) {
        // Starts as true so that the later EXPECT_FALSE holds only if the lambda ran and saw the
        // owner disabled.
        bool ownerEnabled = true;
        QString text, title;
        WhenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            // Read while MessageBoxW is still blocked. Once it returns the owner is enabled again,
            // so this is the one moment when the disabled state can be seen.
            ownerEnabled = IsWindowEnabled(owner);
            text = box->text();
            title = box->windowTitle();
            ButtonOf(box, c.press)->click();
        });
        EXPECT_EQ(MessageBoxW(owner, u"Ошибка вычисления.", u"Ошибка!!!", c.type), c.expected);
        EXPECT_FALSE(ownerEnabled);
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_EQ(text, QStringLiteral("Ошибка вычисления."));
        EXPECT_EQ(title, QStringLiteral("Ошибка!!!"));
    }
    // Nothing is registered to close a box here: the call has to return 0 without opening one, or
    // the test would hang.
    EXPECT_EQ(MessageBoxW(owner, u"x", u"y", 0xE), 0); // no such button set
    DestroyWindow(owner);
}

// What the task dialog's callback saw.
std::vector<std::string> g_notes;
// One-shot switch: TaskCallback clears it when it refuses a click, so a test sets it to the value
// it needs before it opens the dialog.
bool g_refuseFirst = false;
// Logs a notification as its number, followed by the button id or the link address where there is
// one, so a click on button 1009 becomes "2 1009". The entry is pushed before the refusal is
// decided, which is why a refused click appears in g_notes as well.
HRESULT TaskCallback(HWND hwnd, UINT note, WPARAM w, LPARAM l, LONG_PTR data)
{
    // 77 is what StartScreen puts in lpCallbackData; seeing it here shows that the caller's data
    // is handed through to the callback.
    EXPECT_EQ(data, 77);
    EXPECT_TRUE(IsWindow(hwnd));
    std::string s = std::to_string(note);
    if (note == TDN_BUTTON_CLICKED)
        s += " " + std::to_string(w);
    if (note == TDN_HYPERLINK_CLICKED)
        s += " " + QString::fromUtf16(reinterpret_cast<LPCWSTR>(l)).toStdString();
    g_notes.push_back(s);
    if (note == TDN_BUTTON_CLICKED && g_refuseFirst) {
        g_refuseFirst = false;
        return S_FALSE; // stays open
    }
    return S_OK;
}

// The returned config points into the given vector without copying it. The vector must therefore
// outlive the config and must not be resized while the config is in use.
TASKDIALOGCONFIG StartScreen(const std::vector<TASKDIALOG_BUTTON>& buttons)
{
    TASKDIALOGCONFIG c{};
    c.cbSize = sizeof c;
    c.dwFlags = TDF_USE_COMMAND_LINKS | TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    c.pszWindowTitle = u"Тессаро";
    c.pszMainInstruction = u"Выберите режим";
    c.pszContent = u"Содержание";
    c.cButtons = static_cast<UINT>(buttons.size());
    c.pButtons = buttons.data();
    c.pszFooter = u"версия 1.0.0, <A HREF=\"https://example.org/a?b=1&c=2\">сайт</A>.\n\t\t\t\tавтор";
    c.pfCallback = &TaskCallback;
    c.lpCallbackData = 77;
    return c;
}

TEST(QtDialogs, TaskDialogCommandLinksNotesLinksAndTheCallbackOrder)
{
    // A line break in a button's text splits it: the part before becomes the command link's text,
    // the part after its description. The last id, 2, equals IDCANCEL.
    const std::vector<TASKDIALOG_BUTTON> buttons = {
        {1006, u"2D-аппроксимация скалярного поля"},
        {1009, u"Совместная аппроксимация пакета\nМоделирует упорядоченный набор."},
        {2, u"Завершить"}};
    TASKDIALOGCONFIG c = StartScreen(buttons);
    g_notes.clear();
    g_refuseFirst = true;
    QString note;
    WhenModal([&](QWidget* w) {
        QList<QCommandLinkButton*> links = w->findChildren<QCommandLinkButton*>();
        ASSERT_EQ(links.size(), 3);
        EXPECT_EQ(links[1]->text(), QStringLiteral("Совместная аппроксимация пакета"));
        note = links[1]->description();
        // The search is case-sensitive and looks for "href", while the footer is written with
        // "HREF". The label must therefore hold rewritten markup; otherwise no link is activated
        // and the "3 ..." entry is absent from g_notes.
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->text().contains(QStringLiteral("href")))
                emit l->linkActivated(QStringLiteral("https://example.org/a?b=1&c=2"));
        links[1]->click(); // refused by the callback: the dialog stays
        links[1]->click();
    });
    int chosen = 0;
    ASSERT_EQ(TaskDialogIndirect(&c, &chosen, nullptr, nullptr), S_OK);
    EXPECT_EQ(chosen, 1009);
    EXPECT_EQ(note, QStringLiteral("Моделирует упорядоченный набор."));
    // In order: creation (0), the activated link (3), the refused click and the accepted click (2
    // 1009 twice), and destruction (5). A dialog that closed at the first click would leave just
    // one "2 1009".
    EXPECT_EQ(g_notes, (std::vector<std::string>{"0", "3 https://example.org/a?b=1&c=2", "2 1009", "2 1009", "5"}));

    // Esc cancels a dialog that allows cancelling.
    g_notes.clear();
    WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    ASSERT_EQ(TaskDialogIndirect(&c, &chosen, nullptr, nullptr), S_OK);
    EXPECT_EQ(chosen, IDCANCEL);
    // A cbSize that does not match the structure must be rejected before a dialog appears, so no
    // lambda is registered for this call.
    c.cbSize = 3;
    EXPECT_EQ(TaskDialogIndirect(&c, &chosen, nullptr, nullptr), E_INVALIDARG);
}

// The program's own main icon stands beside the main instruction and on the
// window; a top-level window shows the icons it is given.
TEST(QtDialogs, TaskDialogAndWindowsShowTheProgramsIcons)
{
    // One opaque ARGB colour fills the image, so the pixel sampled later may lie anywhere. Its
    // red, green and blue parts differ (20, 60, C0), so swapped channels would show up in the
    // comparison.
    std::vector<uint32_t> image(32 * 32, 0xFF2060C0);
    ASSERT_TRUE(Ui::AddIconResource(911, 32, 32, image.data()));
    auto icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(911), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr);
    const std::vector<TASKDIALOG_BUTTON> buttons = {{2, u"Завершить"}};
    TASKDIALOGCONFIG c = StartScreen(buttons);
    // This flag says that the main icon is given as a handle in hMainIcon. Without it the same
    // union member would be read as a resource name.
    c.dwFlags |= TDF_USE_HICON_MAIN;
    c.hMainIcon = icon;
    g_notes.clear();
    g_refuseFirst = false;
    QSize shown;
    bool onWindow = false;
    WhenModal([&](QWidget* w) {
        auto* picture = w->findChild<QLabel*>(QStringLiteral("taskDialogMainIcon"));
        ASSERT_NE(picture, nullptr);
        shown = picture->pixmap().size();
        EXPECT_EQ(picture->pixmap().toImage().pixel(5, 5), 0xFF2060C0u);
        onWindow = !w->windowIcon().isNull();
        QTest::keyClick(w, Qt::Key_Escape);
    });
    int chosen = 0;
    ASSERT_EQ(TaskDialogIndirect(&c, &chosen, nullptr, nullptr), S_OK);
    EXPECT_EQ(shown, QSize(32, 32));
    EXPECT_TRUE(onWindow);

    // The window starts without an icon, and the null check before WM_SETICON proves it. The icon
    // found afterwards can then come only from that message.
    HWND window = CreateWindowExW(0, u"#32770", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(Ui::PeerWidget(window)->windowIcon().isNull());
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    EXPECT_FALSE(Ui::PeerWidget(window)->windowIcon().isNull());
    EXPECT_EQ(Ui::PeerWidget(window)->windowIcon().availableSizes().value(0), QSize(32, 32));
    DestroyWindow(window);
    // The icon is destroyed last, after the task dialog has closed and the window that was given
    // it is gone.
    DestroyIcon(icon);
}

TEST(QtDialogs, ColourDialogWritesTheChoiceOnlyOnOk)
{
    COLORREF custom[16] = {};
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.rgbResult = RGB(1, 2, 3);
    cc.lpCustColors = custom;
    // CC_RGBINIT makes rgbResult the starting colour as well as the result, which is why the
    // dialog must open on (1, 2, 3).
    cc.Flags = CC_FULLOPEN | CC_RGBINIT;
    QColor initial;
    QString title;
    QStringList buttons;
    WhenModal([&](QWidget* w) {
        auto* d = qobject_cast<QColorDialog*>(w);
        ASSERT_NE(d, nullptr);
        title = d->windowTitle();
        // The buttons' captions are collected while the dialog exists; its widgets cannot be
        // relied on once ChooseColorW has returned.
        for (QPushButton* b : d->findChildren<QPushButton*>())
            buttons << b->text();
        initial = d->currentColor();
        d->setCurrentColor(QColor(10, 20, 30));
        d->accept();
    });
    EXPECT_TRUE(ChooseColorW(&cc));
    EXPECT_EQ(initial, QColor(1, 2, 3));
    EXPECT_EQ(cc.rgbResult, RGB(10, 20, 30));
    // Qt's own dialogs speak the program's language.
    EXPECT_EQ(title, QStringLiteral("Выбор цвета"));
    EXPECT_TRUE(buttons.contains(QStringLiteral("Отмена"))) << buttons.join(QStringLiteral(", ")).toStdString();

    // The second run changes the colour and then rejects. rgbResult must still hold (10, 20, 30)
    // from the first run, so a dialog that wrote its current colour back without regard to the
    // answer would fail here.
    WhenModal([](QWidget* w) {
        qobject_cast<QColorDialog*>(w)->setCurrentColor(QColor(200, 0, 0));
        qobject_cast<QDialog*>(w)->reject();
    });
    EXPECT_FALSE(ChooseColorW(&cc));
    EXPECT_EQ(cc.rgbResult, RGB(10, 20, 30));
}

TEST(QtDialogs, FileDialogsComeFromComAndReportCancel)
{
    char dir[] = "/tmp/tessaro-qtfd-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/проект.tsro";
    // The single byte makes the size column predictable: its text must begin with 1. The temporary
    // stream closes at the end of the statement, so the byte is written before the dialog lists
    // the folder.
    std::ofstream(file) << "x";

    IFileDialog* d = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                               reinterpret_cast<void**>(&d)),
              S_OK);
    DWORD options = 0;
    d->GetOptions(&options);
    // The present options are read first and extended, so adding FOS_FILEMUSTEXIST does not drop
    // the ones the dialog starts with.
    d->SetOptions(options | FOS_FILEMUSTEXIST);
    const COMDLG_FILTERSPEC types[] = {{u"*.tsro проект тессаро", u"*.tsro"}};
    d->SetFileTypes(1, types);
    // File type indexes count from 1 in this interface, so 1 selects the first and only entry.
    d->SetFileTypeIndex(1);
    const std::string folder = std::string(dir) + "/данные";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    QStringList filters;
    // The columns Qt writes itself speak Russian too, whatever the process
    // locale: the kind of entry, its size, its date, and their headers.
    QStringList folderRow, fileRow, headers;
    WhenModal([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(fd, nullptr);
        filters = fd->nameFilters();
        // The dialog shows its entries through a proxy over the file system model. An index is
        // looked up by path in the source model and mapped through the proxy, so the text read is
        // what the view would show.
        QAbstractProxyModel* shown = fd->proxyModel();
        ASSERT_NE(shown, nullptr);
        auto* files = qobject_cast<QFileSystemModel*>(shown->sourceModel());
        ASSERT_NE(files, nullptr);
        // Column 0, the name, is left out. The lists therefore hold the size at position 0, the
        // kind at 1 and the date at 2, and the checks below use those positions.
        for (int column = 1; column <= 3; ++column) {
            folderRow << shown->mapFromSource(files->index(QString::fromStdString(folder), column)).data().toString();
            fileRow << shown->mapFromSource(files->index(QString::fromStdString(file), column)).data().toString();
            headers << shown->headerData(column, Qt::Horizontal).toString();
        }
        fd->setViewMode(QFileDialog::Detail);
        fd->setDirectory(QString::fromLocal8Bit(dir));
        QTest::qWait(200); // the listing is read on a thread of Qt's own
        QtTest::SavePicture(fd, "tessaro_ui_file_dialog.png");
        QtTest::ChooseFile(fd, QString::fromStdString(file));
    });
    ASSERT_EQ(d->Show(nullptr), S_OK);
    // Qt's filter text is the given name with the pattern added in brackets. The name here already
    // begins with the pattern, so "*.tsro" appears twice.
    EXPECT_EQ(filters, QStringList{QStringLiteral("*.tsro проект тессаро (*.tsro)")});
    ASSERT_EQ(folderRow.size(), 3);
    EXPECT_EQ(folderRow[1], QStringLiteral("Папка"));
    EXPECT_EQ(fileRow[1], QStringLiteral("Файл «tsro»"));
    // A unit written in Latin letters, such as "bytes", fails this check even though the number in
    // front of it is right.
    EXPECT_TRUE(fileRow[0].startsWith(QLatin1Char('1')) && !fileRow[0].contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
        << fileRow[0].toStdString();
    const QRegularExpression date(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$"));
    EXPECT_TRUE(date.match(fileRow[2]).hasMatch()) << fileRow[2].toStdString();
    EXPECT_TRUE(date.match(folderRow[2]).hasMatch()) << folderRow[2].toStdString();
    for (const QString& h : headers)
        EXPECT_FALSE(h.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << h.toStdString();
    IShellItem* item = nullptr;
    ASSERT_EQ(d->GetResult(&item), S_OK);
    LPWSTR path = nullptr;
    ASSERT_EQ(item->GetDisplayName(SIGDN_FILESYSPATH, &path), S_OK);
    EXPECT_EQ(QString::fromUtf16(path).toStdString(), file);
    // The string returned by GetDisplayName belongs to the caller and is released with
    // CoTaskMemFree; the item itself is released separately.
    CoTaskMemFree(path);
    item->Release();

    // The same dialog object is shown a second time, so this also checks that Show can be repeated
    // after a successful choice.
    WhenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_EQ(d->Show(nullptr), HRESULT_FROM_WIN32(ERROR_CANCELLED));
    d->Release();
    // rmdir removes only empty directories, so the file and the inner folder have to go before the
    // directory that holds them.
    std::remove(file.c_str());
    rmdir(folder.c_str());
    rmdir(dir);
}

TEST(QtDialogs, ShellExecutePassesTheTargetAsOneArgumentWithoutAShell)
{
    char dir[] = "/tmp/tessaro-xdg-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string(dir) + "/xdg-open";
    const std::string out = std::string(dir) + "/args";
    // printf repeats its format for the argument count and then for the arguments, so one
    // undivided target gives "1|target|", while a split one would begin with a higher number.
    // Writing to a .tmp file and renaming it keeps the polling loop below from reading half a
    // line.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " << out << ".tmp && mv " << out << ".tmp "
                          << out << "\n";
    chmod(script.c_str(), 0755);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    // The test's directory goes in front so that its xdg-open is found first. The old path stays
    // behind it because the script itself needs mv.
    setenv("PATH", (std::string(dir) + ":" + oldPath).c_str(), 1);

    // The target is full of characters a shell would act on: $( ), backquotes, & and ;. If a shell
    // saw it unquoted, it would arrive expanded or cut short instead of unchanged.
    const char16_t* target = u"mailto:a@b.c?subject=$(id)&x=`y`;z";
    HINSTANCE r = ShellExecuteW(nullptr, u"open", target, nullptr, nullptr, SW_SHOWMAXIMIZED);
    // ShellExecuteW reports success as a value above 32; values up to 32 are error codes. The
    // refusals further down are checked against the same limit.
    EXPECT_GT(reinterpret_cast<intptr_t>(r), 32);
    std::string got;
    // The launched program may still be running when the call returns, so the output is polled: at
    // most 500 waits of 10 ms, about 5 seconds, ending as soon as a line is read.
    for (int i = 0; i < 500 && got.empty(); ++i) {
        usleep(10000);
        std::ifstream in(out);
        std::getline(in, got);
    }
    EXPECT_EQ(got, "1|mailto:a@b.c?subject=$(id)&x=`y`;z|");
    // A target that reads as an option, another verb or extra parameters
    // are refused.
    EXPECT_LE(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, u"open", u"--help", nullptr, nullptr, 1)), 32);
    EXPECT_LE(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, u"print", u"x", nullptr, nullptr, 1)), 32);
    EXPECT_LE(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, nullptr, u"x", u"-y", nullptr, 1)), 32);
    // The environment belongs to the whole process, so the old path is put back for the tests that
    // follow.
    setenv("PATH", oldPath.c_str(), 1);
    std::remove(out.c_str());
    std::remove(script.c_str());
    rmdir(dir);
}

// A modal dialog of the window core shown with Qt peers: the modal loop
// keeps Qt's events flowing, Esc typed into an edit reaches the dialog
// manager and cancels.
struct DialogRun {
    // Filled in at WM_INITDIALOG and used by the timer later, when the edit's Qt peer is expected
    // to be visible.
    HWND edit = nullptr;
    std::vector<std::pair<WORD, WORD>> commands; // id, code
};
// Points at a local of the running test: set before the dialog opens, because RunProc uses it from
// WM_INITDIALOG on, and cleared at the end so that it does not dangle.
DialogRun* g_run = nullptr;
INT_PTR RunProc(HWND h, UINT m, WPARAM w, LPARAM)
{
    if (m == WM_INITDIALOG) {
        g_run->edit = GetDlgItem(h, 1);
        // Only Qt's own loop fires this timer: it runs because the modal
        // loop, waiting in GetMessageW, keeps Qt's events flowing.
        QTimer::singleShot(30, [] {
            QWidget* edit = Ui::PeerWidget(g_run->edit);
            ASSERT_TRUE(edit && edit->isVisible());
            QTest::keyClick(edit, Qt::Key_Escape);
        });
        // TRUE leaves the choice of focus to the dialog manager, which gives it to the first tab
        // stop. That is where the EN_SETFOCUS at the head of the recorded commands comes from.
        return TRUE;
    }
    if (m == WM_COMMAND) {
        // Commands are recorded before they are acted on, so the IDCANCEL that ends the dialog is
        // in the list too.
        g_run->commands.emplace_back(LOWORD(w), HIWORD(w));
        if (LOWORD(w) == IDCANCEL)
            EndDialog(h, 42);
        return TRUE;
    }
    return FALSE;
}

// Where no xdg-open is installed a link cannot open: the user is told so,
// not left wondering why nothing happened.
TEST(QtDialogs, ShellExecuteSaysSoWhenNoProgramOpensLinks)
{
    char dir[] = "/tmp/tessaro-noxdg-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    // The path is replaced, not extended: it names only an empty directory, so xdg-open is not
    // found even on a machine that has it installed.
    setenv("PATH", dir, 1);
    QString told;
    WhenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << w->metaObject()->className();
        told = box->text();
        box->accept();
    });
    HINSTANCE r = ShellExecuteW(nullptr, u"open", u"https://example.org/", nullptr, nullptr, SW_SHOWMAXIMIZED);
    setenv("PATH", oldPath.c_str(), 1);
    rmdir(dir);
    // The message alone is not enough: the caller must also get an error code, here one below the
    // success limit of 32.
    EXPECT_EQ(reinterpret_cast<intptr_t>(r), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(told.contains(QStringLiteral("https://example.org/"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("xdg-utils"))) << told.toStdString();
}

TEST(QtDialogs, ModalDialogLoopServesQtAndEscCancels)
{
    UiTest::TemplateWriter t(WS_POPUP | WS_CAPTION | DS_MODALFRAME, u"Диалог");
    t.Add({WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, u"Edit", u"", 10, 10, 80, 12});
    t.Add({WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, u"Button", u"Кнопка", 10, 30, 50, 14});
    const std::vector<WORD> words = t.Build();
    DialogRun run;
    g_run = &run;
    // 42 is the value RunProc passes to EndDialog on IDCANCEL, so getting it back shows that the
    // dialog ended by that route.
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, UiTest::AsTemplate(words), nullptr, &RunProc, 0), 42);
    // The edit got the focus first; Esc then cancelled, without a control.
    ASSERT_GE(run.commands.size(), 2u);
    EXPECT_EQ(run.commands[0], (std::pair<WORD, WORD>{1, EN_SETFOCUS}));
    EXPECT_EQ(run.commands[1], (std::pair<WORD, WORD>{IDCANCEL, 0}));
    g_run = nullptr;
}

// A dialog opened by a click inside another dialog runs its own modal loop
// inside the handling of that click: Qt's events must keep flowing there
// too, or the inner dialog never sees its input.
struct NestedRun {
    std::vector<WORD> innerTemplate;
    // Starts at a value InnerProc does not end with, so a later 7 proves that the inner dialog ran
    // and closed through its button.
    INT_PTR innerResult = -1;
    std::u16string typed;
};
NestedRun* g_nested = nullptr;

// The edit's text is copied out before EndDialog, while the control is certain to exist. Apart
// from the button's command and WM_INITDIALOG, messages get FALSE and so the default handling.
INT_PTR InnerProc(HWND h, UINT m, WPARAM w, LPARAM)
{
    if (m == WM_COMMAND && LOWORD(w) == 2) {
        WCHAR text[32] = {};
        GetWindowTextW(GetDlgItem(h, 1), text, 32);
        g_nested->typed = text;
        EndDialog(h, 7);
        return TRUE;
    }
    return m == WM_INITDIALOG;
}

// Command 1 runs the inner dialog inside its own handling and returns only when that dialog has
// closed. Command 2 is expected after that and ends the outer one with 42.
INT_PTR OuterProc(HWND h, UINT m, WPARAM w, LPARAM)
{
    if (m == WM_COMMAND && LOWORD(w) == 1) {
        g_nested->innerResult = DialogBoxIndirectParamW(nullptr, UiTest::AsTemplate(g_nested->innerTemplate), h,
                                                        &InnerProc, 0);
        return TRUE;
    }
    if (m == WM_COMMAND && LOWORD(w) == 2) {
        EndDialog(h, 42);
        return TRUE;
    }
    return m == WM_INITDIALOG;
}

// Searches all descendants and returns the first button whose text matches exactly, or null if
// none does. Several callers pass the result straight to a click, so the caption must exist in
// that window.
QAbstractButton* ButtonCaptioned(QWidget* window, const QString& caption)
{
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->text() == caption)
            return b;
    return nullptr;
}

TEST(QtDialogs, DialogOpenedFromADialogGetsItsInput)
{
    UiTest::TemplateWriter outer(WS_POPUP | WS_CAPTION | DS_MODALFRAME, u"Внешний");
    outer.Add({WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, u"Button", u"Открыть", 10, 10, 60, 14});
    outer.Add({WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, u"Button", u"Закрыть", 10, 30, 60, 14});
    const std::vector<WORD> outerWords = outer.Build(); // control ids follow the items: 1, 2
    UiTest::TemplateWriter inner(WS_POPUP | WS_CAPTION | DS_MODALFRAME, u"Внутренний");
    inner.Add({WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, u"Edit", u"", 10, 10, 80, 12});
    inner.Add({WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, u"Button", u"Готово", 10, 30, 50, 14});
    NestedRun run;
    run.innerTemplate = inner.Build();
    g_nested = &run;

    // The steps meet the windows in the order they become active: the outer dialog, the inner one
    // opened by the first click, and the outer one again once the inner has closed.
    QtTest::Script script({
        [](QWidget* w) { QTest::mouseClick(ButtonCaptioned(w, "Открыть"), Qt::LeftButton); },
        [](QWidget* w) {
            auto* edit = w->findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            QTest::keyClicks(edit, "abc");
            QTest::mouseClick(ButtonCaptioned(w, "Готово"), Qt::LeftButton);
        },
        [](QWidget* w) { QTest::mouseClick(ButtonCaptioned(w, "Закрыть"), Qt::LeftButton); },
    });
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, UiTest::AsTemplate(outerWords), nullptr, &OuterProc, 0), 42);
    EXPECT_EQ(run.innerResult, 7);
    EXPECT_EQ(run.typed, u"abc");
    g_nested = nullptr;
}

// A dialog whose layout needs more room than the screen has: its window
// stays on the screen, the dialog keeps the size its layout needs and is
// scrolled, so that the button at its far corner is reached and clicked.
// A dialog that is only too tall scrolls only down, its frame as wide as the
// dialog and its bar. A dialog that fits shows whole, without scroll bars.
RECT g_layout{}; // dialog units: the least client the dialog takes
// Answers WM_GETMINMAXINFO with the layout's size in pixels as the least tracking size. That
// message can arrive while the window is being created, so g_layout must be set before the dialog
// is opened.
INT_PTR FarProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_GETMINMAXINFO) {
        // MapDialogRect converts in place, so it works on a copy. Converting g_layout itself would
        // scale it again with each further message.
        RECT r = g_layout;
        MapDialogRect(h, &r);
        reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = POINT{r.right, r.bottom};
        return TRUE;
    }
    if (m == WM_COMMAND && LOWORD(w) == 2) {
        EndDialog(h, 42);
        return TRUE;
    }
    return m == WM_INITDIALOG;
}

TEST(QtDialogs, ADialogLargerThanTheScreenIsScrolledWithinIt)
{
    struct Case {
        const char* name;
        short width, height; // dialog units
        bool across, down; // the scroll bars shown
    } const cases[] = {
        {"larger than any test screen", 1400, 1000, true, true},
        {"only too tall", 200, 1000, false, true},
        {"small", 200, 100, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiTest::TemplateWriter t(WS_POPUP | WS_CAPTION | DS_MODALFRAME, u"Широкий", c.width, c.height);
        t.Add({WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, u"Edit", u"", 10, 10, 80, 12});
        // Places the button 10 units from the right and bottom edges. With 1400 by 1000 it spans
        // 1330 to 1390 across and 976 to 990 down, far outside the part visible at first.
        t.Add({WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, u"Button", u"Далеко",
               static_cast<short>(c.width - 70), static_cast<short>(c.height - 24), 60, 14});
        const std::vector<WORD> words = t.Build();
        g_layout = RECT{0, 0, c.width, c.height};
        RECT full{}, client{};
        QRect frame, room, reached;
        QSize shownSize;
        int wheeled = -1, barExtent = 0;
        bool acrossBar = false, downBar = false;
        QtTest::Script script({[&](QWidget* w) {
            HWND dialog = Ui::WindowOfWidget(w);
            ASSERT_NE(dialog, nullptr);
            // The same conversion FarProc makes, done here for the expected pixel size, so the
            // test depends on no particular font or scale.
            full = g_layout;
            MapDialogRect(dialog, &full);
            GetClientRect(dialog, &client);
            frame = w->frameGeometry();
            shownSize = w->size();
            room = w->screen()->availableGeometry();
            auto* area = qobject_cast<QScrollArea*>(w);
            ASSERT_NE(area, nullptr);
            acrossBar = area->horizontalScrollBar()->isVisible();
            downBar = area->verticalScrollBar()->isVisible();
            barExtent = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
            QAbstractButton* far = ButtonCaptioned(w, "Далеко");
            ASSERT_NE(far, nullptr);
            // The wheel over the dialog scrolls it.
            QWheelEvent wheel(QPointF(20, 20), area->widget()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            // An angle of -120 is one wheel notch downwards. sendEvent delivers it before
            // returning, so the scroll bar can be read on the next line; where there is nothing to
            // scroll the value stays 0.
            QApplication::sendEvent(area->widget(), &wheel);
            wheeled = area->verticalScrollBar()->value();
            // The position is taken after this scrolling and in viewport coordinates, so it tells
            // whether the button can really be reached in the visible part.
            area->ensureWidgetVisible(far);
            reached = QRect(far->mapTo(area->viewport(), QPoint(0, 0)), far->size());
            if (c.across)
                QtTest::SavePicture(w, "tessaro_ui_dialog_scrolled.png");
            else if (c.down)
                QtTest::SavePicture(w, "tessaro_ui_dialog_scrolled_down.png");
            // The click comes last because it ends the dialog; the widgets must not be used after
            // it.
            QTest::mouseClick(far, Qt::LeftButton);
        }});
        EXPECT_EQ(DialogBoxIndirectParamW(nullptr, UiTest::AsTemplate(words), nullptr, &FarProc, 0), 42);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(client.right, full.right) << "the dialog keeps the size its layout needs";
        EXPECT_EQ(client.bottom, full.bottom);
        EXPECT_TRUE(room.contains(frame)) << frame.x() << ", " << frame.y() << " " << frame.width() << " x "
                                          << frame.height() << " on " << room.x() << ", " << room.y() << " "
                                          << room.width() << " x " << room.height();
        EXPECT_EQ(acrossBar, c.across);
        EXPECT_EQ(downBar, c.down);
        EXPECT_EQ(wheeled > 0, c.down) << wheeled;
        // A dialog that fits has exactly its layout's size. One that is only too tall is wider by
        // the vertical bar, so that no horizontal scrolling is needed, and shorter than its
        // layout. One too large both ways is held only to the screen check above.
        if (!c.down) {
            EXPECT_EQ(shownSize, QSize(full.right, full.bottom)) << "a dialog that fits is shown whole";
        } else if (!c.across) {
            EXPECT_EQ(shownSize.width(), full.right + barExtent) << "the whole width beside the bar";
            EXPECT_LT(shownSize.height(), full.bottom);
        }
        EXPECT_TRUE(QRect(QPoint(0, 0), shownSize).contains(reached))
            << reached.x() << ", " << reached.y() << " is out of reach";
    }
}

// A message box without an owner leaves the dialog that opened it enabled:
// the user may end that dialog while the box is up. The box's loop takes the
// wake-up meant for the dialog's loop; the dialog must end all the same once
// the box is closed.
INT_PTR BoxOpenerProc(HWND h, UINT m, WPARAM w, LPARAM)
{
    // This call stays inside MessageBoxW while the box is up. Command 2 can then arrive nested
    // within it, so EndDialog is called before the handling of command 1 has returned.
    if (m == WM_COMMAND && LOWORD(w) == 1) {
        MessageBoxW(nullptr, u"Файл не прочитан.", u"Ошибка!!!", MB_OK | MB_ICONERROR);
        return TRUE;
    }
    if (m == WM_COMMAND && LOWORD(w) == 2) {
        EndDialog(h, 42);
        return TRUE;
    }
    return m == WM_INITDIALOG;
}

TEST(QtDialogs, ADialogEndedWhileAnOwnerlessMessageBoxRunsEndsWhenTheBoxCloses)
{
    UiTest::TemplateWriter t(WS_POPUP | WS_CAPTION | DS_MODALFRAME, u"Слой");
    t.Add({WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, u"Button", u"Загрузить", 10, 10, 60, 14});
    t.Add({WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, u"Button", u"Отмена", 10, 30, 60, 14});
    const std::vector<WORD> words = t.Build();
    // Without the fix the dialog's loop would wait for ever: a late wake-up
    // ends the test instead, and says it was needed.
    bool rescued = false;
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&] {
        rescued = true;
        // WM_NULL asks for nothing; posting it merely lets a waiting message loop go round once
        // more and notice that its dialog has ended.
        PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    });
    rescue.start(5000);
    QtTest::Script script({
        [](QWidget* w) { QTest::mouseClick(ButtonCaptioned(w, "Загрузить"), Qt::LeftButton); },
        [](QWidget* box) {
            // The script hands over the message box as the current window, so the dialog beneath
            // it has to be found by its title among the visible top-level widgets.
            QWidget* layer = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == QStringLiteral("Слой"))
                    layer = w;
            ASSERT_NE(layer, nullptr);
            // The box was opened with a null owner, so nothing disabled the dialog. This is the
            // precondition for the whole case: with an owner its button could not be used now.
            ASSERT_TRUE(layer->isEnabled());
            ButtonCaptioned(layer, "Отмена")->click();
            QTest::qWait(60); // the box's loop serves the thread's messages meanwhile
            ButtonOf(qobject_cast<QMessageBox*>(box), QMessageBox::Ok)->click();
        },
    });
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, UiTest::AsTemplate(words), nullptr, &BoxOpenerProc, 0), 42);
    EXPECT_FALSE(rescued);
}

} // namespace

namespace {

// The placement menu of a tree as a real QMenu: its actions in order with
// the greyed one disabled, shown where it was asked to be; a click on an
// action returns its command, Esc returns 0.
TEST(QtDialogs, PopupMenuIsAQMenuWhoseChoiceComesBack)
{
    HWND owner = MakeOwner();
    HMENU m = CreatePopupMenu();
    AppendMenuW(m, MF_STRING, 2048, u"Разместить перед");
    AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(m, MF_STRING | MF_GRAYED, 4096, u"Разместить внутрь");
    AppendMenuW(m, MF_STRING, 1024, u"Разместить после");
    QStringList texts;
    std::vector<bool> enabled;
    QPoint where;
    QtTest::WhenPopup([&](QWidget* w) {
        auto* menu = qobject_cast<QMenu*>(w);
        ASSERT_NE(menu, nullptr) << w->metaObject()->className();
        where = menu->pos();
        for (QAction* a : menu->actions()) {
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
            enabled.push_back(a->isEnabled());
        }
        // The separator takes a place in the list of actions, so index 3 is the item with command
        // 1024, the last one added.
        menu->setActiveAction(menu->actions().at(3));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // With TPM_RETURNCMD the chosen command is the return value itself, so the test needs no
    // window procedure to receive a WM_COMMAND.
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 40, 30, 0, owner, nullptr), 1024);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Разместить перед"), QStringLiteral("-"),
                                  QStringLiteral("Разместить внутрь"), QStringLiteral("Разместить после")}));
    // The second true belongs to the separator, which Qt reports as enabled; only the item added
    // with MF_GRAYED is false.
    EXPECT_EQ(enabled, (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(where, QPoint(40, 30));

    // The same menu is shown again and dismissed. The result 0 cannot be mistaken for a choice,
    // because the selectable items all have commands other than 0.
    QtTest::WhenPopup([&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 40, 30, 0, owner, nullptr), 0);
    DestroyMenu(m);
    DestroyWindow(owner);
}

} // namespace
