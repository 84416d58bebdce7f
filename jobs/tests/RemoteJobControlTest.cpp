/*
 * Runs the job-control server on a thread inside the test process and drives it from client
 * threads, each in an apartment of its own. The fake jobs and the fake callback record what
 * reaches them, in a shared log and in plain fields, and the tests compare that record with the
 * expected order, codes and stages. The server ends once its last object is released, so a test
 * must release its job-control objects and join its clients before the fixture waits for the
 * server.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "jobs/JobControlServer.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobServerLife.h"
#include "jobs/JobGlobals.h"
#include "jobs/tests/JobTestDoubles.h"
#include "base/Exceptions.h"
#include "platform/com/ProxyStub.h"
#include "platform/win/Kernel.h"

namespace {

namespace fs = std::filesystem;
using Com::Wire;

// FakeJob returns this code when a report tells it to abandon. The tests compare it exactly, which
// shows that a job's own code comes back through RunJob unchanged.
constexpr HRESULT kAborted = static_cast<HRESULT>(0x852102C9u);

using namespace jobtest;

// Jobs of several clients write to one log from different threads, so both methods take the lock.
// Joined puts a space after each entry, the last one too: the entries A+ and C+ give "A+ C+ ", and
// an expected string has to end in that space.
struct Log {
    std::mutex lock;
    std::vector<std::string> lines;
    void Add(std::string s)
    {
        std::lock_guard g(lock);
        lines.push_back(std::move(s));
    }
    std::string Joined()
    {
        std::lock_guard g(lock);
        std::string r;
        for (auto& l : lines)
            r += l + " ";
        return r;
    }
};

// A job that declares its stages and reports `reports` times; the first
// report waits for `gate` when one is given.
class FakeJob final : public TestJob {
public:
    // The log is borrowed and must outlive the job; the tests pass the fixture's own.
    FakeJob(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
    // Logs the name with + at the start, - at a normal end and ! when told to abandon, so the log
    // shows how jobs interleave. A failed BeginStages or Progress is returned as it is, which lets
    // a test see a refusal as the result of RunJob. The outcome is set only on the path that
    // returns S_OK.
    HRESULT Run(IJobProgress* progress, IUnknown** outcome) override
    {
        log_->Add(name_ + "+");
        // Two names exist whatever stageCount says. A test that raises the count therefore depends
        // on the count being refused before the names are read.
        const WCHAR* names[] = {u"first", u"second"};
        HRESULT hr = progress->BeginStages(u"job", stageCount, names);
        if (FAILED(hr))
            return hr;
        for (int i = 0; i < reports; ++i) {
            // The wait comes after BeginStages and before the first Progress, so a gated job
            // counts as running but has not yet reached a point where another job may take over.
            if (i == 0 && gate)
                WaitForSingleObject(gate, INFINITE);
            int command = 0;
            // The fraction runs from 0 in steps of 1/reports: two reports give 0 and 0.5.
            if (FAILED(hr = progress->Progress(reportStage, i / double(reports), &command)))
                return hr;
            if (command == kJobAbandon) {
                log_->Add(name_ + "!");
                return kAborted;
            }
        }
        log_->Add(name_ + "-");
        *outcome = static_cast<IBSOutcome*>(new Outcome);
        return S_OK;
    }
    // The 0 mark separates a job that was only asked for an empty outcome from one that ran, which
    // would leave a + instead.
    HRESULT CreateEmptyOutcome(IUnknown** outcome) override
    {
        log_->Add(name_ + "0");
        *outcome = new Outcome;
        return S_OK;
    }
    int reports = 2;
    uint16_t stageCount = 2;
    uint16_t reportStage = 1;
    HANDLE gate = nullptr;

private:
    std::string name_;
    Log* log_;
};

// Keeps the latest values reported to it and answers with the commands the test has set
// beforehand. In stages and lastStage, -1 means that no such call has arrived, since a valid count
// or index is never negative.
class FakeCallback final : public Counted<IJobCallback> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = (riid == IID_IUnknown || riid == IID_IJobCallback) ? this : nullptr;
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    HRESULT BeginStages(const WCHAR* title, int16_t count, const WCHAR** names) override
    {
        stages = count;
        for (int i = 0; i < count; ++i)
            lastName = names[i];
        return S_OK;
    }
    HRESULT Progress(int16_t stage, double, int* command) override
    {
        lastStage = stage;
        *command = progressCommand;
        return S_OK;
    }
    HRESULT QueueStatus(int state, int position, int priority, int* command) override
    {
        lastState = state;
        lastPriority = priority;
        ++queueReports;
        *command = queueCommand;
        // Runs while the caller of QueueStatus is still waiting for its answer, so a test can use
        // it to make a second call in the middle of the first.
        if (onQueue)
            onQueue();
        return S_OK;
    }
    HRESULT Reserved6() override { return S_OK; }
    int progressCommand = 0;
    int queueCommand = 0;
    std::function<void()> onQueue;
    int stages = -1;
    int lastStage = -1;
    int lastState = 0;
    int lastPriority = 0;
    int queueReports = 0;
    std::u16string lastName;
};

// The job-control server of this process on a thread of its own, with
// clients on threads of their own (each its own apartment).
class RemoteJobControlTest : public ::testing::Test {
protected:
    // The process id in the directory name keeps test processes that run at the same time apart,
    // and leftovers under the same id are removed first. The environment variables are set before
    // the globals and the server thread start, so that those find the test's directory. The
    // proxies are registered before the server runs because the first job may need them at once.
    void SetUp() override
    {
        const char* tmp = std::getenv("TESSARO_TEST_TMP");
        dir_ = (tmp ? fs::path(tmp) : fs::temp_directory_path()) / ("jobcontrol-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A runtime directory is expected to be open to its owner alone, so the rights of group
        // and others are taken away.
        fs::permissions(dir_, fs::perms::owner_all);
        setenv("TESSARO_REGISTRY", (dir_ / "registry.sqlite3").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ASSERT_EQ(JobGlobals::Start(), S_OK);
        Com::RegisterProxyStub({IID_IBSJob, &MakeProxy<JobProxy>, &JobStub});
        Com::RegisterProxyStub({IID_IBSOutcome, &MakeProxy<OutcomeProxy>, &OutcomeStub});
        server_ = std::thread([this] { exitCode_ = RunJobControlServer(); });
    }
    // The join comes first: exitCode_ is written on the server's thread, and the globals must stay
    // up until that thread is done with them. A test that kept a job-control object would leave
    // the join waiting.
    void TearDown() override
    {
        // Every object is gone by now, so the server ends by itself.
        server_.join();
        EXPECT_EQ(exitCode_, 0);
        // Nothing of the server is still in COM once it returned: the last
        // apartment to go took the process's socket with it.
        for (const auto& entry : fs::directory_iterator(dir_ / "tessaro"))
            EXPECT_NE(entry.path().filename().string().rfind("p", 0), 0u) << entry.path();
        JobGlobals::Stop();
        fs::remove_all(dir_);
    }
    // Runs body on a new client apartment with a new job-control object.
    static std::thread Client(std::function<void(IRemoteJobControl*)> body)
    {
        // The thread owns its copy of body, but whatever body captured by reference must live
        // until the thread is joined.
        return std::thread([body = std::move(body)] {
            ASSERT_EQ(CoInitialize(nullptr), S_OK);
            IRemoteJobControl* control = nullptr;
            HRESULT hr;
            // The server thread registers its class object shortly.
            while ((hr = CoCreateInstance(CLSID_RemoteJobControl, nullptr, CLSCTX_LOCAL_SERVER, IID_IRemoteJobControl,
                                          reinterpret_cast<void**>(&control))) == REGDB_E_CLASSNOTREG)
                Sleep(1);
            ASSERT_EQ(hr, S_OK);
            body(control);
            // The pointer belongs to this apartment, so it is released before CoUninitialize
            // closes the apartment. If it was the last object, this also lets the server stop.
            control->Release();
            CoUninitialize();
        });
    }
    // RunJob gets a place for the outcome even when the test does not want one, and the unwanted
    // outcome is released here. With outcome given, the caller owns what is stored there.
    static HRESULT Run(IRemoteJobControl* control, IBSJob* job, int16_t priority, IJobCallback* cb,
                       IUnknown** outcome = nullptr)
    {
        IUnknown* local = nullptr;
        const HRESULT hr = control->RunJob(job, u"test", nullptr, priority, cb, outcome ? outcome : &local);
        if (local)
            local->Release();
        return hr;
    }
    // The count includes the job that is running: with A held at its gate and B waiting behind it,
    // it is 2. Only an exact match ends the loop, so call this while nothing can leave the
    // scheduler.
    static void WaitForQueued(int32_t n)
    {
        while (JobGlobals::Scheduler().Count() != n)
            Sleep(1);
    }

    fs::path dir_;
    std::thread server_;
    int exitCode_ = -2;
    Log log_;
};

TEST_F(RemoteJobControlTest, OneJobAtATimeByPriorityTiesInOrderPreemptionAtAReport)
{
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> clients;
    auto start = [&](const char* name, int16_t priority, HANDLE jobGate) {
        // The name, priority and gate are copied because start returns before the client uses
        // them. The rest is captured by reference and lives until the joins below.
        clients.push_back(Client([&, name, priority, jobGate](IRemoteJobControl* control) {
            auto* job = new FakeJob(name, &log_);
            job->gate = jobGate;
            auto* cb = new FakeCallback;
            IUnknown* outcome = nullptr;
            EXPECT_EQ(Run(control, job, priority, cb, &outcome), S_OK) << name;
            EXPECT_NE(outcome, nullptr);
            if (outcome)
                outcome->Release();
            EXPECT_EQ(cb->stages, 2);
            EXPECT_EQ(cb->lastName, u"second");
            EXPECT_EQ(cb->lastStage, 1);
            // The callback sees a scaled priority and not the one given to RunJob: 4 arrives as
            // 288 and 5 as 352.
            EXPECT_EQ(cb->lastPriority, priority * 64 + 32);
            job->Release();
            cb->Release();
        }));
    };
    start("A", 4, gate);
    // A must be inside Run before B is started, or B could be the one to run first. The waits
    // after B, C and D fix the order of arrival in the same way, and the tie between B and D
    // depends on it.
    while (log_.Joined() != "A+ ")
        Sleep(1);
    start("B", 4, nullptr);
    WaitForQueued(2);
    start("C", 5, nullptr);
    WaitForQueued(3);
    start("D", 4, nullptr);
    WaitForQueued(4);
    SetEvent(gate);
    for (auto& c : clients)
        c.join();
    // C has priority 5, so it runs in full inside A's first report after the gate opens; then A
    // finishes. B and D share priority 4 and follow in the order they came.
    EXPECT_EQ(log_.Joined(), "A+ C+ C- A- B+ B- D+ D- ");
    CloseHandle(gate);
}

TEST_F(RemoteJobControlTest, AbandonAbortBusyObjectAndNullArguments)
{
    // One job and one callback serve all the steps, so the log keeps growing and each expected
    // string repeats the marks of the steps before it.
    Client([&](IRemoteJobControl* control) {
        auto* job = new FakeJob("J", &log_);
        auto* cb = new FakeCallback;
        // Null arguments queue nothing.
        EXPECT_EQ(Run(control, nullptr, 4, cb), static_cast<HRESULT>(0x85210009u));
        EXPECT_EQ(Run(control, job, 4, nullptr), static_cast<HRESULT>(0x85210009u));
        EXPECT_EQ(control->RunJob(job, nullptr, nullptr, 4, cb, nullptr), static_cast<HRESULT>(0x85210009u));
        EXPECT_EQ(JobGlobals::Scheduler().Count(), 0);

        // Abandoned while queued: not run, an empty outcome.
        cb->queueCommand = kJobAbandon;
        IUnknown* outcome = nullptr;
        EXPECT_EQ(Run(control, job, 4, cb, &outcome), S_OK);
        EXPECT_NE(outcome, nullptr);
        if (outcome)
            outcome->Release();
        EXPECT_EQ(log_.Joined(), "J0 ");

        // Aborted at a report: the job's own code.
        cb->queueCommand = kJobGoOn;
        cb->progressCommand = kJobAbandon;
        EXPECT_EQ(Run(control, job, 4, cb), kAborted);
        EXPECT_EQ(log_.Joined(), "J0 J+ J! ");
        EXPECT_EQ(JobGlobals::Scheduler().Count(), 0) << "the entry goes however the job ends";

        // A second job on a busy object is refused; the first goes on.
        cb->progressCommand = kJobGoOn;
        HRESULT second = S_OK;
        bool tried = false;
        cb->onQueue = [&] {
            if (!tried) {
                // Set before the nested call, which uses the same callback: if that call led back
                // here, it would otherwise start yet another one.
                tried = true;
                second = Run(control, job, 4, cb);
            }
        };
        EXPECT_EQ(Run(control, job, 4, cb), S_OK);
        EXPECT_EQ(second, static_cast<HRESULT>(0x85210002u));
        // Only one more pair of marks has appeared, so the refused call never entered the job.
        EXPECT_EQ(log_.Joined(), "J0 J+ J! J+ J- ");
        job->Release();
        cb->Release();
    }).join();
}

// The anonymous memory this process has resident, in MB.
double ResidentAnonymousMB()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    double kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "RssAnon: %lf kB", &kb) == 1)
            break;
    std::fclose(f);
    // The kernel gives the figure in kB, so 204800 becomes 200. If no line matched, kb is still -1
    // and the result is just below zero.
    return kb / 1024;
}

// A job leaves its memory the way a factorisation does: many small blocks
// freed on a thread that is gone, with a few kept between them, so that the
// allocator cannot give the holes back by itself.
class FragmentingJob final : public TestJob {
public:
    HRESULT Run(IJobProgress*, IUnknown** outcome) override
    {
        // The 100000 blocks of 2000 bytes make 200 MB, and writing to them makes the pages
        // resident. Every hundredth block is kept, 1000 in all; each can touch two pages of 4 KB,
        // which gives about 8 MB that cannot go back. heldMB is taken at the peak, before the
        // first free, and the join makes it visible to the test.
        std::thread([this] {
            std::vector<char*> blocks(100000);
            for (char*& b : blocks) {
                b = static_cast<char*>(std::malloc(2000));
                std::memset(b, 1, 2000);
            }
            heldMB = ResidentAnonymousMB();
            for (size_t i = 0; i < blocks.size(); ++i)
                if (i % 100 == 0)
                    kept.push_back(blocks[i]);
                else
                    std::free(blocks[i]);
        }).join();
        *outcome = static_cast<IBSOutcome*>(new Outcome);
        return S_OK;
    }
    HRESULT CreateEmptyOutcome(IUnknown** outcome) override
    {
        *outcome = new Outcome;
        return S_OK;
    }
    // The kept blocks are freed only here, so they still pin their pages while the test measures.
    ~FragmentingJob()
    {
        for (char* b : kept)
            std::free(b);
    }
    std::vector<char*> kept;
    double heldMB = 0;
};

TEST_F(RemoteJobControlTest, AFinishedJobGivesItsFreedMemoryBack)
{
    Client([&](IRemoteJobControl* control) {
        auto* job = new FragmentingJob;
        auto* cb = new FakeCallback;
        const double before = ResidentAnonymousMB();
        EXPECT_EQ(Run(control, job, 4, cb), S_OK);
        // 200 MB were resident in the job; what its kept blocks pin is
        // about 8 MB. They are given back beside the outcome's crossing,
        // so shortly after the call returns.
        double after = ResidentAnonymousMB();
        // Polls for up to 200 times 10 ms, about two seconds, and stops as soon as the growth is
        // below 40 MB. That limit lies well above the pinned 8 MB and well below the roughly 190
        // MB that the blocks measure in units of 1024.
        for (int i = 0; i < 200 && after - before >= 40; ++i) {
            Sleep(10);
            after = ResidentAnonymousMB();
        }
        EXPECT_GT(job->heldMB - before, 150);
        EXPECT_LT(after - before, 40) << "before " << before << " held " << job->heldMB;
        job->Release();
        cb->Release();
    }).join();
}

TEST_F(RemoteJobControlTest, StageCountsAndIndicesAreCheckedBeforeTheyReachTheClient)
{
    Client([&](IRemoteJobControl* control) {
        auto* cb = new FakeCallback;
        auto* tooMany = new FakeJob("M", &log_);
        tooMany->stageCount = 40000; // would turn negative in the client's signed count
        // As a signed 16-bit number 40000 would be 40000 - 65536 = -25536. The callback's stages
        // field must still hold -1 afterwards, so the refusal has to come before the client is
        // called.
        EXPECT_EQ(Run(control, tooMany, 4, cb), E_INVALIDARG);
        EXPECT_EQ(cb->stages, -1);
        auto* outOfRange = new FakeJob("R", &log_);
        outOfRange->reportStage = 2; // only stages 0 and 1 were declared
        // Here BeginStages succeeds with two stages, and it is the first Progress that is refused;
        // FakeJob hands that code back as its own result.
        EXPECT_EQ(Run(control, outOfRange, 4, cb), E_INVALIDARG);
        EXPECT_EQ(cb->stages, 2);
        EXPECT_EQ(cb->lastStage, -1) << "the client never saw the bad index";
        tooMany->Release();
        outOfRange->Release();

        // What arrives from another process is checked against what arrived.
        const Com::ProxyStubEntry* stub = Com::FindProxyStub(IID_IJobCallback);
        ASSERT_NE(stub, nullptr);
        auto beginStages = [&](std::function<void(Wire&)> fill) {
            Wire in, out;
            fill(in);
            // Filling leaves the position at the end of the data, and the stub has to read from
            // the start.
            in.Rewind();
            return stub->invokeStub(static_cast<IJobCallback*>(cb), MethodNumber(JobCallbackMethod::BeginStages), in,
                                    out);
        };
        auto text = [](Wire& w, const std::u16string& s) {
            w.PutBlock(s.data(), static_cast<uint32_t>(s.size() * 2));
        };
        cb->stages = -1;
        EXPECT_EQ(beginStages([&](Wire& w) {
                      text(w, u"t");
                      w.PutI32(3); // three names announced, one sent
                      text(w, u"a");
                  }),
                  RPC_E_INVALID_DATA);
        EXPECT_EQ(beginStages([&](Wire& w) {
                      text(w, u"t");
                      w.PutI32(-1);
                  }),
                  RPC_E_INVALID_DATA);
        EXPECT_EQ(beginStages([&](Wire& w) {
                      text(w, u"t");
                      w.PutI32(1);
                      // The length and the bytes are written by hand because text doubles the
                      // number of units and so can only produce even lengths.
                      w.PutU32(3); // odd byte count for UTF-16
                      w.PutBytes("abc", 3);
                  }),
                  RPC_E_INVALID_DATA);
        // None of the three refused messages got as far as the callback.
        EXPECT_EQ(cb->stages, -1);
        EXPECT_EQ(beginStages([&](Wire& w) {
                      text(w, u"t");
                      w.PutI32(1);
                      // Six letters outside ASCII, sent as 12 bytes, must arrive unit for unit.
                      text(w, u"только");
                  }),
                  S_OK);
        EXPECT_EQ(cb->stages, 1);
        EXPECT_EQ(cb->lastName, u"только");
        cb->Release();
    }).join();
}

TEST_F(RemoteJobControlTest, TheServerWaitsForItsFirstClientAndStopsWhenTheLastGoes)
{
    std::thread first([&] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        IClassFactory* factory = nullptr;
        HRESULT hr;
        while ((hr = CoGetClassObject(CLSID_RemoteJobControl, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory))) == REGDB_E_CLASSNOTREG)
            Sleep(1);
        ASSERT_EQ(hr, S_OK);
        // Before any client got an object, the count dropping to 0 is no reason to stop.
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        EXPECT_EQ(factory->LockServer(FALSE), S_OK);
        EXPECT_EQ(WaitForSingleObject(JobGlobals::ServerStopEvent(), 0), WAIT_TIMEOUT);
        IUnknown* object = nullptr;
        // A non-null outer object asks for aggregation, which the factory refuses; the next call,
        // without one, succeeds.
        EXPECT_EQ(factory->CreateInstance(factory, IID_IRemoteJobControl, reinterpret_cast<void**>(&object)),
                  CLASS_E_NOAGGREGATION);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IRemoteJobControl, reinterpret_cast<void**>(&object)), S_OK);
        EXPECT_EQ(WaitForSingleObject(JobGlobals::ServerStopEvent(), 0), WAIT_TIMEOUT);
        // The class object lives in the server's frame, which ends once the
        // server stops: let go of it first.
        factory->Release();
        object->Release();
        // The last object went: the server stops.
        EXPECT_EQ(WaitForSingleObject(JobGlobals::ServerStopEvent(), INFINITE), WAIT_OBJECT_0);
        CoUninitialize();
    });
    first.join();
}

} // namespace
