// Scripted users for tests of whole windows on the Qt backend: each modal
// window that comes up (a dialog of the program, a message box, a file
// dialog, the start screen) gets the next step of a script, which clicks
// and types on its real widgets. Also: pictures of windows for a person to
// look at, written into the build folder.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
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

// Runs the steps in order, one on each modal window that comes up after the
// window of the previous step went away. A step that has no window within
// half a minute fails the test and closes the modal windows from then on, so a test
// never waits for a person.
class Script {
public:
    explicit Script(std::deque<Step> steps) : steps_(std::move(steps))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(10);
    }
    ~Script()
    {
        timer_.stop();
        EXPECT_TRUE(steps_.empty()) << steps_.size() << " steps of the script were not reached";
    }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    bool Done() const { return steps_.empty(); }

private:
    void Tick()
    {
        if (gaveUp_) {
            // Whatever comes up now is closed, so that the loop under test ends.
            if (QWidget* m = QApplication::activeModalWidget())
                m->close();
            return;
        }
        if (steps_.empty())
            return;
        QWidget* modal = QApplication::activeModalWidget();
        // The previous step's window may still be closing.
        if ((last_ && last_->isVisible()) || !modal || !modal->isVisible() || (modal == last_ && modal == lastSeen_)) {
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
        lastSeen_ = modal;
        step(modal);
    }

    std::deque<Step> steps_;
    QTimer timer_;
    QPointer<QWidget> last_;
    QWidget* lastSeen_ = nullptr;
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
