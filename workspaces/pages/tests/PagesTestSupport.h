// Pages under test stand in a host dialog on the Qt backend; a script acts
// on their real widgets the way a user would (typing, clicks, selection),
// leaves a picture of the window in the build folder and closes it.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSlider>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtTestSupport.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/ListView.h"

namespace PagesTest {

template <class W>
W* Peer(KVW::Window& window)
{
    W* w = qobject_cast<W*>(Ui::PeerWidget(window.GetHandle()));
    EXPECT_NE(w, nullptr) << "no widget of the expected kind";
    return w;
}

// Replaces the text of an edit by typing, as a user who selected it all.
inline void Type(KVW::EditBox& edit, const QString& text)
{
    QLineEdit* line = Peer<QLineEdit>(edit);
    if (!line)
        return;
    line->setFocus();
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(line, Qt::Key_Delete);
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(line, c.toLatin1());
            continue;
        }
        // Letters beyond ASCII have no key code of their own: the key event carries the text.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(line, &press);
        QApplication::sendEvent(line, &release);
    }
}

inline QString Shown(KVW::Window& edit)
{
    QLineEdit* line = Peer<QLineEdit>(edit);
    return line ? line->text() : QString();
}

inline void Click(KVW::Window& button)
{
    if (QAbstractButton* b = Peer<QAbstractButton>(button))
        b->click();
}

// Drags the thumb to a position (the track bar reports it as it moves).
inline void Drag(KVW::Window& track, int position)
{
    if (QSlider* s = Peer<QSlider>(track))
        s->setSliderPosition(position);
}

inline int Position(KVW::Window& track)
{
    QSlider* s = Peer<QSlider>(track);
    return s ? s->value() : -1;
}

inline bool Enabled(KVW::Window& w) { return IsWindowEnabled(w.GetHandle()) != 0; }

inline bool Checked(KVW::Window& button)
{
    QAbstractButton* b = Peer<QAbstractButton>(button);
    return b && b->isChecked();
}

// A click on a row of a list, with Ctrl to add it to the selection.
inline void ClickRow(KVW::Window& list, int row, bool add = false)
{
    QTableView* t = Peer<QTableView>(list);
    if (!t)
        return;
    const QRect r = t->visualRect(t->model()->index(row, 0));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, add ? Qt::ControlModifier : Qt::NoModifier, r.center());
}

inline void DoubleClickRow(KVW::Window& list, int row)
{
    QTableView* t = Peer<QTableView>(list);
    if (!t)
        return;
    const QRect r = t->visualRect(t->model()->index(row, 0));
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

inline int Rows(KVW::Window& list)
{
    QTableView* t = Peer<QTableView>(list);
    return t ? t->model()->rowCount() : -1;
}

inline QString RowText(KVW::Window& list, int row)
{
    QTableView* t = Peer<QTableView>(list);
    return t ? t->model()->index(row, 0).data().toString() : QString();
}

// The host of one page or more, with an "Принять" button to close it.
class Host : public KVW::LayoutDialog {
public:
    explicit Host(std::initializer_list<KVW::LayoutItem*> items) : LayoutDialog(4, 4, 4, 4, 0, items) {}
};

// Runs a dialog with one scripted step on its window, pictured afterwards
// as tessaro_page_<name>.png, and then accepted (or cancelled). The
// dialog's result.
inline bool RunScripted(KVW::Dialog& dialog, const WCHAR* title, const char* name,
                        std::function<void(QWidget*)> step, bool accept = true)
{
    bool pictured = false;
    QtTest::Script script({[&](QWidget* w) {
        step(w);
        QtTest::Pump();
        pictured = QtTest::SavePicture(w, std::string("tessaro_page_") + name + ".png");
        if (accept)
            dialog.OnOK();
        else
            dialog.OnCancel();
    }});
    const bool result = dialog.RunModal(title, nullptr);
    EXPECT_TRUE(pictured) << name;
    return result;
}

// A fresh registry for the templates of each test.
class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TESSARO_TEST_TMP");
        dir_ = (tmp ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path()) /
               ("pages-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        setenv("TESSARO_REGISTRY", (dir_ / "registry.sqlite3").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

} // namespace PagesTest
