// A watch over a scripted run of the host: a run whose calculation goes wrong
// fails at once instead of waiting for windows that never come.
//  - A step that meets the calculation's error box where it expects another
//    window, or that fails, fails the test and ends the run: every window that
//    comes up from then on is closed, so the workspace's loop returns.
//  - A calculation dialog still up after its limit fails the test and is
//    closed (which asks the job to stop).
//  - A run that has not ended a few seconds after such a failure, or whose
//    GUI thread stops turning its event loop for longer than the limit (a job
//    that waits without pumping), ends the test program with a failure: a job
//    that cannot be stopped would otherwise hold the test until its timeout.
// Declare the watch before the script, so that it outlives the script.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "jobs/CalcDialog.h"
#include "platform/ui/qt/QtUi.h"
#include "platform/ui/qt/tests/QtScript.h"

namespace HostWatch {

// A file in the test folder (TESSARO_TEST_TMP, else the working folder) as
// the absolute path a file dialog gives back for it.
inline std::string TmpPath(const std::string& name)
{
    const char* dir = std::getenv("TESSARO_TEST_TMP");
    const std::filesystem::path folder = dir && *dir ? std::filesystem::path(dir) : std::filesystem::current_path();
    return std::filesystem::absolute(folder / name).lexically_normal().string();
}

class Watch {
public:
    using Clock = std::chrono::steady_clock;

    // `jobLimit`: how long a calculation dialog may stay up, and how long the
    // GUI thread may go without turning its loop. `grace`: how long a failed
    // run may take to end.
    explicit Watch(std::chrono::milliseconds jobLimit = std::chrono::seconds(30),
                   std::chrono::milliseconds grace = std::chrono::seconds(5))
        : jobLimit_(jobLimit), grace_(grace), beat_(Now())
    {
        // The scripts look every 50 ms and expect each calculation dialog up
        // for one look, so a dialog sees its worker's end at its next tick.
        SetCalcWorkerEndPolls(false);
        timer_.setInterval(50);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
        watchdog_ = std::thread([this] { Guard(); });
    }
    ~Watch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        watchdog_.join();
        SetCalcWorkerEndPolls(true);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // The steps of a script under the watch. With `failureBoxExpected` the
    // calculation's error box is a window the script answers itself.
    std::deque<QtTest::Step> Steps(std::deque<QtTest::Step> steps, bool failureBoxExpected = false)
    {
        std::deque<QtTest::Step> out;
        int n = 0;
        for (QtTest::Step& step : steps) {
            ++n;
            out.push_back([this, n, failureBoxExpected, step = std::move(step)](QWidget* w) {
                if (aborted_) {
                    w->close();
                    return;
                }
                if (!failureBoxExpected && IsCalcErrorBox(w)) {
                    ADD_FAILURE() << "the calculation failed: its error box came up where step " << n
                                  << " expected another window";
                    Abort();
                    return;
                }
                const bool failing = ::testing::Test::HasFailure();
                step(w);
                if (!failing && ::testing::Test::HasFailure()) {
                    if (!aborted_)
                        std::fprintf(stderr, "step %d failed: the run is ended\n", n);
                    Abort();
                }
            });
        }
        return out;
    }

    bool Aborted() const { return aborted_; }

private:
    static int64_t Now()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    }

    static bool IsCalcErrorBox(QWidget* w)
    {
        auto* box = qobject_cast<QMessageBox*>(w);
        return box && box->text() == QString::fromUtf16(u"Ошибка вычисления.");
    }

    // The calculation dialog, when one is up.
    static QWidget* CalcDialog()
    {
        const QString title = QString::fromUtf16(u"Вычисление !!!");
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == title)
                return w;
        return nullptr;
    }

    void Abort()
    {
        if (aborted_.exchange(true))
            return;
        abortedAt_ = Now();
        wake_.notify_all();
    }

    void Tick()
    {
        beat_ = Now();
        if (aborted_) {
            if (QWidget* w = QtTest::CurrentWindow())
                w->close();
            return;
        }
        QWidget* calc = CalcDialog();
        if (calc != calc_.data()) {
            calc_ = calc;
            calcSince_ = Now();
        } else if (calc && Now() - calcSince_ > jobLimit_.count()) {
            ADD_FAILURE() << "the calculation did not end within " << jobLimit_.count() / 1000 << " s";
            Abort();
        }
    }

    // Off the GUI thread: ends the program when the run can no longer end.
    void Guard()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; })) {
            const int64_t now = Now();
            const char* why = nullptr;
            if (now - beat_ > jobLimit_.count())
                why = "the GUI thread stopped turning its event loop (a job that does not end?)";
            else if (aborted_ && now - abortedAt_ > grace_.count())
                why = "the run did not end after its failure (a job that does not stop?)";
            if (!why)
                continue;
            const std::string text = std::string("HostWatch: ") + why + "; the test program ends here\n";
            const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
            (void)written;
            std::fflush(stdout);
            _exit(1);
        }
    }

    const std::chrono::milliseconds jobLimit_;
    const std::chrono::milliseconds grace_;
    std::atomic<int64_t> beat_;
    std::atomic<int64_t> abortedAt_{0};
    std::atomic<bool> aborted_{false};
    QTimer timer_;
    QPointer<QWidget> calc_;
    int64_t calcSince_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread watchdog_;
};

} // namespace HostWatch
