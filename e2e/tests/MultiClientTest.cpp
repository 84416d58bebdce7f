// Several client processes against one real job-control server. Each client
// is a tessaro_e2e_client process running one fake job (which only reports
// progress at a set pace) and logging what it hears with the machine's
// monotonic clock; the test reads the logs. The first job waits at a gate file
// the test creates once the other clients' jobs are known to be queued, so the
// order the scheduler sees is fixed without timing guesses. A held job stays
// held until the test writes its release file, for the same reason.
//
// Every wait is bounded; every client still alive at the end is killed, and
// so is a server that outlived its clients.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fakejob/FakeJob.h"
#include "e2e/tests/ChildProcesses.h"
#include "interfaces/ClassRegistration.h"
#include "platform/registry/Registry.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWait = 20s;
constexpr int kStepMs = 20;


using e2e::Spawn;

int WaitChild(pid_t pid, std::chrono::milliseconds limit = kWait)
{
    return e2e::WaitChild(pid, limit);
}

// What one client logged.
struct ClientLog {
    struct Queued {
        int state, position, priority;
        long long t;
    };
    std::vector<Queued> queue;
    long long begin = -1;           // the job started running
    std::vector<double> positions;  // its reports, in order
    std::vector<long long> reportTimes;
    long long lastReport = -1;
    long long end = -1;
    unsigned result = 0;
    std::string outcome;
    // The twice mode's second RunJob on the same object.
    long long second = -1;
    std::string secondResult;
    std::string secondOutcome;
};

ClientLog ReadLog(const fs::path& path)
{
    ClientLog log;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word;
        s >> word;
        if (word == "queue") {
            ClientLog::Queued q{};
            if (s >> q.state >> q.position >> q.priority >> q.t)
                log.queue.push_back(q);
        } else if (word == "begin") {
            s >> log.begin;
        } else if (word == "progress") {
            int stage = 0;
            double position = 0;
            if (s >> stage >> position >> log.lastReport) {
                log.positions.push_back(position);
                log.reportTimes.push_back(log.lastReport);
            }
        } else if (word == "second") {
            s >> log.second >> log.secondResult >> log.secondOutcome;
        } else if (word == "end") {
            std::string hr;
            s >> log.end >> hr >> log.outcome;
            log.result = unsigned(std::stoul(hr, nullptr, 16));
        }
    }
    return log;
}

class MultiClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string dir = e2e::NewPrivateRuntime("e2em");
        ASSERT_FALSE(dir.empty());
        dir_ = dir;
        registry_ = (dir_ / "registry.sqlite3").string();
        tessaro_registry::CloseDatabase();
        const std::u16string module(TESSARO_E2E_FAKEJOB_PATH,
                                    TESSARO_E2E_FAKEJOB_PATH + std::char_traits<char>::length(TESSARO_E2E_FAKEJOB_PATH));
        RegisterInprocServer(u"Tessaro e2e fake job", CLSID_E2EFakeJob, module.c_str());
        RegisterInprocServer(u"Tessaro e2e fake outcome", CLSID_E2EFakeOutcome, module.c_str());
        // The clients and the server read the registry from their own
        // connections.
        tessaro_registry::CloseDatabase();
        const pid_t reg = Spawn({TESSARO_PROGRAM_PATH, "/regserver"});
        ASSERT_GT(reg, 0);
        ASSERT_EQ(WaitChild(reg), 0);
        gate_ = (dir_ / "gate").string();
    }
    void TearDown() override
    {
        for (pid_t pid : clients_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        const bool serverGone = WaitForNoServer(5s);
        for (pid_t pid : Servers())
            kill(pid, SIGKILL);
        EXPECT_TRUE(serverGone) << "a server outlived its clients";
        tessaro_registry::CloseDatabase();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Starts a client; its log is log<id> in the test's folder.
    pid_t StartClient(int id, int priority, int steps, const char* command = "go", bool gated = false)
    {
        std::vector<std::string> args = {TESSARO_E2E_CLIENT_PATH, LogPath(id).string(), std::to_string(id),
                                          std::to_string(steps), std::to_string(kStepMs), "0",
                                          std::to_string(priority), command};
        if (gated)
            args.push_back(gate_);
        const pid_t pid = Spawn(args);
        EXPECT_GT(pid, 0);
        if (pid > 0)
            clients_.push_back(pid);
        return pid;
    }
    // Waits for the client and forgets it; its exit code as WaitChild gives.
    int Finish(pid_t pid)
    {
        clients_.erase(std::remove(clients_.begin(), clients_.end(), pid), clients_.end());
        return WaitChild(pid);
    }
    fs::path LogPath(int id) const { return dir_ / ("log" + std::to_string(id)); }

    // Waits until the client's log shows its job queued (or running), or
    // what `seen` looks for; false once the client ended without it.
    bool WaitFor(int id, bool running)
    {
        return WaitForLog(id, [running](const ClientLog& log) {
            return running ? log.begin >= 0 : !log.queue.empty();
        });
    }
    template <class Seen>
    bool WaitForLog(int id, Seen seen)
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            const ClientLog log = ReadLog(LogPath(id));
            if (seen(log))
                return true;
            if (log.end >= 0 || std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    void OpenGate() { std::ofstream(gate_).put('1'); }
    // Ends the hold of a hold-then-go client.
    void Release(int id) { std::ofstream(LogPath(id).string() + ".release").put('1'); }

    // The job-control servers of this test's registry that are still alive,
    // whoever their parent now is.
    std::vector<pid_t> Servers() const
    {
        std::error_code ec;
        const fs::path program = fs::canonical(TESSARO_PROGRAM_PATH, ec);
        const std::string mark = "TESSARO_REGISTRY=" + registry_;
        std::vector<pid_t> found;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code linkError;
            if (fs::read_symlink(entry.path() / "exe", linkError) != program)
                continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const size_t close = line.rfind(')');
            if (close == std::string::npos || line.find(" Z ", close) == close + 1)
                continue;
            std::ifstream env(entry.path() / "environ", std::ios::binary);
            std::string variable;
            while (std::getline(env, variable, '\0')) {
                if (variable == mark) {
                    found.push_back(static_cast<pid_t>(std::stoi(name)));
                    break;
                }
            }
        }
        return found;
    }
    bool WaitForNoServer(std::chrono::milliseconds limit = kWait) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!Servers().empty()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    fs::path dir_;
    std::string registry_;
    std::string gate_;
    std::vector<pid_t> clients_;
    e2e::Watchdog watchdog_{90s};
};

TEST_F(MultiClient, WaitingJobsRunOneAtATimeByPriorityAndInArrivalOrderOnTies)
{
    // The first job holds the server at its gate while the others queue: two
    // with different priorities, then a third tying with the second.
    const pid_t first = StartClient(1, 5, 2, "go", true);
    ASSERT_TRUE(WaitFor(1, true));
    EXPECT_EQ(Servers().size(), 1u);
    const pid_t low = StartClient(2, 1, 3);
    const pid_t tieA = StartClient(3, 3, 3);
    ASSERT_TRUE(WaitFor(2, false));
    ASSERT_TRUE(WaitFor(3, false));
    const pid_t tieB = StartClient(4, 3, 3);
    ASSERT_TRUE(WaitFor(4, false));
    EXPECT_EQ(Servers().size(), 1u) << "every client reached the one server";
    OpenGate();

    for (pid_t pid : {first, low, tieA, tieB})
        EXPECT_EQ(Finish(pid), 0);
    std::vector<ClientLog> logs;
    for (int id = 1; id <= 4; ++id)
        logs.push_back(ReadLog(LogPath(id)));
    const int priorities[] = {5, 1, 3, 3};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("client " + std::to_string(k + 1));
        EXPECT_EQ(logs[k].result, 0u);
        EXPECT_EQ(logs[k].outcome, std::to_string(k + 1)) << "each client got its own job's outcome";
        ASSERT_GE(logs[k].begin, 0);
        ASSERT_FALSE(logs[k].positions.empty());
        EXPECT_EQ(logs[k].positions.back(), k == 0 ? 2.0 : 3.0);
        for (const auto& q : logs[k].queue)
            EXPECT_EQ(q.priority, priorities[k] * 64 + 32);
    }
    EXPECT_FALSE(logs[1].queue.empty()) << "the waiting clients heard of the queue";

    // Run order: the first, the tie in arrival order, the lowest last; each
    // job begins after the one before made its last report.
    const int order[] = {0, 2, 3, 1};
    for (int k = 1; k < 4; ++k) {
        const ClientLog& before = logs[order[k - 1]];
        const ClientLog& after = logs[order[k]];
        EXPECT_LT(before.lastReport, after.begin) << "job " << order[k - 1] + 1 << " then job " << order[k] + 1;
    }

    // The last client is gone: so is the server.
    EXPECT_TRUE(WaitForNoServer());
}

TEST_F(MultiClient, AClientThatAbandonsAtAReportEndsWithTheAbortCode)
{
    const pid_t pid = StartClient(1, 3, 5, "abandon");
    // The exit status carries the low byte of the code.
    EXPECT_EQ(Finish(pid), int(uint32_t(kE2EJobAborted) & 0xFF));
    const ClientLog log = ReadLog(LogPath(1));
    EXPECT_EQ(log.result, 0x852102C9u);
    EXPECT_EQ(log.outcome, "none");
    EXPECT_EQ(log.positions.size(), 1u) << "the job stopped at the report that asked it to";
    EXPECT_TRUE(WaitForNoServer());
}

TEST_F(MultiClient, AClientKilledWhileItsJobWaitsDoesNotStopTheNextJob)
{
    const pid_t first = StartClient(1, 5, 2, "go", true);
    ASSERT_TRUE(WaitFor(1, true));
    // Next in turn by priority, then killed while it waits.
    const pid_t doomed = StartClient(2, 4, 3);
    ASSERT_TRUE(WaitFor(2, false));
    const pid_t next = StartClient(3, 3, 3);
    ASSERT_TRUE(WaitFor(3, false));
    kill(doomed, SIGKILL);
    EXPECT_EQ(Finish(doomed), -1);
    OpenGate();

    EXPECT_EQ(Finish(first), 0);
    EXPECT_EQ(Finish(next), 0);
    const ClientLog log = ReadLog(LogPath(3));
    EXPECT_EQ(log.result, 0u);
    EXPECT_EQ(log.outcome, "3");
    EXPECT_EQ(ReadLog(LogPath(2)).begin, -1) << "the killed client's job never ran";
    EXPECT_TRUE(WaitForNoServer()) << "the dead client does not keep the server alive";
}

TEST_F(MultiClient, AClientKilledWhileItsJobRunsLetsTheWaitingJobRun)
{
    const pid_t doomed = StartClient(1, 5, 2, "go", true);
    ASSERT_TRUE(WaitFor(1, true));
    const pid_t next = StartClient(2, 3, 3);
    ASSERT_TRUE(WaitFor(2, false));
    // Killed at its gate, still reporting: the run's next report fails.
    kill(doomed, SIGKILL);
    EXPECT_EQ(Finish(doomed), -1);

    EXPECT_EQ(Finish(next), 0);
    const ClientLog log = ReadLog(LogPath(2));
    EXPECT_EQ(log.result, 0u);
    EXPECT_EQ(log.outcome, "2");
    EXPECT_TRUE(WaitForNoServer());
}

TEST_F(MultiClient, ARunningJobYieldsAtItsNextReportToAHigherPriorityArrivalAndResumesAfterIt)
{
    // The low job keeps reporting at its gate until the test opens it.
    const pid_t low = StartClient(1, 1, 2, "go", true);
    ASSERT_TRUE(WaitFor(1, true));
    const pid_t high = StartClient(2, 5, 3);
    EXPECT_EQ(Finish(high), 0);
    OpenGate();
    EXPECT_EQ(Finish(low), 0);

    const ClientLog lowLog = ReadLog(LogPath(1));
    const ClientLog highLog = ReadLog(LogPath(2));
    EXPECT_EQ(highLog.result, 0u);
    EXPECT_EQ(highLog.outcome, "2");
    EXPECT_EQ(lowLog.result, 0u);
    EXPECT_EQ(lowLog.outcome, "1");
    ASSERT_GE(highLog.begin, 0);
    ASSERT_FALSE(lowLog.positions.empty());
    EXPECT_EQ(lowLog.positions.back(), 2.0) << "the pre-empted job finished its steps";
    EXPECT_EQ(highLog.positions.back(), 3.0);

    // The low job reported before the high one began, and again only after the
    // high one's last report.
    EXPECT_LT(lowLog.reportTimes.front(), highLog.begin);
    const auto during = std::find_if(lowLog.reportTimes.begin(), lowLog.reportTimes.end(), [&](long long t) {
        return t > highLog.begin && t < highLog.lastReport;
    });
    EXPECT_EQ(during, lowLog.reportTimes.end()) << "the low job reported while the high one ran";
    EXPECT_GT(lowLog.lastReport, highLog.lastReport);
    // While it gave way it heard of the queue, last that it runs again (that
    // it heard "waiting" first depends on how fast the high job ran).
    const auto resumed = std::find_if(lowLog.queue.rbegin(), lowLog.queue.rend(),
                                      [&](const ClientLog::Queued& q) { return q.t > lowLog.begin; });
    ASSERT_NE(resumed, lowLog.queue.rend()) << "no queue report after the low job began";
    EXPECT_EQ(resumed->state, 2);
    EXPECT_GT(resumed->t, highLog.lastReport);
    EXPECT_TRUE(WaitForNoServer());
}

TEST_F(MultiClient, AHeldRunningJobLetsAWaitingJobRunThenResumesWhenReleased)
{
    // The held job has the higher priority: only the hold lets the other in.
    const pid_t held = StartClient(1, 5, 3, "hold-then-go");
    ASSERT_TRUE(WaitFor(1, true));
    const pid_t other = StartClient(2, 1, 3);
    EXPECT_EQ(Finish(other), 0);
    Release(1);
    EXPECT_EQ(Finish(held), 0);

    const ClientLog heldLog = ReadLog(LogPath(1));
    const ClientLog otherLog = ReadLog(LogPath(2));
    EXPECT_EQ(otherLog.result, 0u);
    EXPECT_EQ(otherLog.outcome, "2");
    EXPECT_EQ(heldLog.result, 0u);
    EXPECT_EQ(heldLog.outcome, "1");
    ASSERT_GE(otherLog.begin, 0);
    ASSERT_EQ(heldLog.positions.size(), 3u) << "the held report is followed by the remaining steps";
    EXPECT_EQ(heldLog.positions.back(), 3.0);
    // The report that held came before the other job began; the next only
    // after the other job's last report.
    EXPECT_LT(heldLog.reportTimes[0], otherLog.begin);
    EXPECT_GT(heldLog.reportTimes[1], otherLog.lastReport);
    const bool heardHeld = std::any_of(heldLog.queue.begin(), heldLog.queue.end(),
                                       [](const ClientLog::Queued& q) { return q.state == 3; });
    EXPECT_TRUE(heardHeld) << "the held job heard it was held";
    EXPECT_TRUE(WaitForNoServer());
}

TEST_F(MultiClient, ASecondRunJobOnABusyObjectIsRefusedAndTheFirstGoesOn)
{
    // The second call comes from another thread of the same client while the
    // first job waits at its gate.
    const pid_t pid = StartClient(1, 3, 2, "twice", true);
    ASSERT_TRUE(WaitForLog(1, [](const ClientLog& log) { return log.second >= 0; }));
    OpenGate();
    EXPECT_EQ(Finish(pid), 0);
    const ClientLog log = ReadLog(LogPath(1));
    EXPECT_EQ(log.secondResult, "0x85210002");
    EXPECT_EQ(log.secondOutcome, "none");
    EXPECT_LT(log.second, log.end) << "refused at once, not queued behind the first";
    EXPECT_EQ(log.result, 0u);
    EXPECT_EQ(log.outcome, "1");
    ASSERT_FALSE(log.positions.empty());
    EXPECT_EQ(log.positions.back(), 2.0);
    EXPECT_TRUE(WaitForNoServer());
}

} // namespace
