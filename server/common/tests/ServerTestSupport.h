// What the server object tests share: a fresh registry and socket folder per
// test process, input records built as clients build them, an outcome with
// results, a single-threaded apartment on a thread of its own, and a dump of
// the class registrations.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/ComInterfaces.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"
#include "platform/win/Kernel.h"
#include "server/common/tests/WireTestSupport.h"

namespace servertest {

using wiretest::HeapArray;
using wiretest::HeapDynArray;

// A progress sink that records the stages and every report.

class RecordingSink final : public IJobProgress {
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
        ++beginCalls;
        title = t;
        for (uint16_t k = 0; k < count; ++k)
            names.emplace_back(stageNames[k]);
        // Lets every stage item's report interval pass, so the first check
        // of each stage reports.
        if (beginDelayMs)
            Sleep(beginDelayMs);
        return beginResult;
    }
    HRESULT Progress(uint16_t stage, double position, int32_t* command) override
    {
        reports.push_back({stage, position});
        // Lets the next tick pass, so that with an interval of 0 every later
        // check of the stage reports.
        if (reportDelayMs)
            Sleep(reportDelayMs);
        const bool stop = (stopFromStage >= 0 && stage >= stopFromStage) ||
                          (stopAtFullScaleOf >= 0 && stage == stopAtFullScaleOf && position >= 500.0);
        *command = stop ? kJobCommandStop : 0;
        return S_OK;
    }

    struct Report {
        uint16_t stage;
        double position;
    };
    int refs = 1;
    int beginCalls = 0;
    std::u16string title;
    std::vector<std::u16string> names;
    std::vector<Report> reports;
    HRESULT beginResult = S_OK;
    DWORD beginDelayMs = 0;
    DWORD reportDelayMs = 0;
    int stopFromStage = -1;
    // Stop asked only by the reports of this stage at full scale: after the
    // stage's work, when nothing but its closing report is left.
    int stopAtFullScaleOf = -1;
};


// The scratch folders FreshEnvironment made in this test process: each one
// is removed when the next is made, and the last when the tests end; the
// tests fail if any of them is still there then.
class ScratchFolders final : public ::testing::Environment {
public:
    static ScratchFolders& Instance()
    {
        // gtest owns and deletes the environment after the run.
        static ScratchFolders* const folders = [] {
            auto* f = new ScratchFolders;
            ::testing::AddGlobalTestEnvironment(f);
            return f;
        }();
        return *folders;
    }

    // Lets go of the registry of the current folder and removes it.
    void RemoveCurrent()
    {
        if (current_.empty())
            return;
        tessaro_registry::CloseDatabase();
        std::error_code ignored;
        std::filesystem::remove_all(current_, ignored);
        current_.clear();
    }
    void Adopt(const std::string& dir)
    {
        current_ = dir;
        made_.push_back(dir);
    }
    const std::vector<std::string>& Made() const { return made_; }

    void TearDown() override
    {
        RemoveCurrent();
        for (const std::string& dir : made_)
            EXPECT_FALSE(std::filesystem::exists(dir)) << "scratch folder left behind: " << dir;
    }

private:
    std::string current_;
    std::vector<std::string> made_;
};

// Registered before the first test runs, so the last folder is removed and
// checked even when no test of the program asks for one before the end.
inline ScratchFolders& scratchFoldersAtStart = ScratchFolders::Instance();

inline void FreshEnvironment()
{
    ScratchFolders& folders = ScratchFolders::Instance();
    folders.RemoveCurrent();
    const char* base = getenv("TESSARO_TEST_TMP");
    std::string root = base ? base : "/tmp";
    mkdir(root.c_str(), 0700);
    std::string dir = root + "/w6srvXXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    folders.Adopt(dir);
    setenv("TESSARO_REGISTRY", (dir + "/registry.sqlite3").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    tessaro_registry::CloseDatabase();
}

// A relief record: one value layer of `points` points, one normal point, one
// area limit of one triangle; scalars that differ from field to field.
template <class Input>
Input MakeRelief(int points, typename Input::RealType base = 0)
{
    using Real = typename Input::RealType;
    Input r{};
    r.origin = {Real(100) + base, Real(200)};
    r.cellStep = Real(2.5);
    r.angle = Real(30);
    std::vector<ValuePointT<Real>> values;
    for (int i = 0; i < points; ++i)
        values.push_back({Real(i), Real(2 * i), Real(10) + base + Real(i), Real(1), uint8_t(i % 2)});
    KVS::Array<ValuePointT<Real>> layer;
    layer.count = points;
    if (points) {
        layer.items = static_cast<ValuePointT<Real>*>(KVS::MemAlloc(sizeof(ValuePointT<Real>) * size_t(points)));
        std::memcpy(static_cast<void*>(layer.items), values.data(), sizeof(ValuePointT<Real>) * size_t(points));
    }
    r.valueLayers = HeapDynArray<KVS::Array<ValuePointT<Real>>>({layer});
    r.normalLayers = HeapDynArray<KVS::Array<NormalPointT<Real>>>(
        {HeapArray<NormalPointT<Real>>({{1, 2, 0, 0, 1, 1, 5, 1, 0}})});
    AreaLimitT<Real> limit{};
    limit.triangles = HeapArray<AreaTriangleT<Real>>({{0, 0, 1, 0, 0, 1}});
    limit.upper = Real(50);
    limit.lower = Real(-50);
    r.areaLimits = HeapDynArray<AreaLimitT<Real>>({limit});
    r.windowLow = {0, 0};
    r.windowHigh = {4, 6};
    r.weights = {1, 2, 3, 4};
    r.anisotropy = {1, 0};
    r.lowerBound = -Real(1e30);
    r.upperBound = Real(1e30);
    r.constraintPrecision = Real(0.001);
    r.cutExcess = 1;
    r.useAvx = 0;
    return r;
}

template <class Stochastic>
Stochastic MakeStochastic(int realisations)
{
    using Real = typename Stochastic::RealType;
    Stochastic s{};
    s.origin = {Real(1), Real(2)};
    s.cellStep = Real(1);
    s.trendLayers = HeapDynArray<KVS::Array<ValuePointT<Real>>>({HeapArray<ValuePointT<Real>>({{1, 1, 3, 1, 0}})});
    s.windowLow = {0, 0};
    s.windowHigh = {2, 2};
    s.weights = {1, 1, 1, 1};
    s.realisationCount = realisations;
    s.sigmaFactor = Real(0.5);
    return s;
}

// An outcome's results: a grid of rows x cols relief nodes, one value layer
// of three fits, one normals layer, one deterministic and one stochastic
// property.
template <class Data>
Data MakeResults(int rows, int cols)
{
    using Real = typename Data::RealType;
    using Node = SurfaceNodeT<Real>;
    Data d{};
    d.geometry.origin.x = Real(100);
    d.geometry.origin.y = Real(-20);
    d.geometry.step = Real(2.5);
    d.geometry.angle = Real(15);
    d.geometry.low = {1, 2};
    d.geometry.high = {3, 5};
    d.geometry.cellRatio = 4;
    auto table = [](int nr, int nc, auto value) {
        using T = decltype(value(0, 0));
        RowTable<T> t;
        t.rows = static_cast<T**>(KVS::MemAlloc(sizeof(T*) * size_t(nr)));
        for (int i = 0; i < nr; ++i) {
            t.rows[i] = static_cast<T*>(KVS::MemAlloc(sizeof(T) * size_t(nc)));
            for (int j = 0; j < nc; ++j)
                t.rows[i][j] = value(i, j);
        }
        t.rowCount = nr;
        t.colCount = nc;
        return t;
    };
    auto node = [](int i, int j) { return Node{Real(i), Real(j), Real(i * 1000 + j), 0, 0, 1}; };
    d.reliefNodes = table(rows, cols, node);
    d.valueLayerFits = HeapArray<KVS::Array<Real>>({HeapArray<Real>({Real(1.5), Real(2.5), Real(3.5)})});
    d.normalLayerFits = HeapArray<KVS::Array<Real>>({HeapArray<Real>({Real(7)})});
    d.normalLayerNormals = HeapArray<KVS::Array<TripleT<Real>>>({HeapArray<TripleT<Real>>({{0, 0, 1}})});
    d.propertyNodes = HeapArray<RowTable<Node>>({table(2, 3, node)});
    d.propertyValues = HeapArray<RowTable<Real>>({table(2, 3, [](int i, int j) { return Real(i + j); })});
    d.stochasticPropertyNodes = HeapArray<RowTable<Node>>({table(1, 2, node)});
    RowTable3D<Real> real3;
    real3.d0 = 2;
    real3.d1 = 1;
    real3.d2 = 2;
    real3.tables = static_cast<Real***>(KVS::MemAlloc(sizeof(Real**) * 2));
    for (int k = 0; k < 2; ++k)
        real3.tables[k] = table(1, 2, [k](int, int j) { return Real(10 * k + j); }).rows;
    d.stochasticPropertyValues = HeapArray<RowTable3D<Real>>({real3});
    return d;
}

// A single-threaded apartment on its own thread: runs `setup` there, then
// serves calls into the apartment until the object is destroyed, and runs
// `teardown` there before it leaves.
class StaThread {
public:
    explicit StaThread(std::function<void()> setup, std::function<void()> teardown = {})
    {
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this, ready, setup = std::move(setup), teardown = std::move(teardown)] {
            CoInitialize(nullptr);
            setup();
            SetEvent(ready);
            for (;;) {
                const DWORD r = MsgWaitForMultipleObjects(1, &stop_, FALSE, 20000, QS_ALLINPUT);
                MSG m;
                while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                }
                if (r != WAIT_OBJECT_0 + 1)
                    break;
            }
            if (teardown)
                teardown();
            CoUninitialize();
        });
        EXPECT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
        CloseHandle(ready);
    }
    ~StaThread()
    {
        SetEvent(stop_);
        thread_.join();
        CloseHandle(stop_);
    }

private:
    HANDLE stop_;
    std::thread thread_;
};

// Serves this thread's apartment until done() or about 20 s have passed.
template <class Done>
bool PumpUntil(Done&& done)
{
    for (int i = 0; i < 20000 && !done(); ++i) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        Sleep(1);
    }
    return done();
}

// Every key and value under HKEY_CLASSES_ROOT\CLSID, as text.
inline void DumpKey(HKEY key, const std::u16string& path, std::u16string& out)
{
    for (DWORD i = 0;; ++i) {
        WCHAR name[300];
        DWORD nameLength = 300;
        BYTE data[8192];
        DWORD type = 0, size = sizeof data;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        out += path + u"|" + std::u16string(name, nameLength) + u"=" +
               std::u16string(reinterpret_cast<const WCHAR*>(data), size / 2) + u"\n";
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[300];
        DWORD nameLength = 300;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const std::u16string child(name, nameLength);
        HKEY sub = nullptr;
        if (RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            out += path + u"\\" + child + u"\n";
            DumpKey(sub, path + u"\\" + child, out);
            RegCloseKey(sub);
        }
    }
}

inline std::u16string DumpClasses()
{
    std::u16string out;
    HKEY classes = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &classes) != ERROR_SUCCESS)
        return u"<no CLSID key>";
    DumpKey(classes, u"CLSID", out);
    RegCloseKey(classes);
    return out;
}

inline std::string Narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 128 ? char(c) : '?';
    return out;
}

} // namespace servertest
