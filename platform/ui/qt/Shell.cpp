// Message boxes, the task dialog, the file and colour dialogs as Qt dialogs,
// and opening documents with xdg-open.
#include <QApplication>
#include <QColorDialog>
#include <QCommandLinkButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QIcon>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unordered_map>

#include "platform/ui/qt/QtInternal.h"
#include "platform/ui/Shell.h"
#include "platform/win/Utf.h"

extern char** environ;

namespace Ui::QtDetail {

// A plain QCoreApplication is not enough for widgets, hence the cast rather than a null test. On
// failure the last error is set, which callers such as MessageBoxW pass on by simply returning.
bool HaveWidgets()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return true;
    SetLastError(ERROR_NOT_SUPPORTED); // Ui::StartQtUi has not run
    return false;
}

int RunModal(QDialog& dialog, HWND owner)
{
    HWND root = owner && IsWindow(owner) ? GetAncestor(owner, GA_ROOT) : nullptr;
    // The owner is enabled again at the end only if it was disabled here. A window that an outer
    // modal dialog had already disabled must stay so when this one closes.
    const bool disable = root && IsWindowEnabled(root);
    if (disable)
        EnableWindow(root, FALSE);
    // The dialog stays without a Qt parent: the owner's widget may go while
    // the dialog runs (a message destroys the owner), the dialog may not.
    if (QWidget* ow = TopWidget(root)) {
        dialog.adjustSize();
        const QRect g = ow->frameGeometry();
        dialog.move(g.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
        // A message box settles its size only as it is shown (a long text
        // wraps to a narrower box then): centred again once it has, or it
        // would keep the corner of its first, wider size.
        QTimer::singleShot(0, &dialog, [&dialog, owner = QPointer<QWidget>(ow)] {
            if (owner)
                dialog.move(owner->frameGeometry().center() - QPoint(dialog.width() / 2, dialog.height() / 2));
        });
    }
    dialog.setWindowModality(Qt::ApplicationModal);
    bool quit = false;
    WPARAM quitCode = 0;
    // The thread's window messages keep flowing while Qt's loop runs, as
    // they do in the system's own modal loops.
    QTimer pump;
    // The handler works on locals of this function by reference, which holds because exec()
    // returns before they end. It empties the queue at each tick; a message that opens another
    // dialog through RunModal gets that call's own pump.
    QObject::connect(&pump, &QTimer::timeout, &dialog, [&] {
        MSG m;
        while (!quit && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                quit = true;
                quitCode = m.wParam;
                dialog.reject();
                break;
            }
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    });
    pump.start(10);
    const int result = dialog.exec();
    pump.stop();
    Ui::WakeEnclosingModalLoops();
    // A message handled meanwhile may have destroyed the owner, so the handle is checked again.
    if (disable && IsWindow(root))
        EnableWindow(root, TRUE);
    // The pump took WM_QUIT off the queue. It is posted again with its exit code so that the
    // message loop outside also ends.
    if (quit)
        PostQuitMessage(static_cast<int>(quitCode));
    return quit ? QDialog::Rejected : result;
}

} // namespace Ui::QtDetail

namespace {

using namespace Ui::QtDetail;

// ---- Task dialog ----

class TaskDialogWindow : public QDialog {
public:
    // Starts false and is set when the dialog gets a cancel button or the flag that allows
    // cancelling. Without it, reject() does nothing.
    bool cancellable = false;
    std::function<bool(int)> click; // true when the dialog may close with that button
    int chosen = 0;
    // The single way a button closes the dialog: the program is asked through click first and may
    // refuse, which leaves chosen untouched. It ends with done(), since reject() is overridden to
    // come back here.
    void Choose(int id)
    {
        if (click && !click(id))
            return;
        chosen = id;
        done(id == IDCANCEL ? QDialog::Rejected : QDialog::Accepted);
    }

protected:
    void reject() override
    {
        // Esc and the close box cancel only a dialog that allows it.
        if (cancellable)
            Choose(IDCANCEL);
    }
};

// Ties the window handle that the program's callback receives to the Qt dialog on screen.
// TaskDialogIndirect adds the entry before the dialog runs and erases it before the dialog object
// ends.
struct TaskDialogState {
    TaskDialogWindow* dialog;
};
std::unordered_map<HWND, TaskDialogState> g_taskDialogs;

LRESULT TaskDialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == TDM_CLICK_BUTTON) {
        auto it = g_taskDialogs.find(hwnd);
        if (it != g_taskDialogs.end()) {
            TaskDialogWindow* d = it->second.dialog;
            const int id = static_cast<int>(wParam);
            // The click is put off to the next turn of the event loop, so a program sending this
            // message from inside its callback returns from it before the dialog asks it again or
            // closes. With the dialog as context, a click still waiting when the dialog goes is
            // dropped.
            QTimer::singleShot(0, d, [d, id] { d->Choose(id); });
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const char16_t kTaskDialogClass[] = u"TessaroTaskDialog";

// Can be called before every dialog: a class found by the probe is used as it is, and losing a
// race to register it counts as success too.
bool EnsureTaskDialogClass()
{
    WNDCLASSEXW probe{};
    probe.cbSize = sizeof probe;
    if (GetClassInfoExW(nullptr, kTaskDialogClass, &probe))
        return true;
    WNDCLASSW wc{};
    wc.lpfnWndProc = &TaskDialogWindowProc;
    wc.lpszClassName = kTaskDialogClass;
    return RegisterClassW(&wc) != 0 || GetLastError() == static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS);
}

// Link markup: <A HREF="target">text</A> is a link, everything else text.
QString LinkMarkupToHtml(const QString& text)
{
    // The lazy match of the text stops at the first closing tag, so two links in one string stay
    // two links. The options let the tag be in either case and the link text span lines.
    static const QRegularExpression link(
        QStringLiteral("<a\\s+href\\s*=\\s*\"([^\"]*)\"\\s*>(.*?)</a>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    auto plain = [](const QString& s) {
        // Escaping comes before the breaks are added, or the added tags would be escaped as well.
        // The pair \r\n is replaced before the single \n, which would otherwise leave a stray \r.
        QString h = s.toHtmlEscaped();
        h.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
        h.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        h.replace(QLatin1Char('\t'), QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;"));
        return h;
    };
    QString html;
    qsizetype at = 0;
    auto it = link.globalMatch(text);
    // Each pass copies the text between the last link and this one, then the link, and moves past
    // it. What follows the last link is added after the loop, which is also the whole text when
    // there are no links.
    while (it.hasNext()) {
        const auto m = it.next();
        html += plain(text.mid(at, m.capturedStart() - at));
        html += QStringLiteral("<a href=\"") + m.captured(1).toHtmlEscaped() + QStringLiteral("\">") +
                plain(m.captured(2)) + QStringLiteral("</a>");
        at = m.capturedEnd();
    }
    html += plain(text.mid(at));
    return html;
}

QLabel* TextLabel(const QString& text, bool links, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    // Plain text is set explicitly because a QLabel left to itself guesses, and would render a
    // text that happens to look like HTML.
    if (links) {
        l->setTextFormat(Qt::RichText);
        l->setText(LinkMarkupToHtml(text));
        l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // With external opening off, the label emits linkActivated, which the task dialog passes
        // to the program's callback; the program decides what a link does.
        l->setOpenExternalLinks(false);
    } else {
        l->setTextFormat(Qt::PlainText);
        l->setText(text);
    }
    return l;
}

// ---- File dialogs ----

QLocale RussianLocale() { return QLocale(QLocale::Russian, QLocale::Russia); }

// The columns of the file list that Qt writes itself: the kind of entry
// (Qt's translations leave "Folder" and the type of a file in English), its
// size and its date (in the process locale, which is C for the program), in
// the program's Russian.
class RussianFileColumns : public QIdentityProxyModel {
public:
    explicit RussianFileColumns(QObject* parent) : QIdentityProxyModel(parent) {}

    QVariant data(const QModelIndex& index, int role) const override
    {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        // The name column, the other roles (icons, alignment, edit text) and a source that is no
        // file system model go to the base class unchanged.
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
            return QIdentityProxyModel::data(index, role);
        // The index belongs to this proxy, while the file model understands only its own, hence
        // mapToSource.
        const QFileInfo info = files->fileInfo(mapToSource(index));
        switch (index.column()) {
        case 1:
            // The traditional format counts in steps of 1024, so 1536 bytes reads as 1,5 of the
            // next unit. Folders show no size.
            return info.isDir() ? QString() : RussianLocale().formattedDataSize(info.size(), 1,
                                                                                   QLocale::DataSizeTraditionalFormat);
        case 2:
            if (info.isDir())
                return QStringLiteral("Папка");
            // suffix() is the part after the last dot: "a.tar.gz" is shown as a file of type gz.
            return info.suffix().isEmpty() ? QStringLiteral("Файл")
                                           : QStringLiteral("Файл «%1»").arg(info.suffix());
        default:
            return RussianLocale().toString(info.lastModified(), QStringLiteral("dd.MM.yyyy HH:mm"));
        }
    }
};


// Holds a copy of the chosen path, so it stays valid after the dialog that made it is released.
// The count starts at 1, which belongs to whoever created it, and the private destructor leaves
// Release as the way to end it.
class ShellItem final : public IShellItem {
public:
    explicit ShellItem(std::u16string path) : path_(std::move(path)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IShellItem)) {
            *ppv = static_cast<IShellItem*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG n = --refs_;
        if (!n)
            delete this;
        return n;
    }
    HRESULT GetDisplayName(SIGDN form, LPWSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = nullptr;
        // The file system path is the one form offered; other forms are refused, with *name
        // already null.
        if (form != SIGDN_FILESYSPATH)
            return E_INVALIDARG;
        // The string comes from the COM task allocator because the caller frees it with
        // CoTaskMemFree. The extra element is for the terminator, which the copy does not include.
        auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((path_.size() + 1) * sizeof(WCHAR)));
        if (!out)
            return E_OUTOFMEMORY;
        std::copy(path_.begin(), path_.end(), out);
        out[path_.size()] = 0;
        *name = out;
        return S_OK;
    }

private:
    ~ShellItem() = default;
    std::u16string path_;
    std::atomic<ULONG> refs_{1};
};

// Gives the caller its own copy, to be freed with CoTaskMemFree. An empty string yields an
// allocated empty string, not null.
HRESULT CopyTaskText(const std::u16string& s, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
    if (!*out)
        return E_OUTOFMEMORY;
    std::copy(s.begin(), s.end(), *out);
    (*out)[s.size()] = 0;
    return S_OK;
}

// Collects settings through the setters and uses them in Show, which builds a new Qt dialog at
// each call. The path and the chosen filter are kept as members, so GetResult and GetFileTypeIndex
// work after the Qt dialog is gone.
class FileDialog final : public IFileDialog {
public:
    explicit FileDialog(bool save) : save_(save) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFileDialog) ||
            IsEqualIID(riid, IID_IModalWindow)) {
            *ppv = static_cast<IFileDialog*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG n = --refs_;
        if (!n)
            delete this;
        return n;
    }
    HRESULT Show(HWND owner) override
    {
        if (!HaveWidgets())
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        QFileDialog d;
        // The proxy model and the Russian locale act on Qt's own dialog; a native one would ignore
        // the model.
        d.setOption(QFileDialog::DontUseNativeDialog);
        d.setLocale(RussianLocale());
        d.setProxyModel(new RussianFileColumns(&d));
        d.setAcceptMode(save_ ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        d.setFileMode(save_ ? QFileDialog::AnyFile
                            : (options_ & FOS_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        // Qt asks before overwriting unless told otherwise, the reverse of the COM option, so the
        // missing flag is what turns the question off.
        if (save_ && !(options_ & FOS_OVERWRITEPROMPT))
            d.setOption(QFileDialog::DontConfirmOverwrite);
        if (!title_.empty())
            d.setWindowTitle(ToQ(title_));
        QStringList filters;
        for (const auto& [name, filter] : types_) {
            QString patterns = ToQ(filter);
            // Qt separates patterns by spaces inside brackets: the name "Web" with "*.htm;*.html"
            // becomes "Web (*.htm *.html)".
            patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
            filters << ToQ(name) + QStringLiteral(" (") + patterns + QStringLiteral(")");
        }
        if (!filters.isEmpty()) {
            d.setNameFilters(filters);
            // The COM index counts from 1, so index 1 selects filters[0]. Zero or an index past
            // the list leaves Qt's own choice, the first filter.
            if (typeIndex_ >= 1 && typeIndex_ <= static_cast<UINT>(filters.size()))
                d.selectNameFilter(filters[static_cast<qsizetype>(typeIndex_ - 1)]);
        }
        if (!defaultExtension_.empty())
            d.setDefaultSuffix(ToQ(defaultExtension_));
        if (!fileName_.empty())
            d.selectFile(ToQ(fileName_));
        // The path and the index below are written only after acceptance. A cancelled dialog
        // returns ERROR_CANCELLED, which callers can tell from a failure.
        if (RunModal(d, owner) != QDialog::Accepted || d.selectedFiles().isEmpty())
            return HRESULT_FROM_WIN32(ERROR_CANCELLED);
        result_ = FromQ(d.selectedFiles().first());
        const qsizetype chosen = filters.indexOf(d.selectedNameFilter());
        // Turns the position back into an index counting from 1. With no filters set nothing is
        // found, and the index stays as the program gave it.
        if (chosen >= 0)
            typeIndex_ = static_cast<UINT>(chosen + 1);
        return S_OK;
    }
    HRESULT SetFileTypes(UINT count, const COMDLG_FILTERSPEC* types) override
    {
        // The arguments are checked before the old list is cleared, so a refused call changes
        // nothing. A count of zero with a null array is valid and empties the list; null names or
        // patterns count as empty.
        if (count > 0 && !types)
            return E_POINTER;
        if (count > 1000)
            return E_INVALIDARG;
        types_.clear();
        for (UINT i = 0; i < count; ++i)
            types_.emplace_back(types[i].pszName ? types[i].pszName : u"", types[i].pszSpec ? types[i].pszSpec : u"");
        return S_OK;
    }
    HRESULT SetFileTypeIndex(UINT index) override
    {
        typeIndex_ = index;
        return S_OK;
    }
    HRESULT GetFileTypeIndex(UINT* index) override
    {
        if (!index)
            return E_POINTER;
        *index = typeIndex_;
        return S_OK;
    }
    HRESULT SetOptions(DWORD options) override
    {
        options_ = options;
        return S_OK;
    }
    HRESULT GetOptions(DWORD* options) override
    {
        if (!options)
            return E_POINTER;
        *options = options_;
        return S_OK;
    }
    HRESULT SetFileName(LPCWSTR name) override
    {
        fileName_ = name ? name : u"";
        return S_OK;
    }
    HRESULT GetFileName(LPWSTR* name) override { return CopyTaskText(fileName_, name); }
    HRESULT SetTitle(LPCWSTR title) override
    {
        title_ = title ? title : u"";
        return S_OK;
    }
    HRESULT SetDefaultExtension(LPCWSTR extension) override
    {
        defaultExtension_ = extension ? extension : u"";
        return S_OK;
    }
    HRESULT GetResult(IShellItem** item) override
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        // result_ is empty until a Show has been accepted, so asking too early fails. Each
        // successful call makes a new item whose single reference belongs to the caller.
        if (result_.empty())
            return E_UNEXPECTED;
        *item = new (std::nothrow) ShellItem(result_);
        return *item ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~FileDialog() = default;
    bool save_;
    // Both item dialogs start with the options the system gives them.
    DWORD options_ = FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR | FOS_FORCEFILESYSTEM;
    std::vector<std::pair<std::u16string, std::u16string>> types_;
    UINT typeIndex_ = 1;
    std::u16string fileName_, title_, defaultExtension_, result_;
    std::atomic<ULONG> refs_{1};
};

class FileDialogFactory final : public IClassFactory {
public:
    explicit FileDialogFactory(bool save) : save_(save) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    // Unlike the other classes here, the count never deletes: the two factories are global objects
    // and COM merely borrows them.
    ULONG Release() override { return --refs_; } // static lifetime
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // Aggregation, where an outer object would own the new one, is not offered.
        if (outer)
            return static_cast<HRESULT>(0x80040110u); // CLASS_E_NOAGGREGATION
        auto* d = new (std::nothrow) FileDialog(save_);
        if (!d)
            return E_OUTOFMEMORY;
        // The new dialog starts with one reference and QueryInterface adds a second; the Release
        // below brings it back to one, the caller's. If the interface is unknown, the same Release
        // takes one to zero and frees the dialog.
        const HRESULT hr = d->QueryInterface(riid, ppv);
        d->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    bool save_;
    std::atomic<ULONG> refs_{1};
};

FileDialogFactory g_openFactory(false);
FileDialogFactory g_saveFactory(true);
// Zero means not registered, which lets RegisterFileDialogClasses be called again without
// registering a class twice.
DWORD g_openCookie = 0, g_saveCookie = 0;

} // namespace

namespace Ui::QtDetail {

void RegisterFileDialogClasses()
{
    // Without COM on this thread the classes cannot be registered; the
    // program initialises COM before it starts the window system.
    if (!g_openCookie)
        CoRegisterClassObject(CLSID_FileOpenDialog, &g_openFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &g_openCookie);
    if (!g_saveCookie)
        CoRegisterClassObject(CLSID_FileSaveDialog, &g_saveFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &g_saveCookie);
}

// Clearing the cookies makes a second call harmless and lets a later start register the classes
// again.
void RevokeFileDialogClasses()
{
    if (g_openCookie)
        CoRevokeClassObject(g_openCookie);
    if (g_saveCookie)
        CoRevokeClassObject(g_saveCookie);
    g_openCookie = g_saveCookie = 0;
}

} // namespace Ui::QtDetail

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    using B = QMessageBox::StandardButton;
    struct Set {
        std::vector<std::pair<B, int>> buttons;
        int escape; // 0: Esc does nothing
    };
    Set set;
    // The order of the buttons in each set matters: the MB_DEFBUTTON flags count in it.
    switch (type & MB_TYPEMASK) {
    case MB_OK: set = {{{B::Ok, IDOK}}, IDOK}; break;
    case MB_OKCANCEL: set = {{{B::Ok, IDOK}, {B::Cancel, IDCANCEL}}, IDCANCEL}; break;
    case MB_ABORTRETRYIGNORE: set = {{{B::Abort, IDABORT}, {B::Retry, IDRETRY}, {B::Ignore, IDIGNORE}}, 0}; break;
    case MB_YESNOCANCEL: set = {{{B::Yes, IDYES}, {B::No, IDNO}, {B::Cancel, IDCANCEL}}, IDCANCEL}; break;
    case MB_YESNO: set = {{{B::Yes, IDYES}, {B::No, IDNO}}, 0}; break;
    case MB_RETRYCANCEL: set = {{{B::Retry, IDRETRY}, {B::Cancel, IDCANCEL}}, IDCANCEL}; break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The arguments are checked before any widget is made; each of these failures returns 0, which
    // is no button's id, with the last error set.
    if (owner && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!HaveWidgets())
        return 0;
    QMessageBox box;
    box.setText(ToQ(text));
    // A null caption gets the system's default title, the word for "Error". An empty caption is
    // not null and stays empty.
    box.setWindowTitle(caption ? ToQ(caption) : QStringLiteral("Ошибка"));
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    // Keeps the buttons in the order of the set. Qt may arrange them differently on screen by
    // their roles, so positions there cannot stand in for this list.
    std::vector<std::pair<QAbstractButton*, int>> ids;
    for (auto [b, id] : set.buttons)
        ids.emplace_back(box.addButton(b), id);
    // Shifted down, the flag becomes an index: MB_DEFBUTTON2 is 0x100 and gives 1, the second
    // button. An index past the set, such as 3 for three buttons, leaves the default to Qt.
    const size_t def = ((type & MB_DEFMASK) >> 8);
    if (def < ids.size())
        box.setDefaultButton(static_cast<QPushButton*>(ids[def].first));
    for (auto [b, id] : ids)
        if (id == set.escape)
            box.setEscapeButton(b);
    RunModal(box, owner);
    // The answer is taken from the button object, not from the result of RunModal, whose values
    // are not the ids the program expects.
    QAbstractButton* clicked = box.clickedButton();
    for (auto [b, id] : ids)
        if (b == clicked)
            return id;
    // Closed without a button: as Esc, or the only button.
    return set.escape ? set.escape : set.buttons.size() == 1 ? set.buttons[0].second : IDCANCEL;
}

HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* button, int* radioButton, BOOL* verification)
{
    if (!config || config->cbSize != sizeof(TASKDIALOGCONFIG) || (config->cButtons && !config->pButtons))
        return E_INVALIDARG;
    // The outputs are cleared before the steps that can fail, so that a caller who ignores the
    // error reads no leftover values.
    if (button)
        *button = 0;
    if (radioButton)
        *radioButton = 0;
    if (verification)
        *verification = FALSE;
    if (!HaveWidgets())
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    if (!EnsureTaskDialogClass())
        return HRESULT_FROM_WIN32(static_cast<LONG>(GetLastError()));
    // An ownerless window of no size that is never shown. It gives the callback a real handle to
    // receive and to send TDM_CLICK_BUTTON to, while the user sees the Qt dialog.
    HWND hwnd = CreateWindowExW(0, kTaskDialogClass, config->pszWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
    if (!hwnd)
        return HRESULT_FROM_WIN32(static_cast<LONG>(GetLastError()));

    const bool links = config->dwFlags & TDF_ENABLE_HYPERLINKS;
    auto callback = [&](UINT note, WPARAM w, LPARAM l) -> HRESULT {
        // Without a callback the answer is S_OK, which further down means that any button may
        // close the dialog.
        return config->pfCallback ? config->pfCallback(hwnd, note, w, l, config->lpCallbackData) : S_OK;
    };

    TaskDialogWindow d;
    // Registered before the dialog runs, so the program can already click buttons from its first
    // notification.
    g_taskDialogs[hwnd] = TaskDialogState{&d};
    d.setWindowTitle(config->pszWindowTitle ? ToQ(config->pszWindowTitle) : QCoreApplication::applicationName());
    auto* layout = new QVBoxLayout(&d);
    // The program's own main icon: beside the main instruction and on the
    // window.
    const QPixmap mainIcon =
        (config->dwFlags & TDF_USE_HICON_MAIN) ? IconPixmap(config->hMainIcon) : QPixmap();
    if (!mainIcon.isNull())
        d.setWindowIcon(QIcon(mainIcon));
    QHBoxLayout* head = nullptr;
    if (!mainIcon.isNull()) {
        head = new QHBoxLayout();
        auto* picture = new QLabel(&d);
        picture->setObjectName(QStringLiteral("taskDialogMainIcon"));
        picture->setPixmap(mainIcon);
        picture->setAlignment(Qt::AlignTop);
        head->addWidget(picture, 0, Qt::AlignTop);
        layout->addLayout(head);
    }
    // These fields can carry a resource number in place of a pointer. Such a value must not be
    // read as a string, so the text is left out.
    if (config->pszMainInstruction && !IS_INTRESOURCE(config->pszMainInstruction)) {
        auto* l = TextLabel(ToQ(config->pszMainInstruction), false, &d);
        QFont f = l->font();
        f.setPointSizeF(f.pointSizeF() * 1.3);
        f.setBold(true);
        l->setFont(f);
        // With an icon the heading shares its row and takes the spare width; without one it goes
        // straight into the column.
        if (head)
            head->addWidget(l, 1);
        else
            layout->addWidget(l);
    }
    auto hook = [&](QLabel* l) {
        QObject::connect(l, &QLabel::linkActivated, &d, [&](const QString& href) {
            // The converted target lives until the callback returns; the program must copy it to
            // keep it.
            const std::u16string target = FromQ(href);
            callback(TDN_HYPERLINK_CLICKED, 0, reinterpret_cast<LPARAM>(target.c_str()));
        });
    };
    if (config->pszContent && !IS_INTRESOURCE(config->pszContent)) {
        QLabel* l = TextLabel(ToQ(config->pszContent), links, &d);
        hook(l);
        layout->addWidget(l);
    }
    // S_FALSE from the program keeps the dialog open, and other results let it close. Choose calls
    // this for every button, including a cancel by Esc.
    d.click = [&](int id) { return callback(TDN_BUTTON_CLICKED, static_cast<WPARAM>(id), 0) != S_FALSE; };
    const bool commandLinks = config->dwFlags & (TDF_USE_COMMAND_LINKS | TDF_USE_COMMAND_LINKS_NO_ICON);
    QAbstractButton* first = nullptr;
    QAbstractButton* preferred = nullptr;
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (UINT i = 0; i < config->cButtons; ++i) {
        const TASKDIALOG_BUTTON& b = config->pButtons[i];
        const QString text = b.pszButtonText && !IS_INTRESOURCE(b.pszButtonText) ? ToQ(b.pszButtonText) : QString();
        const int id = b.nButtonID;
        QAbstractButton* w;
        if (commandLinks) {
            // The text after the first line break is the link's note.
            const qsizetype nl = text.indexOf(QLatin1Char('\n'));
            // For "Save\nKeep a copy" the break is at 4: the first four characters are the title,
            // and the note starts at 5. Text without a break is all title.
            auto* link = new QCommandLinkButton(nl < 0 ? text : text.left(nl), &d);
            if (nl >= 0)
                link->setDescription(text.mid(nl + 1));
            // Command links stack in the main column, whereas push buttons collect in row, which
            // is added after them. Common buttons therefore appear below the links.
            layout->addWidget(link);
            w = link;
        } else {
            auto* push = new QPushButton(text, &d);
            row->addWidget(push);
            w = push;
        }
        w->setProperty("taskDialogButtonId", id);
        QObject::connect(w, &QAbstractButton::clicked, &d, [&d, id] { d.Choose(id); });
        // The first button made is the fallback for focus and default when nDefaultButton matches
        // none.
        if (!first)
            first = w;
        if (id == config->nDefaultButton)
            preferred = w;
        // A cancel button of the program's own also turns on Esc and the close box, even without
        // the flag for it.
        if (id == IDCANCEL)
            d.cancellable = true;
    }
    struct Common {
        DWORD flag;
        int id;
        const char16_t* text;
    };
    static const Common commons[] = {{TDCBF_OK_BUTTON, IDOK, u"ОК"},          {TDCBF_YES_BUTTON, IDYES, u"Да"},
                                     {TDCBF_NO_BUTTON, IDNO, u"Нет"},         {TDCBF_RETRY_BUTTON, IDRETRY, u"Повтор"},
                                     {TDCBF_CANCEL_BUTTON, IDCANCEL, u"Отмена"}, {TDCBF_CLOSE_BUTTON, IDCLOSE, u"Закрыть"}};
    // Common buttons follow the program's own, in the order of the table and not of the bits in
    // the flags.
    for (const Common& c : commons) {
        if (!(config->dwCommonButtons & c.flag))
            continue;
        auto* push = new QPushButton(ToQ(c.text), &d);
        const int id = c.id;
        push->setProperty("taskDialogButtonId", id);
        QObject::connect(push, &QAbstractButton::clicked, &d, [&d, id] { d.Choose(id); });
        row->addWidget(push);
        if (!first)
            first = push;
        if (id == config->nDefaultButton)
            preferred = push;
        if (id == IDCANCEL)
            d.cancellable = true;
    }
    if (!first) { // a task dialog always has a button
        auto* push = new QPushButton(QStringLiteral("ОК"), &d);
        push->setProperty("taskDialogButtonId", IDOK);
        QObject::connect(push, &QAbstractButton::clicked, &d, [&d] { d.Choose(IDOK); });
        row->addWidget(push);
        first = push;
    }
    // The flag allows Esc and the close box even if no cancel button is shown; the program then
    // receives IDCANCEL as if one had been pressed.
    if (config->dwFlags & TDF_ALLOW_DIALOG_CANCELLATION)
        d.cancellable = true;
    layout->addLayout(row);
    if (config->pszFooter && !IS_INTRESOURCE(config->pszFooter)) {
        QLabel* l = TextLabel(ToQ(config->pszFooter), links, &d);
        hook(l);
        layout->addWidget(l);
    }
    (preferred ? preferred : first)->setFocus();
    // Enter presses the default button. Qt's command links derive from QPushButton, so the cast
    // finds them as well.
    if (auto* pb = qobject_cast<QPushButton*>(preferred ? preferred : first))
        pb->setDefault(true);
    // Delayed until the dialog's event loop runs, so the program hears of the dialog when it is
    // complete and can act on it at once.
    QTimer::singleShot(0, &d, [&] { callback(TDN_CREATED, 0, 0); });
    // The wrapped texts take the lines the dialog's width gives them: sized by
    // its hint alone, the dialog can come out a line short and cut the last
    // one of the heading.
    d.adjustSize();
    // If the hint gives 120 in height but the wrapped texts need 135 at this width, the dialog
    // becomes 135 high; it is never made lower than its hint.
    if (QLayout* l = d.layout(); l && l->hasHeightForWidth())
        d.resize(d.width(), std::max(d.height(), l->totalHeightForWidth(d.width())));
    // Dragged smaller, the wrapped texts would take more lines than the
    // window has room for and be cut: it stays at least this size.
    d.setMinimumSize(d.size());

    // RunModal adjusts the size to the hint once more; the minimum size set above keeps it from
    // undoing the corrected height.
    const int result = RunModal(d, config->hwndParent);
    (void)result;
    // Nothing chosen means the dialog ended without a button, which is reported as a cancel.
    const int chosen = d.chosen ? d.chosen : IDCANCEL;
    // The last notification goes out while the window still exists, since the callback receives
    // its handle. The entry is erased next, so nothing finds the dialog through the map as the
    // window is destroyed.
    callback(TDN_DESTROYED, 0, 0);
    g_taskDialogs.erase(hwnd);
    DestroyWindow(hwnd);
    if (button)
        *button = chosen;
    return S_OK;
}

BOOL ChooseColorW(CHOOSECOLORW* choose)
{
    if (!choose || choose->lStructSize != sizeof(CHOOSECOLORW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!HaveWidgets())
        return FALSE;
    QColorDialog d;
    d.setOption(QColorDialog::DontUseNativeDialog);
    // Qt keeps the custom colours for the whole process, so the program's own are loaded before
    // each use. The loop stops at 16, the size of the program's array, or earlier if Qt has fewer
    // places.
    if (choose->lpCustColors)
        for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i)
            QColorDialog::setCustomColor(i, ToColor(choose->lpCustColors[i]));
    d.setCurrentColor((choose->Flags & CC_RGBINIT) ? ToColor(choose->rgbResult) : QColor(Qt::black));
    // On cancel the structure is left as it was, custom colours included.
    if (RunModal(d, choose->hwndOwner) != QDialog::Accepted)
        return FALSE;
    choose->rgbResult = FromColor(d.selectedColor().isValid() ? d.selectedColor() : d.currentColor());
    // Custom colours the user defined go back to the program's array, which is how they last from
    // one call to the next.
    if (choose->lpCustColors)
        for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i)
            choose->lpCustColors[i] = FromColor(QColorDialog::customColor(i));
    return TRUE;
}

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR, int)
{
    // The result is a number dressed as a handle: above 32 means success, anything up to 32 is an
    // error code.
    auto code = [](intptr_t c) { return reinterpret_cast<HINSTANCE>(c); };
    constexpr intptr_t SE_ERR_NOASSOC = 31;
    if (!file || !*file)
        return code(ERROR_FILE_NOT_FOUND);
    // A null operation means the default, which is to open. Other verbs, such as printing, have no
    // counterpart here and are refused.
    if (operation && QString::fromUtf16(operation).compare(QStringLiteral("open"), Qt::CaseInsensitive) != 0)
        return code(SE_ERR_NOASSOC);
    if (parameters && *parameters)
        return code(SE_ERR_NOASSOC); // xdg-open opens documents and links, it runs no program with arguments
    const std::string target = QString::fromUtf16(file).toStdString();
    // A target that looks like an option would be read as one.
    if (target.empty() || target[0] == '-' || target.find('\0') != std::string::npos)
        return code(ERROR_FILE_NOT_FOUND);
    char program[] = "xdg-open";
    // argv wants writable strings ending in a zero, so the target is copied into a buffer. It is
    // passed as a single argument with no shell between, so spaces and quotes in it need no
    // quoting.
    std::vector<char> arg(target.begin(), target.end());
    arg.push_back('\0');
    char* argv[] = {program, arg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns the error number itself instead of setting errno.
    // ENOENT here speaks of the missing xdg-open, not of the document.
    const int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (rc == ENOENT) {
        // As the shell tells why a document would not open: the user clicked
        // and must see why nothing happens.
        const QString text = QStringLiteral("Не удалось открыть «%1»: не найдена программа xdg-open, которая открывает "
                                            "ссылки и документы (пакет xdg-utils).")
                                 .arg(QString::fromUtf16(file));
        const std::u16string wide = text.toStdU16String();
        MessageBoxW(hwnd, reinterpret_cast<LPCWSTR>(wide.c_str()), u"Ссылка не открыта", MB_OK | MB_ICONERROR);
        return code(ERROR_FILE_NOT_FOUND);
    }
    if (rc != 0)
        return code(SE_ERR_NOASSOC);
    // The child is reaped when it ends; its outcome is its own.
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    // Any value above 32 would do. It tells that xdg-open was started, not that the document
    // opened.
    return code(42);
}

// Checks the structure's size and nothing else: the set of classes asked for is not looked at, so
// any set gets TRUE.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init)
{
    if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
