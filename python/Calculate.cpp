// calculate_qspline and calculate_cspline: the field's data go into the input
// record of the double flat 2D task, the task is created in process and run
// by the job-control server, and the fitted nodes come back into the field.
//
// The records are filled by what each field means to the engine: a normal
// dot is a target gradient with its weight and no value, an AboveLimitDot2D
// is a lower bound (isUpper 0), a BelowLimitDot2D an upper one, and an area
// limit's value goes to the bound of its kind.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <thread>

#include "base/Owned.h"
#include "engine/field2d/MemoryEstimate.h"
#include "engine/spline/SmoothingStencil.h"
#include "interfaces/ComInterfaces.h"
#include "interfaces/JobInterfaces.h"
#include "python/Tessarix.h"
#include "platform/win/Memory.h"

namespace Tessarix {

namespace {

// ---------------------------------------------------------------------------
// The input record

// The points, allocated at their exact count, become one more layer of
// `layers` (none when there are none).
template <class Point>
void AppendLayer(KVS::DynArray<KVS::Array<Point>>& layers, ScopedArray<Point>& points)
{
    if (points.a.count == 0)
        return;
    KVS::AppendMove(layers, points.a);
}

// Room for exactly `count` points, filled by the walk over the list.
template <class Point>
void ReservePoints(ScopedArray<Point>& points, Py_ssize_t count)
{
    if (count > INT32_MAX)
        ThrowCodeError(KVS::EOverflow().code, "a list of %lld dots of one kind is more than a layer can hold",
                       (long long)count);
    points.a.items = KVS::AllocBlock<Point>(int32_t(count));
    // A layer of a million points is tens of megabytes filled at once.
    Win::PrepareForWriting(points.a.items, size_t(count) * sizeof(Point));
}

void CopyTriangles(const AreaObject& area, ScopedArray<AreaTriangleD>& triangles)
{
    KVS::AssignGenerated(triangles.a, area.triangles.count, [&area](AreaTriangleD* slot, int32_t i) {
        const TriangleRecord& t = area.triangles.items[i];
        *slot = AreaTriangleD{t.ax, t.ay, t.bx, t.by, t.cx, t.cy};
    });
}

// The objects hold only finite numbers (their setters refuse others); they
// are checked once more here because nothing the server cannot use may
// leave this process.
void RequireFiniteArea(const AreaValueObject& value)
{
    RequireFinite(value.value, "the value of an area");
    for (const TriangleRecord& t : value.area.triangles)
        if (!std::isfinite(t.ax) || !std::isfinite(t.ay) || !std::isfinite(t.bx) || !std::isfinite(t.by)
            || !std::isfinite(t.cx) || !std::isfinite(t.cy))
            ThrowCodeError(KVS::EParam().code,
                           "the triangles of an area must have finite vertices, got ((%g, %g), (%g, %g), (%g, %g))",
                           t.ax, t.ay, t.bx, t.by, t.cx, t.cy);
}

[[noreturn]] void RefuseItem(const char* list, PyObject* item)
{
    PyErr_Format(PyExc_TypeError, "%s cannot hold an object of type %.200s", list, Py_TYPE(item)->tp_name);
    throw EPythonError();
}

void AddValues(FlatField2DInputD& record, PyObject* list)
{
    // The list may not change under the walks: nothing here runs Python code.
    // The first counts the dots of each kind, so that each layer is made
    // once at its size rather than grown and copied point by point.
    const Py_ssize_t n = PyList_GET_SIZE(list);
    Py_ssize_t valueCount = 0, normalCount = 0;
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyTypeObject* type = Py_TYPE(PyList_GET_ITEM(list, k));
        valueCount += type == ValueDot2DType();
        normalCount += type == NormalDot2DType();
    }
    ScopedArray<ValuePointD> values;
    ScopedArray<NormalPointD> normals;
    ReservePoints(values, valueCount);
    ReservePoints(normals, normalCount);
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* item = PyList_GET_ITEM(list, k);
        PyTypeObject* type = Py_TYPE(item);
        if (type == ValueDot2DType()) {
            const auto* d = reinterpret_cast<ValueDot2DObject*>(item);
            RequireFinite(d->dot.x, "the x coordinate of a dot");
            RequireFinite(d->dot.y, "the y coordinate of a dot");
            RequireFinite(d->value, "the value of a dot");
            RequireFinite(d->weight, "the weight of a dot");
            values.a.items[values.a.count++] =
                ValuePointD{.x = d->dot.x, .y = d->dot.y, .value = d->value, .weight = d->weight,
                            .exact = uint8_t(d->exact != 0)};
        } else if (type == NormalDot2DType()) {
            const auto* d = reinterpret_cast<NormalDot2DObject*>(item);
            RequireFinite(d->dot.x, "the x coordinate of a dot");
            RequireFinite(d->dot.y, "the y coordinate of a dot");
            RequireFinite(d->nx, "the normal of a dot");
            RequireFinite(d->ny, "the normal of a dot");
            RequireFinite(d->nz, "the normal of a dot");
            if (d->nx == 0 && d->ny == 0 && d->nz == 0)
                ThrowCodeError(KVS::EParam().code, "the normal of a dot at (%g, %g) is the zero vector", d->dot.x,
                               d->dot.y);
            RequireFinite(d->weight, "the weight of a dot");
            // The dot's weight is the weight of its gradient; it carries no
            // value, so the value term weighs nothing.
            normals.a.items[normals.a.count++] = NormalPointD{.x = d->dot.x,
                                                              .y = d->dot.y,
                                                              .nx = d->nx,
                                                              .ny = d->ny,
                                                              .nz = d->nz,
                                                              .normalWeight = d->weight,
                                                              .value = 0.0,
                                                              .valueWeight = 0.0,
                                                              .exact = 0};
        } else if (type == IntegralAreaValueType()) {
            const auto* v = reinterpret_cast<AreaValueObject*>(item);
            RequireFiniteArea(*v);
            ScopedArray<AreaTriangleD> triangles;
            CopyTriangles(v->area, triangles);
            AreaIntegralD integral{};
            integral.triangles = triangles.a;
            integral.value = v->value;
            integral.invert = uint8_t(v->area.invert != 0);
            KVS::Append(record.areaIntegrals, integral);
            triangles.a = {}; // the record owns them now
        } else {
            RefuseItem("values", item);
        }
    }
    AppendLayer(record.valueLayers, values);
    AppendLayer(record.normalLayers, normals);
}

void AddLimits(FlatField2DInputD& record, PyObject* list)
{
    constexpr double kNoBound = std::numeric_limits<double>::quiet_NaN();
    const Py_ssize_t n = PyList_GET_SIZE(list);
    Py_ssize_t pointCount = 0;
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyTypeObject* type = Py_TYPE(PyList_GET_ITEM(list, k));
        pointCount += type == AboveLimitDot2DType() || type == BelowLimitDot2DType();
    }
    ScopedArray<PointLimitD> points;
    ReservePoints(points, pointCount);
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* item = PyList_GET_ITEM(list, k);
        PyTypeObject* type = Py_TYPE(item);
        if (type == AboveLimitDot2DType() || type == BelowLimitDot2DType()) {
            const auto* d = reinterpret_cast<LimitDot2DObject*>(item);
            RequireFinite(d->dot.x, "the x coordinate of a dot");
            RequireFinite(d->dot.y, "the y coordinate of a dot");
            RequireFinite(d->value, "the value of a dot");
            // Above the limit: the value bounds the field from below.
            const uint8_t isUpper = type == BelowLimitDot2DType() ? 1 : 0;
            points.a.items[points.a.count++] =
                PointLimitD{.x = d->dot.x, .y = d->dot.y, .value = d->value, .isUpper = isUpper};
        } else if (type == AboveLimitAreaValueType() || type == BelowLimitAreaValueType()) {
            const auto* v = reinterpret_cast<AreaValueObject*>(item);
            RequireFiniteArea(*v);
            const bool above = type == AboveLimitAreaValueType();
            const uint8_t invert = uint8_t(v->area.invert != 0);
            ScopedArray<AreaTriangleD> triangles;
            CopyTriangles(v->area, triangles);
            AreaLimitD limit{};
            limit.triangles = triangles.a;
            limit.upper = above ? kNoBound : v->value;
            limit.lower = above ? v->value : kNoBound;
            limit.invertUpper = above ? 0 : invert;
            limit.invertLower = above ? invert : 0;
            KVS::Append(record.areaLimits, limit);
            triangles.a = {};
        } else {
            RefuseItem("limits", item);
        }
    }
    AppendLayer(record.pointLimitLayers, points);
}

void FillScalars(FlatField2DInputD& record, const MeshGrid& grid, double wdivgrad)
{
    record.origin.x = grid.origin.x;
    record.origin.y = grid.origin.y;
    record.cellStep = grid.metric->step;
    record.angle = grid.metric->angle;
    record.windowLow = grid.low;
    record.windowHigh = grid.high;
    record.weights = SurfaceWeightsT<double>{1.0, 1.0, wdivgrad, 1.0};
    record.anisotropy = AnisotropyT<double>{1.0, 0.0};
    record.lowerBound = -std::numeric_limits<double>::infinity();
    record.upperBound = std::numeric_limits<double>::infinity();
    record.constraintPrecision = 0.001;
    record.cutExcess = 0;
    record.useAvx = 1;
}

// ---------------------------------------------------------------------------
// COM objects

// One interface reference, released at scope exit.
template <class I>
struct ComRef {
    I* p = nullptr;
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { Reset(); }
    void Reset() noexcept
    {
        if (p)
            p->Release();
        p = nullptr;
    }
    void** Out() noexcept { return reinterpret_cast<void**>(&p); }
};

// A failed call, or a call that claims success without its result.
void Require(HRESULT hr, const void* result)
{
    KVS::ThrowIfFailed(hr);
    if (!result)
        throw KVS::EInternal();
}

// The callback of a computation started from Python: it takes no part. The
// job can be neither held nor abandoned and shows no progress; it touches no
// Python object, so the server may call it while the interpreter waits.
class NullJobCallback final : public IJobCallback {
public:
    static NullJobCallback* Create()
    {
        void* block = KVS::MemAlloc(sizeof(NullJobCallback));
        return ::new (block) NullJobCallback();
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        AddRef();
        if (riid == IID_IUnknown || riid == IID_IJobCallback) {
            *ppv = static_cast<IJobCallback*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        Release();
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) {
            this->~NullJobCallback();
            KVS::MemFree(this);
        }
        return left;
    }
    HRESULT BeginStages(const WCHAR*, int16_t, const WCHAR**) override { return S_OK; }
    HRESULT Progress(int16_t, double, int*) override { return S_OK; }
    HRESULT QueueStatus(int, int, int, int*) override { return S_OK; }
    HRESULT Reserved6() override { return S_OK; }

private:
    NullJobCallback() noexcept = default;
    ~NullJobCallback() = default;
    // The server calls back on this thread only, through its message loop.
    ULONG refs_ = 1;
};

constexpr int16_t kJobPriority = 4;
constexpr WCHAR kJobOwner[] = u"internal";

// Frees the grid taken from the outcome at scope exit.
struct ScopedGrid {
    RowTable<IBSFlatField2DOutcomeD::Node> g;
    ScopedGrid() = default;
    ScopedGrid(const ScopedGrid&) = delete;
    ScopedGrid& operator=(const ScopedGrid&) = delete;
    ~ScopedGrid()
    {
        if (g.rows) {
            for (int32_t j = 0; j < g.rowCount; ++j)
                KVS::MemFree(g.rows[j]);
            KVS::MemFree(g.rows);
        }
    }
};

// A job-control server stops once its last client lets go. A request that
// reaches it in that moment is answered with its objects gone instead of
// "stopping", which the runtime retries by itself; nothing has been sent
// yet, so asking again reaches (or starts) the next server.
HRESULT CreateJobControl(void** control)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const HRESULT hr = CoCreateInstance(CLSID_RemoteJobControl, nullptr, CLSCTX_SERVER, IID_IRemoteJobControl,
                                            control);
        if ((hr != RPC_E_DISCONNECTED && hr != CO_E_OBJNOTCONNECTED) || std::chrono::steady_clock::now() >= deadline)
            return hr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Runs the task through the job-control server; the node grid of its outcome,
// of nodes.row rows of nodes.col nodes when the server is right.
void RunTask(int32_t mode, FlatField2DInputD& record, int32_t cellRatio, CellPair nodes, ScopedGrid& grid)
{
    // The grid's rows are made while the server computes: a large grid's
    // fresh pages would otherwise cost their first touches as it comes.
    const Win::BlocksAhead gridRows(sizeof(IBSFlatField2DOutcomeD::Node) * size_t(nodes.col > 0 ? nodes.col : 0),
                                    nodes.row);
    // The proxies of the job-control interfaces; registering again is harmless.
    RegisterJobControlInterfaces();
    ComRef<IRemoteJobControl> control;
    HRESULT hr = CreateJobControl(control.Out());
    Require(hr, control.p);
    ComRef<IBSFlatField2DTaskD> task;
    hr = CoCreateInstance(CLSID_CoBSFlatField2DTaskD, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                          IID_IBSFlatField2DTaskD, task.Out());
    Require(hr, task.p);
    KVS::ThrowIfFailed(task.p->SetParameters(mode, &record, cellRatio, 1));
    ComRef<IUnknown> job;
    hr = task.p->QueryInterface(IID_IBSJob, job.Out());
    Require(hr, job.p);
    ComRef<IUnknown> outcome;
    {
        ComRef<NullJobCallback> callback;
        callback.p = NullJobCallback::Create();
        int32_t reserved = 0;
        hr = control.p->RunJob(job.p, kJobOwner, &reserved, kJobPriority, callback.p, &outcome.p);
    }
    Require(hr, outcome.p);
    ComRef<IBSFlatField2DOutcomeD> results;
    hr = outcome.p->QueryInterface(IID_IBSFlatField2DOutcomeD, results.Out());
    Require(hr, results.p);
    KVS::ThrowIfFailed(results.p->TakeGridValuesD(&grid.g));
}

// ---------------------------------------------------------------------------
// The node table

// The grid comes from another process: its counts must be the field's node
// counts and every row must be there before a node is read.
void CheckGrid(const RowTable<IBSFlatField2DOutcomeD::Node>& g, CellPair nodes)
{
    if (g.rowCount < 0 || g.colCount < 0)
        ThrowCodeError(KVS::ERange().code, "the server returned a grid of %d x %d nodes", int(g.colCount),
                       int(g.rowCount));
    bool complete = g.rowCount == 0 || g.colCount == 0 || g.rows;
    for (int32_t j = 0; complete && g.colCount > 0 && j < g.rowCount; ++j)
        complete = g.rows[j] != nullptr;
    if (g.rowCount != nodes.row || g.colCount != nodes.col || !complete) {
        char text[160];
        std::snprintf(text, sizeof text, "the server returned %d x %d nodes for a field of %d x %d nodes",
                      int(g.rowCount), int(g.colCount), int(nodes.row), int(nodes.col));
        ThrowPythonError(PyExc_RuntimeError, text);
    }
}

struct NodeTable {
    FieldNode** rows = nullptr;
    int32_t made = 0;
    NodeTable() = default;
    NodeTable(const NodeTable&) = delete;
    NodeTable& operator=(const NodeTable&) = delete;
    ~NodeTable()
    {
        while (made > 0)
            KVS::MemFree(rows[--made]);
        KVS::MemFree(rows);
    }
};

void CopyRow(FieldNode* to, const IBSFlatField2DOutcomeD::Node* from, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        to[i] = FieldNode{from[i].nx, from[i].ny, from[i].nz, from[i].z};
}

void AssignFromOutcome(PlainField2DObject* field, const RowTable<IBSFlatField2DOutcomeD::Node>& g)
{
    // A table of the same shape is written over: a fresh one of a million
    // nodes took a tenth of a second of first touches of its pages.
    if (field->rows && g.rowCount == field->rowCount && g.colCount == field->colCount) {
        for (int32_t j = 0; j < g.rowCount; ++j)
            CopyRow(field->rows[j], g.rows[j], g.colCount);
        return;
    }
    NodeTable table;
    if (g.rowCount > 0 && g.colCount > 0) try {
        table.rows = static_cast<FieldNode**>(KVS::MemAllocArray(size_t(g.rowCount), sizeof(FieldNode*)));
        for (; table.made < g.rowCount; ++table.made) {
            const int32_t j = table.made;
            table.rows[j] = static_cast<FieldNode*>(KVS::MemAllocArray(size_t(g.colCount), sizeof(FieldNode)));
            Win::PrepareForWriting(table.rows[j], size_t(g.colCount) * sizeof(FieldNode));
            CopyRow(table.rows[j], g.rows[j], g.colCount);
        }
    } catch (const KVS::EOutOfMemory& e) {
        ThrowCodeError(e.code, "out of memory for the fitted %d x %d nodes (%s)", int(g.colCount), int(g.rowCount),
                       MemorySizeText(RowTableBytes(g.rowCount, g.colCount, sizeof(FieldNode))).c_str());
    }
    FreeNodeTable(field);
    field->rows = table.rows;
    field->rowCount = table.rows ? g.rowCount : 0;
    field->colCount = table.rows ? g.colCount : 0;
    table.rows = nullptr;
    table.made = 0;
}

// What the servers would refuse, or fail on only after a long time, refused
// before anything is sent: a window without cells, a cell ratio the fine grid
// cannot be cut by, and a size the machine cannot hold.
void RequireFeasibleFit(int32_t mode, const PlainField2DObject& field)
{
    const MeshGrid& g = field.mesh.grid;
    const int64_t rows = int64_t(g.high.row) - g.low.row, cols = int64_t(g.high.col) - g.low.col;
    if (rows <= 0 || cols <= 0) {
        char text[160];
        std::snprintf(text, sizeof text, "the field has %lld x %lld spline cells: a fit needs at least one along each axis",
                      (long long)cols, (long long)rows);
        ThrowPythonError(PyExc_RuntimeError, text);
    }
    if (g.ratio <= 0 || kFinePerCell % g.ratio != 0)
        ThrowCodeError(KVS::EParam().code,
                       "cell_ratio %d does not divide the %d fine units of a cell; a fit needs a divisor "
                       "such as 1, 2, 3, 4, 5, 6, 8 or 10",
                       int(g.ratio), int(kFinePerCell));
    const uint64_t usable = UsableMemoryBytes();
    FitMemoryEstimate need = EstimateFlatFieldFit(mode + 1, g.low, g.high, g.ratio, sizeof(double), usable);
    // The nodes as they arrive here and as the field keeps them.
    const uint64_t received = RowTableBytes(field.mesh.nodes.row, field.mesh.nodes.col,
                                            sizeof(IBSFlatField2DOutcomeD::Node) + sizeof(FieldNode));
    need.outputs = received > UINT64_MAX - need.outputs ? UINT64_MAX : need.outputs + received;
    if (need.Total() > usable)
        ThrowCodeError(KVS::EOutOfMemory().code, "a %s fit of %lld x %lld cells at cell ratio %d needs %s, more than the %s this machine has",
                       mode == 2 ? "quadratic" : "cubic", (long long)cols, (long long)rows, int(g.ratio),
                       DescribeFitMemory(need).c_str(), MemorySizeText(usable).c_str());
}

// A curvature weight so large against the cell step that the fit could not
// resolve its data; the server would refuse it without saying why.
void RequireResolvableStep(int32_t mode, const PlainField2DObject& field, const FlatField2DInputD& record)
{
    const GridMetric2D& metric = *field.mesh.grid.metric;
    const double m = metric.toGrid[0] * metric.toGrid[0] + metric.toGrid[1] * metric.toGrid[1];
    const SurfaceWeightsT<double>& w = record.weights;
    double terms[3];
    SmoothingTermWeights(terms, w.ws, w.wg, w.wd, 1.0, 0.0, 1.0, 1.0);
    const double stiffness = CurvatureStiffness(terms, m, w.wp);
    if (!(stiffness > kCurvatureStiffnessLimit))
        return;
    const double smallest = 1.0 / std::sqrt(LargestResolvableGridScale(terms, w.wp));
    ThrowCodeError(KVS::EParam().code,
                   "model_step %g is out of range for a %s fit with wdivgrad %g: in a cell the curvature term "
                   "would outweigh the gradient term and the dots %.2g times, more than the %.0e a fit resolves; "
                   "at this wdivgrad the step must be at least %.3g",
                   metric.step, mode == 2 ? "quadratic" : "cubic", w.wd, stiffness, kCurvatureStiffnessLimit,
                   smallest);
}

// A failure in the servers, raised with what its code means. The code
// decides the type, as it would without words.
[[noreturn]] void ThrowServerFailure(int code)
{
    ThrowCodeError(code, "the fit through the servers failed: %s", MeaningOfCode(code));
}

PyObject* Calculate(int32_t mode, PyObject* self, PyObject* args, PyObject* kwds)
{
    static const char* kw[] = {"wdivgrad", "values", "limits", nullptr};
    double wdivgrad;
    PyObject* values = nullptr;
    PyObject* limits = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "dO!|O!", Keywords(kw), &wdivgrad, &PyList_Type, &values,
                                     &PyList_Type, &limits))
        return nullptr;
    return GuardedCall([&]() -> PyObject* {
        KVS::ThrowIfFailed(EnsureThreadApartment());
        RequireFinite(wdivgrad, "wdivgrad");
        auto* field = reinterpret_cast<PlainField2DObject*>(self);
        // Owns the record's arrays until the task takes them over.
        KVS::OwnedRecord<FlatField2DInputD> input;
        FillScalars(*input, field->mesh.grid, wdivgrad);
        AddValues(*input, values);
        if (limits)
            AddLimits(*input, limits);
        RequireFeasibleFit(mode, *field);
        RequireResolvableStep(mode, *field, *input);
        ScopedGrid grid;
        try {
            RunTask(mode, *input, field->mesh.grid.ratio, field->mesh.nodes, grid);
        } catch (const EPythonError&) {
            throw;
        } catch (const KVS::Exception& e) {
            ThrowServerFailure(e.code);
        }
        CheckGrid(grid.g, field->mesh.nodes);
        AssignFromOutcome(field, grid.g);
        Py_RETURN_NONE;
    });
}

} // namespace

PyObject* CalculateQSpline(PyObject* self, PyObject* args, PyObject* kwds)
{
    return Calculate(2, self, args, kwds);
}

PyObject* CalculateCSpline(PyObject* self, PyObject* args, PyObject* kwds)
{
    return Calculate(3, self, args, kwds);
}

} // namespace Tessarix
