// Scripted users for tests of whole windows on the Qt backend: each modal
// window that comes up (a dialog of the program, a message box, a file
// dialog, the start screen) gets the next step of a script, which clicks
// and types on its real widgets. Also: pictures of windows for a person to
// look at, written into the build folder.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ui/qt/QtUi.h"

namespace QtTest {

using Step = std::function<void(QWidget* modal)>;

// The window the user would act on: a popup menu, a modal Qt dialog (message boxes,
// file dialogs, the task dialog), else the program's one enabled
// top-level window (a modal dialog of the program disables its owner).
inline QWidget* CurrentWindow()
{
    // A popup menu runs its own loop over the window that opened it;
    // other popups (a completer's list, a combo's) belong to their window.
    if (QMenu* p = qobject_cast<QMenu*>(QApplication::activePopupWidget()); p && p->isVisible())
        return p;
    if (QWidget* m = QApplication::activeModalWidget(); m && m->isVisible())
        return m;
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isEnabled() && Ui::WindowOfWidget(w))
            found = w;
    return found;
}

// Runs the steps in order, one on each modal window that comes up after the
// window of the previous step went away. A step that has no window within
// half a minute fails the test and closes the modal windows from then on, so a test
// never waits for a person.
class Script {
public:
    explicit Script(std::deque<Step> steps) : steps_(std::move(steps))
    {
        Schedule();
    }
    ~Script()
    {
        EXPECT_TRUE(steps_.empty()) << steps_.size() << " steps of the script were not reached";
    }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    bool Done() const { return steps_.empty(); }

private:

    // A step runs when a window other than the previous step's is current;
    // steps may open further windows from inside (a click that runs a
    // dialog), whose steps then run before the click returns.
    // A timer of its own for every turn: Qt never fires a timer again while
    // its last event is still being handled, and a step that opens a
    // dialog is still being handled while that dialog runs.
    void Schedule()
    {
        QTimer::singleShot(10, &context_, [this] { Tick(); });
    }

    void Tick()
    {
        Schedule();
        if (gaveUp_) {
            // Whatever comes up now is closed, so that the loop under test ends.
            if (QWidget* m = CurrentWindow())
                m->close();
            return;
        }
        if (steps_.empty())
            return;
        QWidget* modal = CurrentWindow();
        // A popup menu that has closed but whose loop has not returned yet
        // (the menu lives until then): the program has not acted on the
        // choice, so the window current now is not what the choice opens.
        const bool menuUnanswered = last_ && !last_->isVisible() && qobject_cast<QMenu*>(last_.data()) &&
                                    last_->objectName() == QLatin1String("popupMenu");
        // Likewise a toolkit dialog (a message box, a file dialog) that has
        // closed but lives on until its loop returns: a window that looks
        // current meanwhile is only reached through that loop, which pumps
        // the thread's messages on its own. A step that ended the program's
        // dialog there would have its wake-up message taken by that pump, and
        // the dialog's loop would then wait for a message that never comes.
        const bool dialogUnanswered = last_ && !last_->isVisible() && qobject_cast<QDialog*>(last_.data()) &&
                                      !Ui::WindowOfWidget(last_.data());
        if (!modal || modal == last_.data() || menuUnanswered || dialogUnanswered) {
            if (!waiting_.isValid())
                waiting_.start();
            else if (waiting_.elapsed() > 30000) {
                ADD_FAILURE() << "no window came up for step " << taken_ + 1;
                steps_.clear();
                gaveUp_ = true;
            }
            return;
        }
        waiting_.invalidate();
        Step step = std::move(steps_.front());
        steps_.pop_front();
        ++taken_;
        if (std::getenv("QTSCRIPT_TRACE"))
            std::fprintf(stderr, "step %d on %s\n", taken_, modal->metaObject()->className());
        last_ = modal;
        step(modal);
    }

    std::deque<Step> steps_;
    QObject context_; // pending turns go with it
    QPointer<QWidget> last_;
    QElapsedTimer waiting_;
    bool gaveUp_ = false;
    int taken_ = 0;
};

// The task dialog's button with this id.
inline QAbstractButton* TaskButton(QWidget* dialog, int id)
{
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->property("taskDialogButtonId").toInt() == id)
            return b;
    return nullptr;
}

// A step on a message box: its text and caption read (where asked for),
// `also` run on it (a picture, say), then its first button pressed. A window
// that is no message box fails the test.
inline Step AnswerMessageBox(QString* text, QString* caption = nullptr, std::function<void(QWidget*)> also = {})
{
    return [text, caption, also](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << w->metaObject()->className();
        if (text)
            *text = box->text();
        if (caption)
            *caption = box->windowTitle();
        if (also)
            also(w);
        box->buttons().front()->click();
    };
}

// Chooses a file in the toolkit's file dialog as a user typing its whole path
// does. Not selectFile: while the name edit has the focus it leaves the edit
// as it is, and the directory listing, filled in on a thread of its own, may
// then select nothing, so that accept stays in the dialog (a rare stall under load).
inline void ChooseFile(QWidget* modal, const QString& path)
{
    auto* fd = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(fd, nullptr);
    auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    for (QListView* list : fd->findChildren<QListView*>())
        if (list->selectionModel())
            list->selectionModel()->clearSelection();
    name->setText(path);
    QMetaObject::invokeMethod(fd, "accept");
    EXPECT_FALSE(fd->isVisible()) << "the file dialog did not take " << path.toStdString();
}

// A test program names its folder with TESSARO_PICTURE_DIR at build time.
inline std::string PicturePath(const std::string& name)
{
#ifdef TESSARO_PICTURE_DIR
    return std::string(TESSARO_PICTURE_DIR) + "/" + name;
#else
    return name;
#endif
}

// Saves a picture of the window once it is painted; true when written.
inline bool SavePicture(QWidget* window, const std::string& name)
{
    if (!window)
        return false;
    window->repaint();
    return window->grab().toImage().save(QString::fromStdString(PicturePath(name)));
}

} // namespace QtTest
