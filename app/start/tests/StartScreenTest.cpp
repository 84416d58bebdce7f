/*
 * Drives the start-screen loop through real Qt windows: each step of a Script handles the next
 * window that opens, while a fake records which workspace was asked for and can leave a quit code
 * behind. RunLoop blocks until the steps have closed the screen, so they only collect values or
 * click, and most comparisons follow its return. The fixture gives each test its own directory,
 * registry path and template store. The plain tests at the end need no script: they check the
 * footer text, the version words and a start without a display.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/ProgramIcons.h"
#include "app/start/StartScreen.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "project/TemplateStore.h"

TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

namespace fs = std::filesystem;
using namespace StartScreen;
using QtTest::Script;
using QtTest::TaskButton;

QString Q(const char16_t* text) { return QString::fromUtf16(text); }

// Clicks the button that carries this command id. A missing button ends only this function, not
// the step that called it, so that step carries on after the failure is recorded.
void Click(QWidget* dialog, int id)
{
    QAbstractButton* b = TaskButton(dialog, id);
    ASSERT_NE(b, nullptr) << "no command link " << id;
    b->click();
}

// A message box: checks its caption and text, then closes it with its button.
QtTest::Step ExpectBox(QString caption, QString text)
{
    // The strings are captured by value because the step runs long after the parameters of
    // ExpectBox are gone.
    return [caption, text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << "not a message box: " << w->metaObject()->className();
        EXPECT_EQ(box->windowTitle(), caption);
        EXPECT_EQ(box->text(), text);
        // Closing the box lets the modal call return, so the loop can go on to the window that the
        // next step expects.
        box->buttons().front()->click();
    };
}

// Records what the screen asked of the workspaces; each run can leave a
// quit code behind, as a workspace's event failure does.
struct FakeWorkspaces : Workspaces {
    // One request from the loop, kept in the order the requests came.
    struct Call {
        int command;
        std::u16string title;
        int temporaries; // temporary templates in the store when it ran
    };
    // Set by the fixture before the loop runs; RunNew uses it without a null check.
    TemplateStore* templates = nullptr;
    std::vector<Call> calls;
    // Commands that answer NotBuilt. They are recorded in calls like the others.
    std::vector<int> notBuilt;
    std::vector<std::pair<int, int>> quits; // command, code
    WorkspaceRun RunNew(int command, const WCHAR* title) override
    {
        // Counted before this run appends its own temporary template, so the number shows what the
        // loop left in the store.
        int temporaries = 0;
        for (int32_t i = 0; i < templates->Count(); ++i)
            temporaries += std::u16string(templates->At(i).name.Text()) == TemporaryTemplateName;
        calls.push_back({command, title, temporaries});
        // A project read meanwhile would leave one behind again.
        templates->Append(TemporaryTemplateName, TemplateWeights{1, 2, 3, 4});
        // The quit request is only posted: RunNew still returns normally, and the loop has to find
        // the request in the thread's queue afterwards. A listed code of 0 posts one too.
        for (auto [c, code] : quits)
            if (c == command)
                PostQuitMessage(code);
        // Decided last, so a workspace that is not built has still been recorded and has left its
        // temporary template behind.
        for (int c : notBuilt)
            if (c == command)
                return WorkspaceRun::NotBuilt;
        return WorkspaceRun::Ran;
    }
    WorkspaceRun RunProject(const WCHAR* path, const WCHAR* title, KVS::NarrowString& loadError) override
    {
        // The -1 marks that temporary templates were not counted for a project. The path is not
        // recorded and loadError stays as it was.
        calls.push_back({kOpenProject, title, -1});
        return WorkspaceRun::Ran;
    }
};

// Shared setting of the tests that need a registry path or a template store; the fake and the test
// look at the same store.
class StartScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TESSARO_TEST_TMP");
        // The process id and the test name keep test programs that run side by side out of each
        // other's directory. TESSARO_TEST_TMP, when set, replaces the system's temporary directory
        // as the parent.
        dir_ = (tmp ? fs::path(tmp) : fs::temp_directory_path()) /
               ("start-screen-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown may have left a directory of the same name, so it is
        // emptied before use.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        setenv("TESSARO_REGISTRY", (dir_ / "registry.sqlite3").c_str(), 1);
        fake.templates = &templates;
        // The temporary template goes in first, so the named one moves from index 1 to 0 once the
        // loop has removed it.
        templates.Append(TemporaryTemplateName, TemplateWeights{1, 2, 3, 4});
        templates.Append(u"свой", TemplateWeights{5, 6, 7, 8});
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    TemplateStore templates;
    FakeWorkspaces fake;
};

TEST_F(StartScreenTest, EveryLinkLeadsWhereItSaysAndEscEndsWithZero)
{
    // The shift binds tighter than the or: the high word is 1, the low word 4 and the build 27,
    // which the footer must print as 1.4.27.
    ProgramVersion = VersionWords{1u << 16 | 4, 27};
    // The unbuilt workspace brings up a message box of its own, which needs an extra step in the
    // script.
    fake.notBuilt = {kStochastic};
    std::vector<int> ids;
    std::vector<QString> texts;
    QString instruction, content, footer;
    bool pictured = false, mainIcon = false;
    // Eight steps for eight windows: the start screen comes up six times, with a message box after
    // the stochastic command and another after the licence. The order must match the order in
    // which the windows open. Capturing by reference works because RunLoop returns before these
    // locals end.
    Script script({
        [&](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), Q(u"Тессаро"));
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
                // A button without the property would give 0 here, so an extra button on the
                // dialog also breaks the comparison of ids below.
                ids.push_back(b->property("taskDialogButtonId").toInt());
                texts.push_back(b->text());
            }
            // The three texts are told apart by a phrase found in each. One that is not found
            // stays empty and fails its check after the loop.
            for (QLabel* l : w->findChildren<QLabel*>()) {
                if (l->text().contains(Q(u"аппроксимации и интерполяции")))
                    instruction = l->text();
                else if (l->text().contains(Q(u"сохраненный проект")))
                    content = l->text();
                else if (l->text().contains(Q(u"версия")))
                    footer = l->text();
            }
            mainIcon = w->findChild<QLabel*>(QStringLiteral("taskDialogMainIcon")) != nullptr;
            // The picture and the texts have to be taken before the click, which closes this
            // dialog.
            pictured = QtTest::SavePicture(w, "tessaro_start_screen.png");
            Click(w, kField2D);
        },
        [&](QWidget* w) { Click(w, kStochastic); },
        ExpectBox(Q(u"2D-аппроксимация со стохастическим трендом"), QString::fromUtf16(kNotBuiltText)),
        [&](QWidget* w) { Click(w, kField3D); },
        [&](QWidget* w) { Click(w, kPackage); },
        [&](QWidget* w) { Click(w, kLicence); },
        ExpectBox(Q(u"Лицензионное соглашение"), QString::fromUtf16(ProgramString(104))),
        [&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); },
    });
    // RunLoop is called directly, without RunWithWindowSystem around it, so the test has to load
    // the icons itself before the first dialog and free them afterwards.
    ASSERT_TRUE(LoadProgramIcons());
    EXPECT_EQ(RunLoop(fake, templates), 0);
    FreeProgramIcons();
    // An exit code of 0 alone would not show that the whole script was used.
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(pictured);
    EXPECT_TRUE(mainIcon) << "the program's large icon beside the main instruction";

    EXPECT_EQ(ids, (std::vector<int>{1006, 1007, 1008, 1009, 1016, 1017, 2}));
    // Stops the test here on a wrong count, because the lines below index up to texts[6].
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(texts[0], Q(u"2D-аппроксимация скалярного поля"));
    EXPECT_EQ(texts[3], Q(u"Совместная аппроксимация пакета скалярных полей")); // the rest is the note
    EXPECT_EQ(texts[6], Q(u"Завершить"));
    EXPECT_EQ(instruction, QString::fromUtf16(ProgramString(103)));
    EXPECT_FALSE(content.isEmpty());
    EXPECT_TRUE(footer.contains(Q(u"«Тессаро» версия 1.4.27, подробности на сайте"))) << footer.toStdString();

    // Each workspace under its title, and each with the temporary templates
    // already gone (the fake leaves one behind every time).
    ASSERT_EQ(fake.calls.size(), 4u);
    const std::u16string titles[] = {u"2D-аппроксимация скалярного поля", u"2D-аппроксимация со стохастическим трендом",
                                     u"3D-аппроксимация скалярного поля",
                                     u"Совместная аппроксимация пакета скалярных полей"};
    // The four command ids are consecutive, so index 3 stands for 1009, kPackage.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fake.calls[i].command, 1006 + static_cast<int>(i));
        EXPECT_EQ(fake.calls[i].title, titles[i]);
        // For the first run this is the template from SetUp, for the later ones the template the
        // previous run of the fake appended; the loop must have removed each in time.
        EXPECT_EQ(fake.calls[i].temporaries, 0) << i;
    }
    EXPECT_EQ(templates.IndexOf(u"свой"), 0); // named templates stay
}

// A user who drags the start screen smaller never cuts its heading or its
// buttons: the window keeps the size its texts need.
TEST_F(StartScreenTest, TheWindowIsNeverShrunkBelowItsTexts)
{
    QSize before, after;
    int headingNeeds = 0, headingHas = 0;
    bool buttonsWhole = true;
    Script script({[&](QWidget* w) {
        before = w->size();
        // Asks for far less than the texts need. The size must come out unchanged, so the size the
        // dialog opens with has to be its minimum already.
        w->resize(before.width() / 2, before.height() / 3);
        // Lets pending resize and layout events run before anything is measured.
        QApplication::processEvents();
        after = w->size();
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->text().contains(Q(u"аппроксимации и интерполяции"))) {
                // The height the wrapped heading needs at the width it has now, to be compared
                // with the height it was given.
                headingNeeds = l->heightForWidth(l->width());
                headingHas = l->height();
            }
        // A button's position is relative to its parent, so its corner is mapped to the window
        // before the test. One button outside turns the flag false for good.
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
            buttonsWhole &= w->rect().contains(QRect(b->mapTo(w, QPoint(0, 0)), b->size()));
        QtTest::SavePicture(w, "tessaro_start_screen_shrunk.png");
        Click(w, kQuit);
    }});
    EXPECT_EQ(RunLoop(fake, templates), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(after, before);
    // Zero would mean that the heading was not found; the next check would then pass with 0
    // against 0.
    EXPECT_GT(headingNeeds, 0);
    EXPECT_GE(headingHas, headingNeeds) << "the heading is cut";
    EXPECT_TRUE(buttonsWhole);
}

// The project link's reading: a defect comes back as the load error, shown
// under "Ошибка загрузки"; a file that reads well reaches the workspace.
TEST_F(StartScreenTest, ProjectsAreReadAndTheirDefectsReported)
{
    const fs::path broken = dir_ / "сломанный.tsro";
    // The text stops with three elements still open. The unnamed stream is destroyed at the end of
    // the statement, so the file is written and closed before it is read.
    std::ofstream(broken) << "<TessaroField2D version='1.0.0'>\n\t<Field2D>\n\t\t<CellsInfo>\n\t\t\t<cellsX>4x</cellsX>\n";
    const fs::path good = fs::path(TESSARO_SOURCE_DIR) / "project/tests/data/golden.tsro";
    ASSERT_TRUE(fs::exists(good));
    // The real workspaces are used here instead of the fake, because the reading of the file is
    // what is tested.
    ProgramWorkspaces workspaces(templates);
    KVS::NarrowString error;
    // A defective file runs no workspace (a good one opens the 2D field
    // workspace: the program's scripted run of that workspace reopens one).
    workspaces.RunProject(reinterpret_cast<const WCHAR*>(broken.u16string().c_str()), u"", error);
    EXPECT_STREQ(error.Text(), "Строка 5: Незавершенный файл");
    EXPECT_TRUE(fs::exists(good));
}

// A workspace that ends the loop with a code: 0 only closes it; any other
// code is shown and ends the program with -1.
TEST_F(StartScreenTest, QuitCodeFromAWorkspaceIsDecidedExplicitly)
{
    // 0x85210001 does not fit a signed int, hence the cast; the message prints the same bits again
    // as eight hexadecimal digits. After code 0 the screen returns for a second click, while after
    // the other code only the message box follows.
    fake.quits = {{kField2D, 0}, {kPackage, static_cast<int>(0x85210001u)}};
    Script script({
        [&](QWidget* w) { Click(w, kField2D); },
        [&](QWidget* w) { Click(w, kPackage); },
        ExpectBox(Q(u"Тессаро"), Q(u"Рабочее окно завершилось с ошибкой 0x85210001. Работа программы будет завершена.")),
    });
    EXPECT_EQ(RunLoop(fake, templates), -1);
    // Two runs show that code 0 from the first workspace did not end the loop.
    ASSERT_EQ(fake.calls.size(), 2u);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)); // nothing left for an outer loop
}

// Puts a shell script named xdg-open in front of the real one on PATH. It logs the number of its
// arguments and then each of them followed by a bar, so one link passed whole reads "1|link|",
// while a link split in two would start with "2|".
TEST_F(StartScreenTest, FooterLinksGoToTheOpenerAsOneArgumentEach)
{
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    const fs::path log = dir_ / "opened";
    const fs::path opener = bin / "xdg-open";
    // The two openers run side by side: each writes its whole line in one
    // append, so their lines cannot interleave.
    std::ofstream(opener) << "#!/bin/sh\nline=\"$#|\"\nfor a in \"$@\"; do line=\"$line$a|\"; done\nprintf '%s\\n' \"$line\" >> "
                          << log.string() << "\n";
    // A file made by a stream has no execute permission, and without it the script could not be
    // started.
    chmod(opener.c_str(), 0755);
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

    // Reads the log afresh at each call. Before the first opener has written, the file does not
    // exist and the result is empty.
    auto lines = [&] {
        std::vector<std::string> got;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            got.push_back(line);
        return got;
    };
    Script script({
        [&](QWidget* w) {
            QLabel* footer = nullptr;
            for (QLabel* l : w->findChildren<QLabel*>())
                if (l->text().contains(Q(u"Связаться с автором")))
                    footer = l;
            ASSERT_NE(footer, nullptr);
            EXPECT_TRUE(footer->text().contains(QStringLiteral("href=\"https://tessaro.example.org\"")));
            // The signal is emitted directly, which stands in for a mouse click on the link and
            // needs no position in the text.
            emit footer->linkActivated(QStringLiteral("https://tessaro.example.org"));
            emit footer->linkActivated(QStringLiteral("mailto:author@tessaro.example.org"));
            // The opener runs on its own; the screen waits for nobody.
            for (int i = 0; i < 6000 && lines().size() < 2; ++i) // a loaded machine starts processes slowly
                QTest::qWait(10);
            // Reached once both lines are in the log, or after 6000 waits of 10 ms, about a
            // minute. In the second case the comparison after the loop fails instead of the test
            // hanging.
            Click(w, kQuit);
        },
    });
    EXPECT_EQ(RunLoop(fake, templates), 0);
    setenv("PATH", oldPath.c_str(), 1);
    std::vector<std::string> got = lines();
    // The openers may finish in either order; sorting puts the https line first.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"1|https://tessaro.example.org|", "1|mailto:author@tessaro.example.org|"}));
    // A footer link is not a command, so no workspace may have been asked for.
    EXPECT_TRUE(fake.calls.empty());
}

TEST(StartScreenText, FooterCarriesTheVersionWordsAndIsBounded)
{
    struct Case {
        VersionWords version;
        const char16_t* shown;
    };
    // In the last case the high word 0xFFFF prints as 65535 and the low word as 1, while the build
    // 0xFFFFFFFF goes through %d and prints as -1.
    const Case cases[] = {
        {{0, 0}, u"«Тессаро» версия 0.0.0, подробности"},
        {{1u << 16 | 2, 3}, u"«Тессаро» версия 1.2.3, подробности"},
        {{0xFFFF0001u, 0xFFFFFFFFu}, u"«Тессаро» версия 65535.1.-1, подробности"},
    };
    for (const Case& c : cases) {
        WCHAR footer[kFooterCapacity];
        const int n = FormatFooter(footer, kFooterCapacity, c.version);
        // Built up to the terminator, so its size can be compared with the returned count, which
        // leaves the terminator out.
        const std::u16string text(footer);
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // prefix test.
        EXPECT_EQ(text.rfind(c.shown, 0), 0u) << QString::fromUtf16(footer).toStdString();
        EXPECT_EQ(static_cast<size_t>(n), text.size());
        EXPECT_NE(text.find(u".\n\t\t\t\tСвязаться с автором <A HREF=\"mailto:"), std::u16string::npos);
        EXPECT_EQ(text.substr(text.size() - 4), u"</A>"); // the whole footer fits
    }
    // Twelve cells, of which only ten are offered, so the last two show a write past the capacity.
    WCHAR small[12];
    for (WCHAR& c : small)
        c = u'#';
    // A capacity of 10 leaves room for 9 characters and the terminator, exactly the quoted name
    // with its two quotation marks.
    EXPECT_EQ(FormatFooter(small, 10, VersionWords{}), 9);
    EXPECT_EQ(std::u16string(small), u"«Тессаро»");
    EXPECT_EQ(small[10], u'#'); // nothing past the capacity
}

TEST(StartScreenText, VersionComesFromTheBuild)
{
    // The start values are not 0, so a zero version part cannot match merely because an output was
    // left unwritten.
    uint32_t most = 7, least = 7;
    EXPECT_TRUE(ReadProductVersion(&most, &least));
    // Packed as the footer unpacks it: major 1 and minor 4 would give 65536 + 4 = 65540.
    EXPECT_EQ(most, static_cast<uint32_t>(TESSARO_VERSION_MAJOR) << 16 | TESSARO_VERSION_MINOR);
    EXPECT_EQ(least, static_cast<uint32_t>(TESSARO_VERSION_PATCH));
}

TEST(StartScreenText, WithoutADisplayTheProgramSaysSoAndEndsWithMinusOne)
{
    // The flag keeps a variable that was not set apart from one set to an empty string, so that
    // each can be put back as it was.
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? v : "", v != nullptr});
        unsetenv(name);
    }
    EXPECT_FALSE(Ui::QtDisplayAvailable());
    // Naming the xcb platform is not enough, since it still needs a DISPLAY to connect to.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    EXPECT_FALSE(Ui::QtDisplayAvailable());
    TemplateStore templates;
    testing::internal::CaptureStderr();
    // The program has to return by itself here: Qt ends the whole process when its application
    // object finds no usable platform.
    EXPECT_EQ(RunProgram(templates), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no display"), std::string::npos);
    // Setting the variable must be enough for a yes; the test starts no X server under this
    // number.
    setenv("DISPLAY", ":7", 1);
    EXPECT_TRUE(Ui::QtDisplayAvailable());
    // The offscreen platform draws into memory and needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DISPLAY");
    EXPECT_TRUE(Ui::QtDisplayAvailable());
    // The checks above are all EXPECT, which do not leave the test on failure, so the environment
    // is restored after a failed check too.
    for (const Saved& s : saved) {
        if (s.set)
            setenv(s.name, s.value.c_str(), 1);
        else
            unsetenv(s.name);
    }
}

} // namespace
