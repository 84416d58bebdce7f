// A flat 2D field task through the real job-control server: this test is the
// client. It registers the computation module with tessaro-regsvr and the
// program with "tessaro /regserver" (both run as child processes), creates and
// fills a task in process, and hands it to `RemoteJobControl`, whose creation
// starts "tessaro -embedding". The outcome that comes back by value must equal
// the same task run in process.
//
// Every wait is bounded; a watchdog ends the test process should any call
// still not return.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tests/ChildProcesses.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/field2d/InputOwnership.h"
#include "interfaces/ComInterfaces.h"
#include "interfaces/JobInterfaces.h"
#include "interfaces/OutcomeRecords.h"
#include "interfaces/tests/RegistryTestSupport.h"
#include "platform/com/ProxyStub.h"
#include "platform/registry/Registry.h"
#include "platform/win/Kernel.h"
#include "platform/win/MessageQueue.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What RunJob returns when a progress report was answered with kJobAbandon.
constexpr HRESULT kAborted = static_cast<HRESULT>(0x852102C9u);
// The server reports it back scaled: 4 x 64 + 32 = 288 in each queue status.
constexpr int16_t kClientPriority = 4;
// Bounds one child's run and one wait for the servers to go. A single such wait stays well under
// the fixture's 90 s watchdog, so it fails as an ordinary assertion instead of aborting the
// process.
constexpr auto kChildWait = 20s;

// ---------------------------------------------------------------------------
// Processes

int RunChild(const std::vector<std::string>& args, std::chrono::milliseconds limit = kChildWait)
{
    return e2e::RunChild(args, limit);
}

// The running job-control servers this process started: its children whose
// program is the tessaro executable. A server that exited is not listed.
std::vector<pid_t> RunningServers()
{
    std::error_code ec;
    // The kernel's exe links hold resolved paths, so the program's path is resolved too before
    // they are compared.
    const fs::path program = fs::canonical(TESSARO_PROGRAM_PATH, ec);
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        // Process folders in /proc are named by their number alone; the other entries there are
        // passed over.
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may end between the listing and this read; it is then skipped like one that is
        // not running.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...: comm may hold spaces and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        // In "812 (tessaro) S 790 ..." the scan starts after the last parenthesis and gives state
        // S and parent 790. A zombie (Z) has exited and just waits to be reaped, so it does not
        // count as a running server.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != getpid() || state == 'Z')
            continue;
        std::error_code linkError;
        // A failed read gives an empty path, which matches no resolved program path.
        if (fs::read_symlink(entry.path() / "exe", linkError) == program)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// Servers exit by themselves some time after their last client left, so this polls every 10 ms
// instead of looking once. The list is read before the clock, so even a zero limit gets one look.
bool WaitForNoServer(std::chrono::milliseconds limit = kChildWait)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!RunningServers().empty()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}


// ---------------------------------------------------------------------------
// The registry

using regtest::ClassesSnapshot;
using regtest::Snapshot;

// Turns each byte into one UTF-16 unit, which is right for ASCII paths only.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// ---------------------------------------------------------------------------
// The task

struct PointSpec {
    double u, v, value;
    bool exact;
};

// A record over cells [0, 4) x [0, 5) of a rotated grid with value points at
// the given grid positions; its blocks come from the heap the module frees.
FlatField2DInputD MakeInput(const std::vector<PointSpec>& points)
{
    FlatField2DInputD r{};
    r.origin = {10, -4};
    r.cellStep = 2.5;
    r.angle = 30;
    // Built from the same origin, step and angle as the record, so the world coordinates computed
    // below match the grid positions under the task's own geometry.
    GridMetric2DRef metric(GridMetric2D::CreateD({10, -4}, 2.5, 30));
    KVS::Array<ValuePointD> layer;
    layer.items = static_cast<ValuePointD*>(KVS::MemAlloc(sizeof(ValuePointD) * points.size()));
    layer.count = int32_t(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        ValuePointD& p = layer.items[i];
        // Gives the element defined values first, as the block comes from the allocator and just
        // some fields are set below.
        p = ValuePointD{};
        metric->GridToWorld(points[i].u, points[i].v, p.x, p.y);
        p.value = points[i].value;
        p.weight = 1;
        p.exact = points[i].exact ? 1 : 0;
    }
    r.valueLayers.items = static_cast<KVS::Array<ValuePointD>*>(KVS::MemAlloc(sizeof layer));
    r.valueLayers.items[0] = layer;
    r.valueLayers.count = 1;
    r.valueLayers.capacity = 1;
    r.windowLow = {0, 0};
    r.windowHigh = {4, 5};
    r.weights = {1, 1, 1, 1};
    r.anisotropy = {1, 0};
    // No finite value can cross these limits, so the bounds stay out of play.
    r.lowerBound = -std::numeric_limits<double>::infinity();
    r.upperBound = std::numeric_limits<double>::infinity();
    r.constraintPrecision = 1e-6;
    return r;
}

// One point is marked exact and the others are not, so both kinds go through the server.
const std::vector<PointSpec> kRelief = {
    {0.5, 0.5, 3.0, false}, {4.5, 0.5, 5.0, false}, {2.0, 2.0, 8.0, true},
    {0.5, 3.5, 4.0, false}, {4.5, 3.5, 1.0, false}, {3.3, 2.7, 6.0, false},
};
const std::vector<PointSpec> kProperty = {
    {1.0, 1.0, 0.1, false}, {4.0, 1.0, 0.3, false}, {2.5, 3.0, 0.2, true}, {0.2, 3.8, 0.25, false},
};

// A double task of a relief and one deterministic property, made in process.
IBSFlatField2DTaskD* NewTask()
{
    IBSFlatField2DTaskD* task = nullptr;
    // EXPECT, since ASSERT can only be used in functions returning void; the null check below
    // takes its place.
    EXPECT_EQ(CoCreateInstance(CLSID_CoBSFlatField2DTaskD, nullptr, CLSCTX_INPROC_SERVER, IID_IBSFlatField2DTaskD,
                               reinterpret_cast<void**>(&task)),
              S_OK);
    if (!task)
        return nullptr;
    FlatField2DInputD relief = MakeInput(kRelief);
    EXPECT_EQ(task->SetParameters(2, &relief, 2, 2), S_OK);
    FlatField2DInputD property = MakeInput(kProperty);
    EXPECT_EQ(task->AddDeterminedProperty(&property, 3, 0.5), S_OK);
    // The setters took the arrays; what is left is empty.
    FlatField2DInputD::DestroyMembers(&relief);
    FlatField2DInputD::DestroyMembers(&property);
    // The caller owns the one reference left, which is why tests can expect 0 from their last
    // Release.
    return task;
}

// Everything an outcome hands out, moved out through its own interface.
FlatField2DOutcomeDataD TakeAll(IUnknown* outcome)
{
    // Starts empty, so a failed QueryInterface still returns a defined record.
    FlatField2DOutcomeDataD d{};
    IBSFlatField2DOutcomeD* own = nullptr;
    EXPECT_EQ(outcome->QueryInterface(IID_IBSFlatField2DOutcomeD, reinterpret_cast<void**>(&own)), S_OK);
    if (!own)
        return d;
    // The getter fills another pair type than the record holds, so the origin is carried over
    // member by member.
    RealPairT<double> origin{};
    EXPECT_EQ(own->GetGridGeometryD(&origin, &d.geometry.step, &d.geometry.angle, &d.geometry.low, &d.geometry.high,
                                    &d.geometry.cellRatio),
              S_OK);
    d.geometry.origin.x = origin.x;
    d.geometry.origin.y = origin.y;
    // From here on blocks change owner instead of being copied: an outcome can be emptied once,
    // and the caller frees the record with DestroyFlatField2DOutcomeData.
    EXPECT_EQ(own->TakeGridValuesD(&d.reliefNodes), S_OK);
    EXPECT_EQ(own->TakeValueLayerFits(&d.valueLayerFits), S_OK);
    EXPECT_EQ(own->TakeNormalLayerFits(&d.normalLayerFits), S_OK);
    EXPECT_EQ(own->TakeNormalLayerNormals(&d.normalLayerNormals), S_OK);
    EXPECT_EQ(own->TakePropertyNodes(&d.propertyNodes), S_OK);
    EXPECT_EQ(own->TakePropertyValues(&d.propertyValues), S_OK);
    EXPECT_EQ(own->TakeStochasticPropertyNodes(&d.stochasticPropertyNodes), S_OK);
    EXPECT_EQ(own->TakeStochasticPropertyValues(&d.stochasticPropertyValues), S_OK);
    own->Release();
    return d;
}

// Compares bytes, not numbers, so the two runs must agree to the last bit: 0.0 and -0.0 differ,
// and equal NaN patterns match. Sizes come first, as the row loop indexes both tables by the first
// one's counts.
template <class T>
void ExpectSameTable(const RowTable<T>& got, const RowTable<T>& want, const std::string& what)
{
    ASSERT_EQ(got.rowCount, want.rowCount) << what;
    ASSERT_EQ(got.colCount, want.colCount) << what;
    for (int32_t i = 0; i < got.rowCount; ++i)
        ASSERT_EQ(std::memcmp(got.rows[i], want.rows[i], sizeof(T) * size_t(got.colCount)), 0) << what << " row " << i;
}

template <class T>
void ExpectSameLists(const KVS::Array<KVS::Array<T>>& got, const KVS::Array<KVS::Array<T>>& want,
                     const std::string& what)
{
    ASSERT_EQ(got.count, want.count) << what;
    for (int32_t i = 0; i < got.count; ++i) {
        ASSERT_EQ(got.items[i].count, want.items[i].count) << what << " " << i;
        // An empty list may have no block, and memcmp must not be given a null pointer even for 0
        // bytes.
        if (got.items[i].count) {
            EXPECT_EQ(std::memcmp(got.items[i].items, want.items[i].items, sizeof(T) * size_t(got.items[i].count)), 0)
                << what << " " << i;
        }
    }
}

template <class T>
void ExpectSameTables(const KVS::Array<RowTable<T>>& got, const KVS::Array<RowTable<T>>& want,
                      const std::string& what)
{
    ASSERT_EQ(got.count, want.count) << what;
    // The index joins the label, so a failure tells which property differs.
    for (int32_t i = 0; i < got.count; ++i)
        ExpectSameTable(got.items[i], want.items[i], what + " " + std::to_string(i));
}

void ExpectSameOutcome(const FlatField2DOutcomeDataD& got, const FlatField2DOutcomeDataD& want)
{
    EXPECT_EQ(got.geometry.origin.x, want.geometry.origin.x);
    EXPECT_EQ(got.geometry.origin.y, want.geometry.origin.y);
    EXPECT_EQ(got.geometry.step, want.geometry.step);
    EXPECT_EQ(got.geometry.angle, want.geometry.angle);
    // Each corner is packed into one value, so a single comparison covers the whole cell index.
    EXPECT_EQ(PackCell(got.geometry.low), PackCell(want.geometry.low));
    EXPECT_EQ(PackCell(got.geometry.high), PackCell(want.geometry.high));
    EXPECT_EQ(got.geometry.cellRatio, want.geometry.cellRatio);
    ExpectSameTable(got.reliefNodes, want.reliefNodes, "relief nodes");
    ExpectSameLists(got.valueLayerFits, want.valueLayerFits, "value layer fits");
    ExpectSameLists(got.normalLayerFits, want.normalLayerFits, "normal layer fits");
    ExpectSameLists(got.normalLayerNormals, want.normalLayerNormals, "normal layer normals");
    ExpectSameTables(got.propertyNodes, want.propertyNodes, "property nodes");
    ExpectSameTables(got.propertyValues, want.propertyValues, "property values");
    // The counts are enough here: NewTask adds no stochastic property.
    EXPECT_EQ(got.stochasticPropertyNodes.count, want.stochasticPropertyNodes.count);
    EXPECT_EQ(got.stochasticPropertyValues.count, want.stochasticPropertyValues.count);
}

// ---------------------------------------------------------------------------
// The client's objects, on the test's stack; calls reach them on the test's
// thread, which serves its apartment while it waits in RunJob.

class TestCallback final : public IJobCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        if (riid == IID_IUnknown || riid == IID_IJobCallback) {
            *ppv = static_cast<IJobCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the stack and is not deleted by Release; the count is kept so that the
    // test can see when the server has let go.
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    // The server's release of the callback arrives as a call into this
    // apartment, served while it looks at its queue; the callback must stay
    // until then. False when the release did not come within 5 s.
    bool WaitUntilReleased()
    {
        // refs is back at 1 when the test's own reference is the last one left. With 1 ms of sleep
        // a turn, 5000 turns make the 5 s.
        for (int i = 0; i < 5000 && refs != 1; ++i) {
            MSG m;
            // PM_NOREMOVE, because the message itself is not wanted: the call is made for the
            // incoming calls it lets through.
            PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
            Sleep(1);
        }
        return refs == 1;
    }
    HRESULT BeginStages(const WCHAR* t, int16_t count, const WCHAR** stageNames) override
    {
        ++beginCalls;
        title = t ? t : u"";
        // Keeps the stages of the latest run if the callback serves several.
        names.clear();
        for (int16_t k = 0; k < count; ++k)
            names.emplace_back(stageNames[k]);
        // Lets the stages' report interval pass, so the run's first check
        // reports instead of only the closing reports, whose answer a run
        // does not act upon.
        if (beginDelayMs)
            Sleep(beginDelayMs);
        return S_OK;
    }
    HRESULT Progress(int16_t stage, double position, int* command) override
    {
        // Recorded before the answer, so the report that is told to abandon the run is in the list
        // too; the abort test counts on exactly one.
        reports.push_back({stage, position});
        *command = progressCommand;
        return S_OK;
    }
    // Goes on whatever is asked while the job is queued; progressCommand acts on the run's reports
    // alone, so an abort cannot hit the job before its turn.
    HRESULT QueueStatus(int state, int position, int priority, int* command) override
    {
        queue.push_back({state, position, priority});
        *command = kJobGoOn;
        return S_OK;
    }
    HRESULT Reserved6() override { return S_OK; }

    struct Report {
        int16_t stage;
        double position;
    };
    struct Queued {
        int state, position, priority;
    };
    // The test's own reference, which WaitUntilReleased takes as the resting state.
    int refs = 1;
    int beginCalls = 0;
    int progressCommand = kJobGoOn;
    DWORD beginDelayMs = 0;
    std::u16string title;
    std::vector<std::u16string> names;
    std::vector<Report> reports;
    std::vector<Queued> queue;
};

// The progress object that Run takes directly, for the comparison runs in this process. It records
// the title and stage names to set against what came through the server, and answers each report
// with go on.
class TestProgress final : public IJobProgress {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        if (riid == IID_IUnknown || riid == IID_IJobProgress) {
            *ppv = static_cast<IJobProgress*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    HRESULT BeginStages(const WCHAR* t, uint16_t count, const WCHAR** stageNames) override
    {
        title = t ? t : u"";
        // Appends without clearing, so each run needs an object of its own.
        for (uint16_t k = 0; k < count; ++k)
            names.emplace_back(stageNames[k]);
        return S_OK;
    }
    HRESULT Progress(uint16_t, double, int32_t* command) override
    {
        *command = kJobGoOn;
        return S_OK;
    }
    int refs = 1;
    std::u16string title;
    std::vector<std::u16string> names;
};

// ---------------------------------------------------------------------------

class JobControlEndToEnd : public ::testing::Test {
protected:
    // The environment comes first: the database is closed once it names the new registry file, so
    // this process does not go on using an earlier test's. What the test does later, children
    // included, then works in the private folder.
    void SetUp() override
    {
        const std::string dir = e2e::NewPrivateRuntime("e2e");
        ASSERT_FALSE(dir.empty());
        dir_ = dir;
        tessaro_registry::CloseDatabase();
        // S_OK and not S_FALSE: an apartment left on this thread by an earlier test fails here. A
        // single-threaded apartment makes the server's calls to the callbacks arrive on the test's
        // own thread.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        RegisterJobControlInterfaces();
    }
    // The order matters. COM is closed first, so this client's last connections end and a server
    // has no reason to stay; then the servers are awaited, and the folder with their registry and
    // sockets is deleted last.
    void TearDown() override
    {
        CoUninitialize();
        EXPECT_TRUE(WaitForNoServer()) << "a server outlived its test";
        tessaro_registry::CloseDatabase();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The module holds the task classes and the program the job control; both must be in the
    // registry before a test creates a task and a RemoteJobControl. A failed ASSERT returns from
    // this function only, and the test then goes on to its own checks.
    static void RegisterBoth()
    {
        ASSERT_EQ(RunChild({TESSARO_REGSVR_PATH, TESSARO64_MODULE_PATH}), 0);
        ASSERT_EQ(RunChild({TESSARO_PROGRAM_PATH, "/regserver"}), 0);
    }
    // Returns null on failure, which the callers check. Creating the object starts the server as a
    // side effect, and the server stays while a client holds the reference.
    static IRemoteJobControl* NewJobControl()
    {
        IRemoteJobControl* control = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_RemoteJobControl, nullptr, CLSCTX_SERVER, IID_IRemoteJobControl,
                                   reinterpret_cast<void**>(&control)),
                  S_OK);
        return control;
    }

    fs::path dir_;
    // Starts with the fixture, which gtest makes anew for each test, and stops after TearDown, so
    // the final wait for servers is covered too.
    e2e::Watchdog watchdog_{90s};
};

TEST_F(JobControlEndToEnd, ATaskRunByTheServerGivesTheInProcessOutcome)
{
    RegisterBoth();
    IBSFlatField2DTaskD* task = NewTask();
    ASSERT_NE(task, nullptr);
    IBSJob* job = nullptr;
    ASSERT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);

    IRemoteJobControl* control = NewJobControl();
    ASSERT_NE(control, nullptr);
    // Looked up before the job runs, so it shows that creation alone started the server.
    const std::vector<pid_t> servers = RunningServers();
    EXPECT_EQ(servers.size(), 1u) << "creating the object started one server";

    TestCallback callback;
    IUnknown* outcome = nullptr;
    ASSERT_EQ(control->RunJob(job, u"internal", nullptr, kClientPriority, &callback, &outcome), S_OK);
    ASSERT_NE(outcome, nullptr);
    FlatField2DOutcomeDataD remote = TakeAll(outcome);
    // The outcome came by value, so it is an object of this process with this test as its sole
    // owner.
    EXPECT_EQ(outcome->Release(), 0u);

    // What the client heard: the queue before the turn, then the run's stages
    // and reports on declared stages only.
    ASSERT_FALSE(callback.queue.empty());
    for (const auto& q : callback.queue)
        EXPECT_EQ(q.priority, kClientPriority * 64 + 32);
    EXPECT_EQ(callback.beginCalls, 1);
    EXPECT_EQ(callback.title, u"Calculate");
    EXPECT_EQ(callback.names, (std::vector<std::u16string>{u"Relief stage", u"Attrib stage"}));
    ASSERT_FALSE(callback.reports.empty());
    // Stage indexes must fall within the two names above, and positions within the closed range 0
    // to 500.
    for (const auto& r : callback.reports) {
        EXPECT_GE(r.stage, 0);
        EXPECT_LT(r.stage, 2);
        EXPECT_GE(r.position, 0.0);
        EXPECT_LE(r.position, 500.0);
    }
    // The run has to close with a report of the last stage at full scale, however few reports came
    // between.
    EXPECT_EQ(callback.reports.back().stage, 1);
    EXPECT_EQ(callback.reports.back().position, 500.0);
    // Waited for here because the callback is on the stack: a release that arrived after the test
    // body would reach a dead object.
    EXPECT_TRUE(callback.WaitUntilReleased()) << "the server let the callback go";

    // The same task in process: the client's copy was not touched by the trip.
    TestProgress progress;
    IUnknown* local = nullptr;
    // job is still the client's own object, so this is a direct call that blocks the test's thread
    // until the run is done.
    ASSERT_EQ(job->Run(&progress, &local), S_OK);
    ASSERT_NE(local, nullptr);
    FlatField2DOutcomeDataD inProcess = TakeAll(local);
    local->Release();
    EXPECT_EQ(progress.names, callback.names);
    EXPECT_EQ(progress.title, callback.title);
    // Two empty outcomes would compare equal too; these checks make sure that there is something
    // to compare.
    EXPECT_GT(inProcess.reliefNodes.rowCount, 0);
    ASSERT_EQ(inProcess.propertyValues.count, 1);
    ExpectSameOutcome(remote, inProcess);

    DestroyFlatField2DOutcomeData(remote);
    DestroyFlatField2DOutcomeData(inProcess);
    // job and task are two references to one object, so the count can reach 0 only with the second
    // Release.
    job->Release();
    EXPECT_EQ(task->Release(), 0u);

    // The last client goes: the server exits by itself.
    EXPECT_EQ(control->Release(), 0u);
    // Asked before TearDown, while this apartment is still open, to show that releasing the object
    // was enough.
    EXPECT_TRUE(WaitForNoServer());
}

TEST_F(JobControlEndToEnd, AnAbortFromTheCallbackEndsTheJobWithoutOutcome)
{
    RegisterBoth();
    IBSFlatField2DTaskD* task = NewTask();
    ASSERT_NE(task, nullptr);
    IRemoteJobControl* control = NewJobControl();
    ASSERT_NE(control, nullptr);
    IBSJob* job = nullptr;
    ASSERT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);

    TestCallback aborting;
    aborting.progressCommand = kJobAbandon;
    aborting.beginDelayMs = 520;
    IUnknown* outcome = nullptr;
    // The abort has a failure code of its own, unlike the cancelled call in the next test, where
    // the refusal happens on the client's side.
    EXPECT_EQ(control->RunJob(job, u"internal", nullptr, kClientPriority, &aborting, &outcome), kAborted);
    EXPECT_EQ(outcome, nullptr);
    // A second report would mean that the run worked on after being told to end.
    EXPECT_EQ(aborting.reports.size(), 1u) << "the job stopped at the report that asked it to";
    EXPECT_TRUE(aborting.WaitUntilReleased()) << "the server let the callback go";

    // The object and its server go on with the next job.
    TestCallback plain;
    // Uses the same control and the same job again, so the abort must not have left a mark on
    // either.
    ASSERT_EQ(control->RunJob(job, u"internal", nullptr, kClientPriority, &plain, &outcome), S_OK);
    ASSERT_NE(outcome, nullptr);
    outcome->Release();
    EXPECT_TRUE(plain.WaitUntilReleased()) << "the server let the callback go";

    job->Release();
    task->Release();
    control->Release();
    EXPECT_TRUE(WaitForNoServer());
}

// The client decides to stop once the run's work is done (at the property
// stage's reports of full scale), too late for the server to hear it: the
// finished outcome does not cross, its first piece being refused, and the
// server lets it go; the next job over the same object gives the whole
// outcome, the same as in process.
class StopAfterTheWorkCallback final : public IJobCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        *ppv = nullptr;
        // Hands out this object, not inner: the server's reports must come through the Progress
        // below, which sets stop.
        if (!(riid == IID_IUnknown || riid == IID_IJobCallback))
            return E_NOINTERFACE;
        *ppv = static_cast<IJobCallback*>(this);
        AddRef();
        return S_OK;
    }
    // Counting is left to inner, so its WaitUntilReleased also works for this class.
    ULONG AddRef() override { return inner.AddRef(); }
    ULONG Release() override { return inner.Release(); }
    HRESULT BeginStages(const WCHAR* t, int16_t count, const WCHAR** names) override
    {
        return inner.BeginStages(t, count, names);
    }
    HRESULT Progress(int16_t stage, double position, int* command) override
    {
        // Sets the flag, yet still answers with inner's go on, so the server is not told to stop
        // and carries the run to its end.
        if (stage == 1 && position >= 500.0)
            stop = true;
        return inner.Progress(stage, position, command);
    }
    HRESULT QueueStatus(int state, int position, int priority, int* command) override
    {
        return inner.QueueStatus(state, position, priority, command);
    }
    HRESULT Reserved6() override { return S_OK; }
    TestCallback inner;
    // Read through a plain pointer by the stop scope in the test, so the callback must outlive
    // that scope.
    bool stop = false;
};

TEST_F(JobControlEndToEnd, AStopAfterTheRunsWorkKeepsItsOutcomeFromCrossing)
{
    RegisterBoth();
    IBSFlatField2DTaskD* task = NewTask();
    ASSERT_NE(task, nullptr);
    IRemoteJobControl* control = NewJobControl();
    ASSERT_NE(control, nullptr);
    IBSJob* job = nullptr;
    ASSERT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);

    StopAfterTheWorkCallback late;
    IUnknown* outcome = nullptr;
    uint64_t refused = 0;
    {
        // The lambda captures nothing and gets the flag's address as its argument. The scope ends
        // with this block because stop stays true: were it still in force, the callback's release
        // and the next job would run under the same stop condition.
        const Com::CallStopScope scope([](const void* flag) { return *static_cast<const bool*>(flag); }, &late.stop);
        EXPECT_EQ(control->RunJob(job, u"internal", nullptr, kClientPriority, &late, &outcome), RPC_E_CALL_CANCELED);
        // Read inside the block, as the count goes with the scope.
        refused = scope.Refused();
    }
    EXPECT_EQ(outcome, nullptr);
    EXPECT_TRUE(late.stop);
    EXPECT_EQ(refused, 1u) << "the outcome's first piece was the one call refused";
    ASSERT_FALSE(late.inner.reports.empty());
    EXPECT_EQ(late.inner.reports.back().stage, 1);
    EXPECT_EQ(late.inner.reports.back().position, 500.0) << "the run itself ended";
    EXPECT_TRUE(late.inner.WaitUntilReleased()) << "the server let the callback go";

    TestCallback plain;
    // The job and the control are those of the refused run, so a whole outcome now shows that the
    // refusal spoiled neither.
    ASSERT_EQ(control->RunJob(job, u"internal", nullptr, kClientPriority, &plain, &outcome), S_OK);
    ASSERT_NE(outcome, nullptr);
    FlatField2DOutcomeDataD remote = TakeAll(outcome);
    EXPECT_EQ(outcome->Release(), 0u);
    EXPECT_TRUE(plain.WaitUntilReleased()) << "the server let the callback go";
    TestProgress progress;
    IUnknown* local = nullptr;
    ASSERT_EQ(job->Run(&progress, &local), S_OK);
    ASSERT_NE(local, nullptr);
    FlatField2DOutcomeDataD inProcess = TakeAll(local);
    local->Release();
    ExpectSameOutcome(remote, inProcess);
    DestroyFlatField2DOutcomeData(remote);
    DestroyFlatField2DOutcomeData(inProcess);

    job->Release();
    task->Release();
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_TRUE(WaitForNoServer());
}

// A flat 3D task: 4 x 5 x 6 cells of a rotated box, two layers of points,
// conjugate gradients; made in process.
IBSFlatField3DTaskD* New3DTask()
{
    IBSFlatField3DTaskD* task = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_CoBSFlatField3DTaskD, nullptr, CLSCTX_INPROC_SERVER, IID_IBSFlatField3DTaskD,
                               reinterpret_cast<void**>(&task)),
              S_OK);
    if (!task)
        return nullptr;
    FlatField3DInputD r{};
    // 4, 5 and 6 cells come back as 9, 11 and 13 values along the axes, 2n + 1 each, which the
    // test checks.
    r.cellCounts = {4, 5, 6};
    r.lowCorner = {10, -3, 100};
    r.highCorner = {19, 3.25, 103};
    r.angle = 20;
    const Point3DD first[] = {{11, -2, 101, 3, 1, 0}, {15, 1, 102, -1, 2, 1}, {18, 2, 100.5, 4, 0.5, 0}};
    const Point3DD second[] = {{13, 0, 102.5, 2, 1.5, 1}};
    for (const auto& layer : {std::vector<Point3DD>(std::begin(first), std::end(first)),
                              std::vector<Point3DD>(std::begin(second), std::end(second))}) {
        KVS::Array<Point3DD> a;
        a.count = int32_t(layer.size());
        a.items = static_cast<Point3DD*>(KVS::MemAlloc(sizeof(Point3DD) * layer.size()));
        std::memcpy(static_cast<void*>(a.items), layer.data(), sizeof(Point3DD) * layer.size());
        // Appending hands the block over to r, whose DestroyMembers frees whatever the task did
        // not take.
        KVS::Append(r.pointLayers, a);
    }
    r.weights = {0.5, 1, 0.25, 2};
    r.solver = NewSolverOption3D(kSolver3DConjugateGradients, 1e-10);
    EXPECT_EQ(task->SetParameters(3, 2, &r, 2), S_OK);
    FlatField3DInputD::DestroyMembers(&r);
    return task;
}

// Both grids are moved out, so the caller frees them with DestroyFlatField3DOutcomeData; they stay
// empty when the interface is not there.
FlatField3DOutcomeDataD TakeGrids(IUnknown* outcome)
{
    FlatField3DOutcomeDataD d{};
    IBSFlatField3DOutcomeD* own = nullptr;
    EXPECT_EQ(outcome->QueryInterface(IID_IBSFlatField3DOutcomeD, reinterpret_cast<void**>(&own)), S_OK);
    if (!own)
        return d;
    EXPECT_EQ(own->TakeGridValues3D(&d.valueGrid), S_OK);
    EXPECT_EQ(own->TakeGridGradients3D(&d.gradientGrid), S_OK);
    own->Release();
    return d;
}

// Compares whole runs of the innermost axis: a 9 x 11 x 13 grid makes 99 comparisons of 13 values.
// The extents are asserted first, because the loops index both grids by those of got.
template <class T>
void ExpectSameGrid(const RowTable3D<T>& got, const RowTable3D<T>& want, const std::string& what)
{
    ASSERT_EQ(got.d0, want.d0) << what;
    ASSERT_EQ(got.d1, want.d1) << what;
    ASSERT_EQ(got.d2, want.d2) << what;
    for (int32_t k = 0; k < got.d0; ++k)
        for (int32_t j = 0; j < got.d1; ++j)
            ASSERT_EQ(std::memcmp(got.tables[k][j], want.tables[k][j], sizeof(T) * size_t(got.d2)), 0)
                << what << " " << k << " " << j;
}

TEST_F(JobControlEndToEnd, AFlat3DTaskRunByTheServerGivesTheInProcessOutcome)
{
    RegisterBoth();
    IBSFlatField3DTaskD* task = New3DTask();
    ASSERT_NE(task, nullptr);
    IBSJob* job = nullptr;
    ASSERT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);
    IRemoteJobControl* control = NewJobControl();
    ASSERT_NE(control, nullptr);

    TestCallback callback;
    IUnknown* outcome = nullptr;
    ASSERT_EQ(control->RunJob(job, u"internal", nullptr, kClientPriority, &callback, &outcome), S_OK);
    ASSERT_NE(outcome, nullptr);
    FlatField3DOutcomeDataD remote = TakeGrids(outcome);
    EXPECT_EQ(outcome->Release(), 0u);
    EXPECT_EQ(callback.title, u"Calculate");
    EXPECT_EQ(callback.names, std::vector<std::u16string>{u"Stage 0"});
    // Accepts a run without any reports, unlike the 2D test; those that come must belong to the
    // single stage.
    for (const auto& r : callback.reports) {
        EXPECT_EQ(r.stage, 0);
        EXPECT_LE(r.position, 490.0);
    }
    EXPECT_TRUE(callback.WaitUntilReleased()) << "the server let the callback go";

    TestProgress progress;
    IUnknown* local = nullptr;
    ASSERT_EQ(job->Run(&progress, &local), S_OK);
    FlatField3DOutcomeDataD inProcess = TakeGrids(local);
    local->Release();
    EXPECT_EQ(inProcess.valueGrid.d0, 9);
    EXPECT_EQ(inProcess.valueGrid.d1, 11);
    EXPECT_EQ(inProcess.valueGrid.d2, 13);
    ExpectSameGrid(remote.valueGrid, inProcess.valueGrid, "values");
    ExpectSameGrid(remote.gradientGrid, inProcess.gradientGrid, "gradients");

    DestroyFlatField3DOutcomeData(remote);
    DestroyFlatField3DOutcomeData(inProcess);
    job->Release();
    EXPECT_EQ(task->Release(), 0u);
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_TRUE(WaitForNoServer());
}

// A heap block of the elements, as clients build the arrays they hand over.
template <class T>
KVS::Array<T> HeapCopy(const std::vector<T>& items)
{
    // The elements are copied as bytes, so T must be trivially copyable. The callers append the
    // array to an input record, whose DestroyMembers frees it.
    KVS::Array<T> a;
    a.count = int32_t(items.size());
    a.items = static_cast<T*>(KVS::MemAlloc(sizeof(T) * items.size()));
    std::memcpy(static_cast<void*>(a.items), items.data(), sizeof(T) * items.size());
    return a;
}

// A flat 2D process task: a 5 x 4-cell window, trend points of distinct
// values and weights, one conditioning layer, three realisations.
IBSFlatProcess2DTaskD* NewProcessTask()
{
    IBSFlatProcess2DTaskD* task = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_CoBSFlatProcess2DTaskD, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IBSFlatProcess2DTaskD, reinterpret_cast<void**>(&task)),
              S_OK);
    if (!task)
        return nullptr;
    // Gives the braced lists a type: HeapCopy cannot deduce its T from braces alone.
    auto layer = [](std::vector<ValuePointD> points) { return HeapCopy(points); };
    StochasticPropertyInputD r{};
    r.origin = {10, -4};
    r.cellStep = 2;
    r.angle = 0;
    KVS::Append(r.trendLayers, layer({{11, -3, 5, 1, 0}, {15, -1, 7, 2, 0}, {13, 2, 4, 0.5, 0}}));
    KVS::Append(r.conditionLayers, layer({{14, 0, 8, 3, 0}, {12, 3, 3, 1, 0}}));
    r.windowLow = {0, 0};
    r.windowHigh = {4, 5};
    r.weights = {1, 0.5, 0.25, 2};
    r.anisotropy = {1, 0};
    // More than one, so that the test can compare realisations with each other as well as between
    // the runs.
    r.realisationCount = 3;
    r.sigmaFactor = 1.5;
    EXPECT_EQ(task->SetParameters(3, &r, 2, 2), S_OK);
    StochasticPropertyInputD::DestroyMembers(&r);
    return task;
}

// As in TakeAll, the blocks change owner: the caller has to free the record with
// DestroyFlatProcess2DOutcomeData.
FlatProcess2DOutcomeDataD TakeRealisations(IUnknown* outcome)
{
    FlatProcess2DOutcomeDataD d{};
    IBSFlatProcess2DOutcomeD* own = nullptr;
    EXPECT_EQ(outcome->QueryInterface(IID_IBSFlatProcess2DOutcomeD, reinterpret_cast<void**>(&own)), S_OK);
    if (!own)
        return d;
    EXPECT_EQ(own->TakeRealisationNodes(&d.realisationNodes), S_OK);
    EXPECT_EQ(own->TakeTrendPointValues(&d.trendPointValues), S_OK);
    EXPECT_EQ(own->TakeConditionPointValues(&d.conditionPointValues), S_OK);
    own->Release();
    return d;
}

// The arrays nest three deep; the count of each level is asserted before the next is indexed, so a
// missing layer fails the test instead of being read past the end.
void ExpectSamePointValues(const KVS::Array<KVS::Array<KVS::Array<double>>>& got,
                           const KVS::Array<KVS::Array<KVS::Array<double>>>& want, const char* what)
{
    ASSERT_EQ(got.count, want.count) << what;
    for (int32_t r = 0; r < got.count; ++r) {
        ASSERT_EQ(got.items[r].count, want.items[r].count) << what;
        for (int32_t l = 0; l < got.items[r].count; ++l) {
            const auto& a = got.items[r].items[l];
            const auto& b = want.items[r].items[l];
            ASSERT_EQ(a.count, b.count) << what;
            EXPECT_EQ(std::memcmp(a.items, b.items, sizeof(double) * size_t(a.count)), 0) << what << " " << r;
        }
    }
}

TEST_F(JobControlEndToEnd, AProcessTaskRunByTheServerGivesTheInProcessRealisations)
{
    RegisterBoth();
    IBSFlatProcess2DTaskD* task = NewProcessTask();
    ASSERT_NE(task, nullptr);
    IBSJob* job = nullptr;
    ASSERT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);
    IRemoteJobControl* control = NewJobControl();
    ASSERT_NE(control, nullptr);

    TestCallback callback;
    IUnknown* outcome = nullptr;
    ASSERT_EQ(control->RunJob(job, u"internal", nullptr, kClientPriority, &callback, &outcome), S_OK);
    ASSERT_NE(outcome, nullptr);
    FlatProcess2DOutcomeDataD remote = TakeRealisations(outcome);
    EXPECT_EQ(outcome->Release(), 0u);
    EXPECT_TRUE(callback.WaitUntilReleased()) << "the server let the callback go";

    // In process on a thread of its own, whose generator starts at 1 as the
    // server's job thread does.
    FlatProcess2DOutcomeDataD inProcess{};
    // The test's thread waits in join, so the job and inProcess are used by one thread at a time.
    // A failed ASSERT leaves just the lambda; inProcess then stays empty, and the count check
    // below ends the test.
    std::thread([&] {
        TestProgress progress;
        IUnknown* local = nullptr;
        ASSERT_EQ(job->Run(&progress, &local), S_OK);
        inProcess = TakeRealisations(local);
        local->Release();
    }).join();

    ASSERT_EQ(remote.realisationNodes.count, 3);
    ASSERT_EQ(inProcess.realisationNodes.count, 3);
    for (int32_t k = 0; k < 3; ++k) {
        const auto& a = remote.realisationNodes.items[k];
        const auto& b = inProcess.realisationNodes.items[k];
        ASSERT_EQ(a.rowCount, b.rowCount);
        ASSERT_EQ(a.colCount, b.colCount);
        // Equal but empty tables would pass the row loop without a single comparison.
        ASSERT_GT(a.rowCount * a.colCount, 0);
        for (int32_t i = 0; i < a.rowCount; ++i)
            EXPECT_EQ(std::memcmp(a.rows[i], b.rows[i], sizeof(*a.rows[i]) * size_t(a.colCount)), 0)
                << "realisation " << k << " row " << i;
    }
    // The realisations differ from each other, so equal runs really drew the same numbers.
    const auto& first = remote.realisationNodes.items[0];
    const auto& second = remote.realisationNodes.items[1];
    // One differing row is enough, so the loop below stops at the first it finds.
    bool differ = false;
    for (int32_t i = 0; i < first.rowCount && !differ; ++i)
        differ = std::memcmp(first.rows[i], second.rows[i], sizeof(*first.rows[i]) * size_t(first.colCount)) != 0;
    EXPECT_TRUE(differ);
    ExpectSamePointValues(remote.trendPointValues, inProcess.trendPointValues, "trend points");
    ExpectSamePointValues(remote.conditionPointValues, inProcess.conditionPointValues, "conditioning points");

    DestroyFlatProcess2DOutcomeData(remote);
    DestroyFlatProcess2DOutcomeData(inProcess);
    job->Release();
    EXPECT_EQ(task->Release(), 0u);
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_TRUE(WaitForNoServer());
}

TEST_F(JobControlEndToEnd, RegServerThenUnregServerLeavesTheRegistryAsItWas)
{
    // Done first so that the snapshot holds the module's classes: unregistering the program must
    // leave those alone, not just empty the registry.
    ASSERT_EQ(RunChild({TESSARO_REGSVR_PATH, TESSARO64_MODULE_PATH}), 0);
    const Snapshot before = ClassesSnapshot();
    ASSERT_FALSE(before.empty());

    ASSERT_EQ(RunChild({TESSARO_PROGRAM_PATH, "/regserver"}), 0);
    const Snapshot registered = ClassesSnapshot();
    WCHAR id[40];
    // The text form takes 38 characters with its braces, and a terminator, so 40 is enough; a
    // buffer too small would give 0.
    ASSERT_GT(StringFromGUID2(CLSID_RemoteJobControl, id, 40), 0);
    const std::u16string key = u"CLSID\\" + std::u16string(id) + u"\\LocalServer32";
    // Asserted before the same key is looked up with at below, which would throw if it were
    // missing.
    ASSERT_EQ(registered.count(key + u"|"), 1u);
    // Strings are stored with their terminator.
    EXPECT_EQ(registered.at(key + u"|"), u"1:" + Wide(TESSARO_PROGRAM_PATH) + std::u16string(1, u'\0'));

    ASSERT_EQ(RunChild({TESSARO_PROGRAM_PATH, "/unregserver"}), 0);
    // Whole snapshots are compared, so both a leftover key and one removed too many would fail.
    EXPECT_EQ(ClassesSnapshot(), before);
}

// ---------------------------------------------------------------------------
// The rifted 2D field task

// A double rifted task over cells [0, 4) x [0, 6) of the unit grid: a
// slanted rift with a weak coupling across it, value points on both sides,
// one deterministic property; cut along the rifts (switch 0) or resampled.
IBSRiftField2DTaskD* NewRiftTask(double resamplingSwitch)
{
    IBSRiftField2DTaskD* task = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_CoBSRiftField2DTaskD, nullptr, CLSCTX_INPROC_SERVER, IID_IBSRiftField2DTaskD,
                               reinterpret_cast<void**>(&task)),
              S_OK);
    if (!task)
        return nullptr;
    // Fields not set below keep zero or their default, which with a cellStep of 1 makes the unit
    // grid.
    RiftField2DInputD r{};
    r.cellStep = 1;
    r.windowHigh = {4, 6};
    KVS::Append(r.rifts, HeapCopy(std::vector<RiftSegmentD>{{2.2, -1, 3.7, 5}}));
    KVS::Append(r.coherenceWeights, 0.02);
    KVS::Append(r.valueLayers, HeapCopy(std::vector<ValuePointD>{
                                   {1, 1, 2, 1, 0}, {1.5, 3, 2.5, 2, 0}, {4.5, 1, 7, 1, 0}, {5, 3.5, 8, 0.5, 1}}));
    r.weights = {0.01, 0.1, 1, 1};
    r.anisotropy = {1, 0};
    r.lowerBound = -std::numeric_limits<double>::infinity();
    r.upperBound = std::numeric_limits<double>::infinity();
    r.constraintPrecision = 1e-3;
    EXPECT_EQ(task->SetParameters(3, &r, 2, 2), S_OK);
    RiftField2DInputD::DestroyMembers(&r);
    const ResamplingParametersD block{{1, 0, 1, 0.5, 2, 1}};
    // The same block is given for both switch values, so the two variants differ in the switch
    // alone.
    EXPECT_EQ(task->SetResamplingParameters(&block, resamplingSwitch), S_OK);
    // The property covers the same cells as the relief: step 1 and window {4, 6} again.
    FlatField2DInputD p{};
    p.cellStep = 1;
    p.windowHigh = {4, 6};
    KVS::Append(p.valueLayers, HeapCopy(std::vector<ValuePointD>{{1, 2, 0.1, 1, 0}, {5, 2, 0.4, 1, 0}}));
    p.weights = {0.1, 1, 1, 1};
    p.anisotropy = {1, 0};
    p.lowerBound = -std::numeric_limits<double>::infinity();
    p.upperBound = std::numeric_limits<double>::infinity();
    p.constraintPrecision = 1e-3;
    EXPECT_EQ(task->AddDeterminedProperty(&p, 1, 0.5), S_OK);
    FlatField2DInputD::DestroyMembers(&p);
    return task;
}

// Asks for triangles and meshes alike, since the switch decides which kind the relief comes in;
// taking the other kind still succeeds and gives an empty result.
RiftField2DOutcomeDataD TakeRiftOutcome(IUnknown* outcome)
{
    RiftField2DOutcomeDataD d{};
    IBSRiftField2DOutcomeD* own = nullptr;
    EXPECT_EQ(outcome->QueryInterface(IID_IBSRiftField2DOutcomeD, reinterpret_cast<void**>(&own)), S_OK);
    if (!own)
        return d;
    EXPECT_EQ(own->TakeReliefTriangles(&d.reliefTriangles), S_OK);
    EXPECT_EQ(own->TakeTriangleMesh(&d.reliefMesh), S_OK);
    EXPECT_EQ(own->TakeValueLayerFits(&d.valueLayerFits), S_OK);
    EXPECT_EQ(own->TakeNormalLayerFits(&d.normalLayerFits), S_OK);
    EXPECT_EQ(own->TakeNormalLayerNormals(&d.normalLayerNormals), S_OK);
    EXPECT_EQ(own->TakePropertyTriangles(&d.propertyTriangles), S_OK);
    EXPECT_EQ(own->TakePropertyTriangleValues(&d.propertyTriangleValues), S_OK);
    EXPECT_EQ(own->TakeStochasticPropertyTriangles(&d.stochasticPropertyTriangles), S_OK);
    EXPECT_EQ(own->TakeStochasticPropertyTriangleValues(&d.stochasticPropertyTriangleValues), S_OK);
    EXPECT_EQ(own->TakePropertyMeshes(&d.propertyMeshes), S_OK);
    EXPECT_EQ(own->TakePropertyMeshValues(&d.propertyMeshValues), S_OK);
    EXPECT_EQ(own->TakeStochasticPropertyMeshes(&d.stochasticPropertyMeshes), S_OK);
    EXPECT_EQ(own->TakeStochasticPropertyMeshValues(&d.stochasticPropertyMeshValues), S_OK);
    own->Release();
    return d;
}

// For single blocks of elements; empty ones are equal by their count, and their pointers are not
// looked at.
template <class T>
void ExpectSameArray(const KVS::Array<T>& got, const KVS::Array<T>& want, const std::string& what)
{
    ASSERT_EQ(got.count, want.count) << what;
    if (got.count) {
        EXPECT_EQ(std::memcmp(got.items, want.items, sizeof(T) * size_t(got.count)), 0) << what;
    }
}

void ExpectSameMesh(const SurfaceMeshT<double>& got, const SurfaceMeshT<double>& want, const std::string& what)
{
    // Vertices come as a bare pointer and count, wrapped here in arrays to use the same
    // comparison.
    ExpectSameArray(KVS::Array<SurfaceNodeT<double>>{got.vertices, got.vertexCount},
                    KVS::Array<SurfaceNodeT<double>>{want.vertices, want.vertexCount}, what + " vertices");
    ExpectSameTable(got.quads, want.quads, what + " quads");
}

void ExpectSameRiftOutcome(const RiftField2DOutcomeDataD& got, const RiftField2DOutcomeDataD& want)
{
    ExpectSameArray(got.reliefTriangles, want.reliefTriangles, "relief triangles");
    ExpectSameMesh(got.reliefMesh, want.reliefMesh, "relief mesh");
    ExpectSameLists(got.valueLayerFits, want.valueLayerFits, "value layer fits");
    ExpectSameLists(got.normalLayerFits, want.normalLayerFits, "normal layer fits");
    ExpectSameLists(got.normalLayerNormals, want.normalLayerNormals, "normal layer normals");
    ExpectSameLists(got.propertyTriangles, want.propertyTriangles, "property triangles");
    ExpectSameLists(got.propertyTriangleValues, want.propertyTriangleValues, "property corner values");
    ASSERT_EQ(got.propertyMeshes.count, want.propertyMeshes.count);
    for (int32_t i = 0; i < got.propertyMeshes.count; ++i)
        ExpectSameMesh(got.propertyMeshes.items[i], want.propertyMeshes.items[i], "property mesh");
    ExpectSameLists(got.propertyMeshValues, want.propertyMeshValues, "property mesh values");
    // NewRiftTask adds no stochastic property, so the server must not return any.
    EXPECT_EQ(got.stochasticPropertyTriangles.count, 0);
    EXPECT_EQ(got.stochasticPropertyMeshes.count, 0);
}

TEST_F(JobControlEndToEnd, ARiftedTaskRunByTheServerGivesTheInProcessOutcome)
{
    RegisterBoth();
    IRemoteJobControl* control = NewJobControl();
    ASSERT_NE(control, nullptr);
    // One control, and so one server, takes both jobs in turn; its exit is checked after the
    // second.
    for (double resamplingSwitch : {0.0, 1.0}) {
        // Adds the switch value to the messages of failures in this pass.
        SCOPED_TRACE(resamplingSwitch);
        IBSRiftField2DTaskD* task = NewRiftTask(resamplingSwitch);
        ASSERT_NE(task, nullptr);
        IBSJob* job = nullptr;
        ASSERT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);

        // New for each pass, since its stage names are checked per run; the server must release it
        // before the pass ends.
        TestCallback callback;
        IUnknown* outcome = nullptr;
        ASSERT_EQ(control->RunJob(job, u"internal", nullptr, kClientPriority, &callback, &outcome), S_OK);
        ASSERT_NE(outcome, nullptr);
        RiftField2DOutcomeDataD remote = TakeRiftOutcome(outcome);
        EXPECT_EQ(outcome->Release(), 0u);
        EXPECT_EQ(callback.names, (std::vector<std::u16string>{u"Relief stage", u"Attrib stage"}));
        EXPECT_TRUE(callback.WaitUntilReleased()) << "the server let the callback go";

        TestProgress progress;
        IUnknown* local = nullptr;
        ASSERT_EQ(job->Run(&progress, &local), S_OK);
        RiftField2DOutcomeDataD inProcess = TakeRiftOutcome(local);
        local->Release();
        if (resamplingSwitch == 0) {
            // 4 x 6 = 24 cells of 8 triangles make 192 without a rift, so a cut has to give more.
            EXPECT_GT(inProcess.reliefTriangles.count, 24 * 8) << "the rift cuts cells into more triangles";
            EXPECT_EQ(inProcess.reliefMesh.vertexCount, 0);
        } else {
            // 4 x 6 cells have (2 x 4 + 1) x (2 x 6 + 1) = 9 x 13 = 117 nodes; those doubled along
            // the rift push the count above that.
            EXPECT_GT(inProcess.reliefMesh.vertexCount, 9 * 13) << "the rift's nodes are doubled";
            EXPECT_EQ(inProcess.reliefTriangles.count, 0);
        }
        ExpectSameRiftOutcome(remote, inProcess);
        DestroyRiftField2DOutcomeData(remote);
        DestroyRiftField2DOutcomeData(inProcess);
        job->Release();
        EXPECT_EQ(task->Release(), 0u);
    }
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_TRUE(WaitForNoServer());
}

} // namespace
