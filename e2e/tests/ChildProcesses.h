// What the cross-process tests share: a private runtime folder, child
// processes started with an argument vector and waited for within a limit,
// and a watchdog that ends the
// test process when a hung cross-process call would hang the suite.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

// A fresh folder under TESSARO_TEST_TMP (else /tmp) holding the test's own
// registry and runtime sockets, set in the environment that this process and
// its children use, so its servers meet no other test's; empty on failure.
inline std::string NewPrivateRuntime(const char* prefix)
{
    const char* base = getenv("TESSARO_TEST_TMP");
    const std::string root = base ? base : "/tmp";
    mkdir(root.c_str(), 0700);
    std::string dir = root + "/" + prefix + "XXXXXX";
    if (!mkdtemp(dir.data()))
        return {};
    setenv("TESSARO_REGISTRY", (dir + "/registry.sqlite3").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    return dir;
}

// The started child, or -1 when it could not be started. With errPath, its
// standard error goes to that file (made anew).
inline pid_t Spawn(const std::vector<std::string>& args, const char* errPath = nullptr)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (errPath)
        posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

// The exit code of a child, waited for at most `limit`; -1 if it died by a
// signal, -2 if it had to be killed.
inline int WaitChild(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs a program and waits for it: its exit code, -1 if it could not start or
// died by a signal, -2 if it had to be killed.
inline int RunChild(const std::vector<std::string>& args, std::chrono::milliseconds limit)
{
    const pid_t pid = Spawn(args);
    return pid < 0 ? -1 : WaitChild(pid, limit);
}

// Aborts the process when a test overruns its time.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fputs("cross-process test overran its time; aborting\n", stderr);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace e2e
