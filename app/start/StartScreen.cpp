/*
 * Shows a task dialog of command links over and over and runs the workspace or project behind the
 * link picked, until the user quits or something fails. RunProgram hands this loop as a body to
 * RunWithWindowSystem, which first brings up OLE, Qt, the window system, the templates, the
 * version and the icons. ProgramVersion is filled there, so it is set before the loop formats its
 * footer or passes it to the 2D workspace. A workspace reports failure by a quit message left in
 * the thread's queue, which the loop takes out after the run.
 */
#include "app/start/StartScreen.h"

#include <cstdio>

#include "ui/ProgramIcons.h"
#include "base/Exceptions.h"
#include "platform/com/Com.h"
#include "platform/ui/CommCtrl.h"
#include "platform/ui/qt/QtUi.h"
#include "platform/win/Crt.h"
#include "platform/win/Version.h"
#include "project/ProjectFile.h"
#include "project/TemplateStore.h"
#include "ui/Pickers.h"
#include "ui/WindowSystem.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/field2d/Field2DRun.h"
#include "workspaces/stochastic/StochRun.h"
#include "workspaces/package/PackageRun.h"
#include "workspaces/volume/Field3dRun.h"

namespace StartScreen {

VersionWords ProgramVersion;

const WCHAR kNotBuiltText[] =
    u"Эта часть программы еще не готова: она появится в одной из следующих версий «Тессаро».";
// Narrow, unlike the texts around it, because CFormatW takes a char format and writes WCHAR.
const char kWorkspaceFailedFormat[] =
    "Рабочее окно завершилось с ошибкой 0x%08X. Работа программы будет завершена.";

namespace {

const WCHAR kTitle[] = u"Тессаро";

const WCHAR kString102[] = u"Выберите задачу, чтобы начать новую работу, или загрузите сохраненный проект.";
const WCHAR kString103[] = u"«Тессаро» позволяет решать задачи аппроксимации и интерполяции двумерных и трехмерных "
                           u"скалярных полей с учетом разнородных исходных данных и ограничений.";
const WCHAR kString104[] =
    u"Программа «Тессаро» предоставляется на условиях «как есть», без каких-либо гарантий. Вы можете "
    u"использовать ее для решения своих задач и распространять ее копии без изменений. Авторы не отвечают "
    u"за ущерб, возникший в результате использования программы или невозможности ее использования.";

// The footer's two links; the task dialog shows the text between the tags.
const char kFooterFormat[] =
    "«Тессаро» версия %d.%d.%d, подробности на сайте "
    "<A HREF=\"https://tessaro.example.org\">tessaro.example.org</A>.\n\t\t\t\t"
    "Связаться с автором <A HREF=\"mailto:author@tessaro.example.org\">author@tessaro.example.org</A>";

struct Command {
    int id;
    const WCHAR* text;  // after a line break: the link's note
    const WCHAR* title; // of the workspace it opens; null for none
};
// The links appear in this order. The project link carries the 2D title because RunProject opens
// the file in the 2D workspace.
const Command kCommands[] = {
    {kField2D, u"2D-аппроксимация скалярного поля", u"2D-аппроксимация скалярного поля"},
    {kStochastic, u"2D-аппроксимация со стохастическим трендом", u"2D-аппроксимация со стохастическим трендом"},
    {kField3D, u"3D-аппроксимация скалярного поля", u"3D-аппроксимация скалярного поля"},
    {kPackage,
     u"Совместная аппроксимация пакета скалярных полей\nМоделирует упорядоченный набор согласованных "
     u"непересекающихся двумерных скалярных полей.",
     u"Совместная аппроксимация пакета скалярных полей"},
    {kOpenProject, u"Загрузить сохраненный проект", u"2D-аппроксимация скалярного поля"},
    {kLicence, u"Лицензионное соглашение", nullptr},
    {kQuit, u"Завершить", nullptr},
};
constexpr int kCommandCount = static_cast<int>(sizeof kCommands / sizeof kCommands[0]);

// Null both for an unknown id and for a link that opens no workspace.
const WCHAR* TitleOf(int id)
{
    for (const Command& c : kCommands)
        if (c.id == id)
            return c.title;
    return nullptr;
}

// A quit request that a workspace left in the thread's queue; false when
// there is none.
bool TakeQuit(int* code)
{
    MSG m;
    // The filter admits WM_QUIT alone, so other messages stay queued; PM_REMOVE keeps an old quit
    // from ending the next dialog's message loop.
    if (!PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        return false;
    *code = static_cast<int>(m.wParam);
    return true;
}

// After a workspace: a quit code of 0 closed the workspace only; any other
// code is a failure that the user is told of before the program ends.
bool WorkspaceFailed()
{
    int code = 0;
    if (!TakeWorkspaceFailure(&code))
        return false;
    WCHAR text[256];
    // The cast suits %08X: code 5 reads 0x00000005, and -1 reads 0xFFFFFFFF.
    Win::CFormatW(text, sizeof text / sizeof text[0], kWorkspaceFailedFormat, static_cast<unsigned>(code));
    MessageBoxW(nullptr, text, kTitle, MB_ICONERROR);
    return true;
}

void SayNotBuilt(const WCHAR* title)
{
    MessageBoxW(nullptr, kNotBuiltText, title, MB_ICONINFORMATION);
}

// The load error of a project, UTF-8 in the document, shown in UTF-16.
void ShowLoadError(const KVS::NarrowString& error)
{
    const KVS::WideString text = KVS::Utf8::ToWide(error.Text());
    MessageBoxW(nullptr, text.Text(), u"Ошибка загрузки", MB_ICONERROR);
}

} // namespace

bool ReadProductVersion(uint32_t* most, uint32_t* least)
{
    *most = 0;
    *least = 0;
    // Version 2.3 build 7 gives most = 0x00020003 and least = 7, the packing that FormatFooter
    // undoes.
    const Win::ProductVersion v = Win::GetProductVersion();
    *most = static_cast<uint32_t>(v.major) << 16 | v.minor;
    *least = v.build;
    return true;
}

const WCHAR* ProgramString(int id)
{
    switch (id) {
    case 102: return kString102;
    case 103: return kString103;
    case 104: return kString104;
    default: return nullptr;
    }
}

// Answers the number of characters left in the buffer, without the terminator.
int FormatFooter(WCHAR* buffer, size_t capacity, VersionWords version)
{
    if (!buffer || capacity == 0)
        return 0;
    const int n = Win::CFormatW(buffer, capacity, kFooterFormat, static_cast<int>(version.most >> 16),
                                static_cast<int>(version.most & 0xFFFF), static_cast<int>(version.least));
    // A failed format leaves an empty string, so the caller can show the buffer without checking
    // the result.
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    // A count that reaches the capacity means the text was cut: with capacity 100, a count of 130
    // is answered as 99.
    return static_cast<size_t>(n) < capacity ? n : static_cast<int>(capacity - 1);
}

// For a clicked link, lParam is its HREF, so the shell opens either the web page or the mail
// address. S_OK for the other notifications keeps the dialog's usual behaviour, such as closing on
// a button.
HRESULT StartScreenCallback(HWND, UINT notification, WPARAM, LPARAM lParam, LONG_PTR)
{
    if (notification == TDN_HYPERLINK_CLICKED && lParam)
        ShellExecuteW(nullptr, u"open", reinterpret_cast<LPCWSTR>(lParam), nullptr, nullptr, SW_SHOWMAXIMIZED);
    return S_OK;
}

WorkspaceRun ProgramWorkspaces::RunNew(int command, const WCHAR* title)
{
    if (command == kField2D) {
        Field2D::RunWorkspace(templates_, ProgramVersion.most, ProgramVersion.least, title);
        return WorkspaceRun::Ran;
    }
    if (command == kStochastic) {
        Stochastic::RunWorkspace(templates_, title);
        return WorkspaceRun::Ran;
    }
    if (command == kPackage) {
        Package::RunWorkspace(templates_, title);
        return WorkspaceRun::Ran;
    }
    // Turns away ids outside the four workspaces, which leaves kField3D for the lines below.
    if (command != kField3D)
        return WorkspaceRun::NotBuilt;
    Field3d::RunWorkspace(templates_, title);
    return WorkspaceRun::Ran;
}

WorkspaceRun ProgramWorkspaces::RunProject(const WCHAR* path, const WCHAR* title, KVS::NarrowString& loadError)
{
    // The answer is Ran even when the file does not load; the caller learns of that from
    // loadError.
    Field2D::RunProject(templates_, ProgramVersion.most, ProgramVersion.least, path, title, loadError);
    return WorkspaceRun::Ran;
}

// Answers 0 when the user quits, -1 when the dialog cannot be shown or a workspace failed.
int RunLoop(Workspaces& workspaces, TemplateStore& templates)
{
    TASKDIALOG_BUTTON buttons[kCommandCount];
    for (int i = 0; i < kCommandCount; ++i)
        buttons[i] = TASKDIALOG_BUTTON{kCommands[i].id, kCommands[i].text};
    WCHAR footer[kFooterCapacity];
    FormatFooter(footer, kFooterCapacity, ProgramVersion);

    // Filled once and reused on each pass; it points into buttons and footer, which therefore have
    // to live as long as the loop.
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = 0x801B; // links, own main icon, cancellable, command links, minimisable
    config.pszWindowTitle = kTitle;
    config.pszMainInstruction = ProgramString(103);
    config.pszContent = ProgramString(102);
    config.cButtons = kCommandCount;
    config.pButtons = buttons;
    config.pszFooter = footer;
    config.pfCallback = &StartScreenCallback;
    config.hMainIcon = AppIconLarge;

    for (;;) {
        int chosen = 0;
        if (TaskDialogIndirect(&config, &chosen, nullptr, nullptr) < 0)
            return -1;
        switch (chosen) {
        case kQuit:
            return 0;
        case kField2D:
        case kStochastic:
        case kField3D:
        case kPackage:
            templates.RemoveTemporary();
            if (workspaces.RunNew(chosen, TitleOf(chosen)) == WorkspaceRun::NotBuilt)
                SayNotBuilt(TitleOf(chosen));
            else if (WorkspaceFailed())
                return -1;
            break;
        // The braces are needed: without them the later case labels would jump past the
        // initialisation of path and error.
        case kOpenProject: {
            templates.RemoveTemporary();
            KVS::WideString path;
            // Cancelling the file dialog leads back to the start screen.
            if (!KVW::ShowOpenFileDialog(nullptr, u"*.tsro проект тессаро", u"*.tsro", path))
                break;
            KVS::NarrowString error;
            const WorkspaceRun run = workspaces.RunProject(path.Text(), TitleOf(kOpenProject), error);
            // Tested before the run's result, since a project that failed to load may still be
            // answered as Ran.
            if (error.Length() != 0)
                ShowLoadError(error);
            else if (run == WorkspaceRun::NotBuilt)
                SayNotBuilt(TitleOf(kOpenProject));
            else if (WorkspaceFailed())
                return -1;
            break;
        }
        case kLicence:
            MessageBoxW(nullptr, ProgramString(104), u"Лицензионное соглашение", MB_ICONINFORMATION);
            break;
        default:
            break;
        }
    }
}

// Each local struct releases one resource in its destructor, so every way out undoes just what was
// started, in reverse: icons, window system, Qt, OLE.
int RunWithWindowSystem(TemplateStore& templates, const WindowSystemBody& body)
{
    // Only negative results are failures: S_FALSE, for OLE already initialised on this thread,
    // also needs its OleUninitialize.
    if (OleInitialize(nullptr) < 0)
        return -1;
    struct Ole {
        ~Ole() { OleUninitialize(); }
    } ole;
    if (!Ui::QtDisplayAvailable() || !Ui::StartQtUi()) {
        std::fputs("tessaro: no display to show the start screen on (set DISPLAY or WAYLAND_DISPLAY)\n", stderr);
        return -1;
    }
    struct Qt {
        ~Qt() { Ui::StopQtUi(); }
    } qt;
    // The guards declared inside the try are destroyed before the handler runs, while Qt and OLE
    // are still up.
    try {
        KVW::InitWindowSystem();
        struct WindowSystem {
            ~WindowSystem() { KVW::ShutdownWindowSystem(); }
        } windowSystem;
        const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0x403F};
        if (!InitCommonControlsEx(&controls))
            throw KVS::EFatal();
        templates.Load();
        ReadProductVersion(&ProgramVersion.most, &ProgramVersion.least);
        // Declared ahead of the load, so icons are freed even if LoadProgramIcons fails partway.
        struct Icons {
            ~Icons() { FreeProgramIcons(); }
        } icons;
        if (!LoadProgramIcons())
            throw KVS::EFatal();
        return body(templates);
    } catch (...) {
        return -1;
    }
}

// The workspaces object is made inside the body, so it is gone before the window system shuts
// down.
int RunProgram(TemplateStore& templates)
{
    return RunWithWindowSystem(templates, [](TemplateStore& store) {
        ProgramWorkspaces workspaces(store);
        return RunLoop(workspaces, store);
    });
}

bool TakeWorkspaceFailure(int* code)
{
    *code = 0;
    // The message is removed whatever its code: a quit of 0 is used up and answers false, a quit
    // of 5 answers true, and an empty queue leaves the code at 0.
    return TakeQuit(code) && *code != 0;
}

} // namespace StartScreen
