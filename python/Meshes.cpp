// The mesh types PlainMesh2D and RectangleMesh, and PlainField2D, a mesh
// with a value and a unit normal at every node.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

#include "base/CheckedArith.h"
#include "base/Owned.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/field2d/MemoryEstimate.h"
#include "python/Tessarix.h"
#include "platform/win/Memory.h"

namespace Tessarix {

// Each row is an allocation of its own, so the rows go before the array that points to them. The
// fields are cleared afterwards, which makes a second call, or a call on a field without a table,
// do nothing but clear them again.
void FreeNodeTable(PlainField2DObject* field) noexcept
{
    if (field->rows) {
        for (int32_t j = 0; j < field->rowCount; ++j)
            KVS::MemFree(field->rows[j]);
        KVS::MemFree(field->rows);
    }
    field->rows = nullptr;
    field->rowCount = 0;
    field->colCount = 0;
}

namespace {

// ---------------------------------------------------------------------------
// Grids

// The grid of a mesh that was never initialised: the unit metric at the
// origin and an empty window.
void DefaultGrid(PlainMesh2DObject* mesh)
{
    // The old pointer is overwritten without being released, so this may run only on a freshly
    // allocated object. The mesh owns the reference it gets.
    mesh->grid.metric = GridMetric2DFromOriginD(WorldPointD{0, 0}, 1.0, 0.0);
    mesh->grid.origin = WorldPointD{0, 0};
    mesh->grid.low = CellPair{0, 0};
    mesh->grid.high = CellPair{0, 0};
    mesh->grid.ratio = 0;
    mesh->grid.na = 1.0;
    mesh->grid.nb = 0;
    mesh->grid.nc = 0;
    mesh->grid.nd = 0;
    // With no nodes, node_pos refuses any index until __init__ has run.
    mesh->nodes = CellPair{0, 0};
}

// The metric refuses a zero, NaN or infinite step with EInvalidMetric, which
// Python sees as RuntimeError, and so it does a step whose square leaves the
// double range (the map back to the grid would not exist); refused here
// first, with the value.
void RequireStep(const char* what, double step, double angle = 0.0)
{
    char text[224];
    // NaN differs from 0, so the first test alone would let it through; isfinite stops it along
    // with the infinities.
    if (!(step != 0 && std::isfinite(step))) {
        std::snprintf(text, sizeof text, "%s must be a non-zero finite number, got %g", what, step);
        ThrowPythonError(PyExc_RuntimeError, text);
    }
    double toWorld[4], toGrid[4];
    // A trial run whose maps are thrown away; only its verdict counts. A step of 1e200 fails
    // because its square overflows, and 1e-160 because the inverse of its square does. A
    // non-finite angle skips the trial, so that the step is not blamed for it.
    if (std::isfinite(angle) && !RotatedGridMaps(0.0, 0.0, step, angle, toWorld, toGrid)) {
        std::snprintf(text, sizeof text,
                      "%s %g is out of range: its square and the inverse of its square must be finite, "
                      "a magnitude from about 7.5e-155 to 1.3e+154",
                      what, step);
        ThrowPythonError(PyExc_RuntimeError, text);
    }
}

// One reference to a new metric, dropped at scope exit unless handed on.
struct AdoptedMetric {
    // Null once StoreGrid has handed the reference to a mesh, so the destructor does not drop what
    // the mesh now owns.
    GridMetric2D* metric;
    explicit AdoptedMetric(GridMetric2D* adopted) noexcept : metric(adopted) {}
    // A copy would release the same reference twice.
    AdoptedMetric(const AdoptedMetric&) = delete;
    AdoptedMetric& operator=(const AdoptedMetric&) = delete;
    ~AdoptedMetric() { GridMetric2DRef::Release(metric); }
};

// The window, ratio, node map and node counts of a grid of xcells by ycells
// spline cells over `metric`, stored in the mesh (which drops its previous
// metric) only when every check has passed.
void StoreGrid(PlainMesh2DObject* mesh, AdoptedMetric& metric, WorldPointD origin, int32_t xcells, int32_t ycells,
               int32_t ratio)
{
    // Comes first because the ratio is a divisor below.
    if (ratio <= 0)
        ThrowCodeError(GTSR::Exeptions::EInvalidParam().code,
                       "cell_ratio must be a positive count of output cells per spline cell, got %d", int(ratio));
    MeshGrid grid;
    grid.origin = origin;
    grid.low = CellPair{0, 0};
    // A CellPair holds the row before the column, so ycells goes first.
    grid.high = CellPair{ycells, xcells};
    grid.ratio = ratio;
    // Output nodes lie ratio times closer together than spline cells, so the two step terms shrink
    // while the offsets nc and nd stay. With a cell of 10 and a ratio of 2, na is 5 and node 2
    // lies one whole cell from the origin.
    const double inverse = 1.0 / ratio;
    grid.na = metric.metric->toWorld[0] * inverse;
    grid.nb = metric.metric->toWorld[1] * inverse;
    grid.nc = metric.metric->toWorld[2];
    grid.nd = metric.metric->toWorld[3];
    // The node counts, one more than the output cells, must fit as well.
    int32_t ny, nx;
    // The checked helpers return true on overflow, hence the negations, and the 1 is added only to
    // a product that fitted. At ratio 2, 1073741823 cells give exactly 2147483647 nodes and pass;
    // one cell more fails.
    const auto fits = [ratio](int32_t* nodes, int32_t cells) {
        return !KVS::MulInt32Checked(nodes, cells, ratio) && !KVS::AddInt32Checked(nodes, *nodes, 1);
    };
    if (!fits(&ny, ycells) || !fits(&nx, xcells)) {
        // Asked again to learn which axis to name; when both overflow, ycells is reported. The
        // message then recomputes the count in 64 bits, so it can show the number that did not
        // fit.
        const bool alongY = !fits(&ny, ycells);
        ThrowCodeError(KVS::EOverflow().code, "%s %d at cell_ratio %d gives %lld nodes, more than 2147483647",
                       alongY ? "ycells" : "xcells", int(alongY ? ycells : xcells), int(ratio),
                       (long long)(alongY ? ycells : xcells) * ratio + 1);
    }
    // All checks lie above this line. A refused grid thus leaves the mesh with its old metric and
    // window, and a repeated __init__ does not leak the old metric.
    GridMetric2DRef::Release(mesh->grid.metric);
    grid.metric = metric.metric;
    metric.metric = nullptr; // the mesh holds the reference now
    mesh->grid = grid;
    mesh->nodes = CellPair{ny, nx};
}

// Sets up a valid default grid before __init__ runs, so the getters can follow the metric pointer
// even on an object made by __new__ alone. The constructor arguments are ignored.
PyObject* MeshNew(PyTypeObject* type, PyObject*, PyObject*)
{
    PyObject* self = type->tp_alloc(type, 0);
    if (!self)
        return nullptr;
    // tp_alloc zeroes the object, so a failure leaves nothing to release.
    PyObject* result = GuardedCall([&] {
        DefaultGrid(reinterpret_cast<PlainMesh2DObject*>(self));
        return self;
    });
    if (!result)
        Py_DECREF(self);
    return result;
}

void MeshDealloc(PyObject* self)
{
    // Drops only this mesh's reference; a field built on the mesh holds its own and keeps the
    // metric alive.
    GridMetric2DRef::Release(reinterpret_cast<PlainMesh2DObject*>(self)->grid.metric);
    Py_TYPE(self)->tp_free(self);
}

int PlainMesh2DInit(PyObject* self, PyObject* args, PyObject* kwds)
{
    static const char* kw[] = {"xshift", "yshift", "model_step", "xcells", "ycells", "cell_ratio", "angle", nullptr};
    double xshift, yshift, step, angle = 0.0;
    // The ratio stays at 2 and the angle at 0 when omitted. Unlike the dot constructors, a
    // repeated call starts from these defaults and not from the values in the object.
    int xcells, ycells, ratio = 2;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "dddii|id", Keywords(kw), &xshift, &yshift, &step, &xcells, &ycells,
                                     &ratio, &angle))
        return -1;
    return GuardedInit([&] {
        RequireFinite(xshift, "xshift");
        RequireFinite(yshift, "yshift");
        // Must precede RequireStep, which skips its range test when the angle is not finite.
        RequireFinite(angle, "angle");
        // Refused here rather than later, when a field on the mesh is made.
        if (xcells < 0 || ycells < 0)
            ThrowCodeError(KVS::ERange().code, "%s must not be negative, got %d", xcells < 0 ? "xcells" : "ycells",
                           xcells < 0 ? xcells : ycells);
        RequireStep("model_step", step, angle);
        // Adopted at once, because StoreGrid may still throw over the ratio or the node counts,
        // and the new metric would leak otherwise. Zero cells are accepted and give a single node
        // along that axis, as 2 * 0 + 1 = 1.
        AdoptedMetric metric{GridMetric2DFromOriginD(WorldPointD{xshift, yshift}, step, angle)};
        StoreGrid(reinterpret_cast<PlainMesh2DObject*>(self), metric, WorldPointD{xshift, yshift}, xcells, ycells,
                  ratio);
    });
}

// The metric of an axis-parallel rectangle of xcells by ycells cells: the mean
// of the two cell sizes as its step.
GridMetric2D* GridMetric2DFromRect(double minx, double miny, double maxx, double maxy, int32_t xcells, int32_t ycells)
{
    // Guards the divisions below; RectangleMeshInit has already refused such counts with a fuller
    // message.
    if (xcells < 1 || ycells < 1)
        throw GTSR::GRID::EInvalidMetric();
    // One step serves both axes, so the upper corner is met exactly only when the cells are
    // square. A width of 10 in 5 cells and a height of 6 in 2 cells give sizes 2 and 3 and a step
    // of 2.5, so the mesh spans 12.5 by 5.
    const double step = ((maxx - minx) / xcells + (maxy - miny) / ycells) * 0.5;
    // Finite corners can still give an infinite step: from -1e308 to 1e308 the difference
    // overflows.
    RequireStep("the model step of the rectangle", step);
    return GridMetric2DFromOriginD(WorldPointD{minx, miny}, step, 0.0);
}

int RectangleMeshInit(PyObject* self, PyObject* args, PyObject* kwds)
{
    static const char* kw[] = {"minx", "miny", "maxx", "maxy", "xcells", "ycells", "cell_ratio", nullptr};
    double minx, miny, maxx, maxy;
    int xcells, ycells, ratio = 2;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ddddii|i", Keywords(kw), &minx, &miny, &maxx, &maxy, &xcells,
                                     &ycells, &ratio))
        return -1;
    return GuardedInit([&] {
        RequireFinite(minx, "minx");
        RequireFinite(miny, "miny");
        RequireFinite(maxx, "maxx");
        RequireFinite(maxy, "maxy");
        const int param = KVS::EParam().code;
        // Equal bounds are refused too, since a rectangle without width or height has no cell
        // size.
        if (!(maxx > minx))
            ThrowCodeError(param, "maxx must exceed minx, got minx %g and maxx %g", minx, maxx);
        if (!(maxy > miny))
            ThrowCodeError(param, "maxy must exceed miny, got miny %g and maxy %g", miny, maxy);
        // Zero is refused, unlike in PlainMesh2DInit, because the step is found by dividing by
        // these counts.
        if (xcells <= 0 || ycells <= 0)
            ThrowCodeError(param, "%s must be positive, got %d", xcells <= 0 ? "xcells" : "ycells",
                           xcells <= 0 ? xcells : ycells);
        AdoptedMetric metric{GridMetric2DFromRect(minx, miny, maxx, maxy, xcells, ycells)};
        StoreGrid(reinterpret_cast<PlainMesh2DObject*>(self), metric, WorldPointD{minx, miny}, xcells, ycells, ratio);
    });
}

PyObject* GetModelStep(PyObject* self, void*)
{
    return PyFloat_FromDouble(reinterpret_cast<PlainMesh2DObject*>(self)->grid.metric->step);
}

PyObject* GetCellRatio(PyObject* self, void*)
{
    return PyLong_FromLong(reinterpret_cast<PlainMesh2DObject*>(self)->grid.ratio);
}

PyObject* GetCells(PyObject* self, void*)
{
    const MeshGrid& g = reinterpret_cast<PlainMesh2DObject*>(self)->grid;
    // The low corner is (0, 0) for every grid made here; the subtraction is
    // done without overflow all the same.
    const auto rows = int32_t(uint32_t(g.high.row) - uint32_t(g.low.row));
    // Unsigned subtraction wraps where signed overflow would be undefined.
    const auto cols = int32_t(uint32_t(g.high.col) - uint32_t(g.low.col));
    return NewI2D(PackCell(CellPair{rows, cols}));
}

PyObject* GetNodes(PyObject* self, void*)
{
    return NewI2D(PackCell(reinterpret_cast<PlainMesh2DObject*>(self)->nodes));
}

// IndexError for a node (x, y) outside columns x rows nodes.
void RequireNode(int x, int y, int32_t columns, int32_t rows, const char* of)
{
    // Valid indices run from 0 to the count minus 1. A count of 0 therefore refuses them all, and
    // nothing is read from an empty table.
    if (y < 0 || y >= rows || x < 0 || x >= columns)
        ThrowCodeError(KVS::ERange().code, "node (%d, %d) is outside the %s of %d x %d nodes (x 0..%d, y 0..%d)", x, y,
                       of, int(columns), int(rows), int(columns) - 1, int(rows) - 1);
}

PyObject* NodePos(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    int x, y;
    // A false result means the Python error is already set, so null is returned as it stands.
    if (!TakeNodeIndex(args, nargs, x, y))
        return nullptr;
    return GuardedCall([&] {
        const auto* mesh = reinterpret_cast<PlainMesh2DObject*>(self);
        RequireNode(x, y, mesh->nodes.col, mesh->nodes.row, "mesh");
        const MeshGrid& g = mesh->grid;
        // A rotation with scaling plus an offset: na and nb carry the step and the angle, nc and
        // nd the position of node (0, 0). With na 5, nb 0, nc 100 and nd 200, node (2, 3) lies at
        // (110, 215).
        return NewP2D(g.na * x + g.nb * y + g.nc, g.na * y - g.nb * x + g.nd);
    });
}

// No entry has a setter. Window, ratio, node map and node counts depend on one another and must
// change together, as StoreGrid does it.
PyGetSetDef g_meshGetSet[] = {
    {"model_step", GetModelStep, nullptr, "Spline step value.", nullptr},
    {"cell_ratio", GetCellRatio, nullptr, "Grinding coefficient of spline cells.", nullptr},
    {"cells", GetCells, nullptr, "Spline cells count in the tuple representation.", nullptr},
    {"nodes", GetNodes, nullptr, "Mesh nodes count in the tuple representation.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A METH_FASTCALL function has a different signature from PyCFunction. The flag tells Python how
// to call it, and the step through void (*)() keeps compilers from warning about the cast.
PyMethodDef g_meshMethods[] = {
    {"node_pos", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(NodePos)), METH_FASTCALL,
     "Returns the position of the grid node (x:int, y:int) in the coordinate system."},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// The node table of a field

// rows x columns nodes, each flat at `value`; everything made is freed when
// an allocation fails.
void AllocateNodeTable(PlainField2DObject* field, int32_t rows, int32_t columns, double value)
{
    auto** table = static_cast<FieldNode**>(KVS::MemAllocArray(size_t(rows), sizeof(FieldNode*)));
    // Counts the finished rows, so the undo step knows which pointers in the table are set; the
    // later ones are uninitialised.
    int32_t made = 0;
    KVS::ScopeGuard undo([&] {
        while (made > 0)
            KVS::MemFree(table[--made]);
        KVS::MemFree(table);
    });
    for (; made < rows; ++made) {
        table[made] = static_cast<FieldNode*>(KVS::MemAllocArray(size_t(columns), sizeof(FieldNode)));
        Win::PrepareForWriting(table[made], size_t(columns) * sizeof(FieldNode));
        // The initialiser follows the order nx, ny, nz, value: a normal pointing straight up, as
        // suits a constant surface.
        for (int32_t i = 0; i < columns; ++i)
            table[made][i] = FieldNode{0.0, 0.0, 1.0, value};
    }
    // The field takes ownership only now. Its pointer is overwritten without being freed, so the
    // caller must have emptied the old table first.
    undo.Dismiss();
    field->rows = table;
    field->rowCount = rows;
    field->colCount = columns;
}

PyObject* FieldNew(PyTypeObject* type, PyObject* args, PyObject* kwds)
{
    // MeshNew allocates by the size recorded in type, so the object has room for the field's own
    // members. If it fails after allocating, the object goes through FieldDealloc, which finds a
    // null table because the memory was zeroed.
    PyObject* self = MeshNew(type, args, kwds);
    if (self) {
        auto* field = reinterpret_cast<PlainField2DObject*>(self);
        field->rows = nullptr;
        field->rowCount = 0;
        field->colCount = 0;
    }
    return self;
}

void FieldDealloc(PyObject* self)
{
    // The table must go first, as MeshDealloc gives back the memory of the object that holds the
    // pointer.
    FreeNodeTable(reinterpret_cast<PlainField2DObject*>(self));
    MeshDealloc(self);
}

int PlainField2DInit(PyObject* self, PyObject* args, PyObject* kwds)
{
    static const char* kw[] = {"mesh", "value", nullptr};
    PyObject* source = nullptr;
    double value = 0.0;
    // The O! format also accepts subtypes, so the source can be a RectangleMesh or another field;
    // only its grid is used, not its values. The reference to source is borrowed and is not
    // released.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|d", Keywords(kw), PlainMesh2DType(), &source, &value))
        return -1;
    return GuardedInit([&] {
        RequireFinite(value, "value");
        auto* field = reinterpret_cast<PlainField2DObject*>(self);
        // Copied by value, since source may be self, whose grid is overwritten below.
        const MeshGrid grid = reinterpret_cast<PlainMesh2DObject*>(source)->grid;
        // The reference is taken before the old one goes: the mesh may be the
        // field itself.
        ++grid.metric->refCount;
        GridMetric2DRef::Release(field->mesh.grid.metric);
        field->mesh.grid = grid;

        // Done in 64 bits so that the range tests below see the true count. A ratio of 2 over 10
        // cells gives 21 nodes. A mesh that was never initialised has ratio 0 and gives a field of
        // one node.
        const int64_t rows = int64_t(grid.ratio) * (int64_t(grid.high.row) - grid.low.row) + 1;
        const int64_t columns = int64_t(grid.ratio) * (int64_t(grid.high.col) - grid.low.col) + 1;
        // The old table is freed before the new one is made, so both never take up memory
        // together. If a later step throws, the field is left without rows and its node lookups
        // raise.
        FreeNodeTable(field);
        // Needed before the casts to int32_t further down, which would cut off a larger count.
        if (rows > INT32_MAX || columns > INT32_MAX || rows < INT32_MIN || columns < INT32_MIN)
            ThrowCodeError(KVS::EOverflow().code, "a field of %lld x %lld nodes leaves the 32-bit range of node counts",
                           (long long)columns, (long long)rows);
        if (rows < 0 || columns < 0)
            ThrowCodeError(KVS::ERange().code, "the mesh has a negative node count: %lld x %lld nodes",
                           (long long)columns, (long long)rows);
        if (rows > 0 && columns > 0) {
            // Refused at once: allocating and filling rows up to the point
            // where the machine gives out takes minutes.
            const uint64_t bytes = RowTableBytes(rows, columns, sizeof(FieldNode));
            const uint64_t usable = UsableMemoryBytes();
            const int outOfMemory = KVS::EOutOfMemory().code;
            // Compares the whole estimated table with what the machine can offer, before the first
            // row is allocated.
            if (bytes > usable)
                ThrowCodeError(outOfMemory, "a field of %lld x %lld nodes needs %s, more than the %s this machine has",
                               (long long)columns, (long long)rows, MemorySizeText(bytes).c_str(),
                               MemorySizeText(usable).c_str());
            // The estimate can pass and an allocation still fail. The error is raised again with
            // the same code, but with the node counts and the size in its text.
            try {
                AllocateNodeTable(field, int32_t(rows), int32_t(columns), value);
            } catch (const KVS::EOutOfMemory&) {
                ThrowCodeError(outOfMemory, "out of memory for a field of %lld x %lld nodes (%s)", (long long)columns,
                               (long long)rows, MemorySizeText(bytes).c_str());
            }
        }
        field->mesh.nodes = CellPair{int32_t(rows), int32_t(columns)};
    });
}

// The limits come from the counts stored with the table and not from mesh.nodes, so they match
// what is really allocated. The reference points into the table and is valid only until the table
// is freed, so callers read it at once.
const FieldNode& NodeAt(PyObject* self, int x, int y)
{
    const auto* field = reinterpret_cast<PlainField2DObject*>(self);
    RequireNode(x, y, field->colCount, field->rowCount, "field");
    // Rows run along y, so y picks the row and x the place in it, the reverse of the order in
    // Python's (x, y).
    return field->rows[y][x];
}

PyObject* FieldValue(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    int x, y;
    if (!TakeNodeIndex(args, nargs, x, y))
        return nullptr;
    // The lookup sits inside the guarded call because RequireNode reports a bad index by throwing.
    return GuardedCall([&] { return PyFloat_FromDouble(NodeAt(self, x, y).value); });
}

PyObject* FieldNormal(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    int x, y;
    if (!TakeNodeIndex(args, nargs, x, y))
        return nullptr;
    return GuardedCall([&] {
        const FieldNode& node = NodeAt(self, x, y);
        return NewV3D(node.nx, node.ny, node.nz);
    });
}

PyObject* FieldSubscript(PyObject* self, PyObject* key)
{
    return GuardedCall([&] {
        // Python passes field[3, 4] as the single key (3, 4), while field[3] arrives as a plain
        // int and is refused.
        RequireTuple(key, "a node index (x, y)");
        int x, y;
        if (!PyArg_ParseTuple(key, "ii", &x, &y))
            throw EPythonError();
        return PyFloat_FromDouble(NodeAt(self, x, y).value);
    });
}

// The null entries stand for length and item assignment, so len(field) and field[x, y] = v raise
// TypeError.
PyMappingMethods g_fieldMapping = {nullptr, FieldSubscript, nullptr};

// The calculate entries carry VARARGS and KEYWORDS flags and so receive a tuple and a dict, unlike
// the two lookups above them. Flag and signature must agree, since the casts hide a mismatch from
// the compiler.
PyMethodDef g_fieldMethods[] = {
    {"value", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(FieldValue)), METH_FASTCALL,
     "Returns the value of the grid node (x:int, y:int)"},
    {"normal", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(FieldNormal)), METH_FASTCALL,
     "Returns the normal vector of the grid node (x:int, y:int) in the tuple representation"},
    {"calculate_qspline", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(CalculateQSpline)),
     METH_VARARGS | METH_KEYWORDS,
     "Calculate scalar field on quad spline base.\nArgs:\n wdivgrad: curvature weight;\nvalues: list of ValueDot2D, "
     "NormalDot2D, IntegralValue;\nlimits: optional list of AboveLimitDot2D, BelowLimitDot2D, AboveLimitValue, "
     "BelowLimitValue."},
    {"calculate_cspline", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(CalculateCSpline)),
     METH_VARARGS | METH_KEYWORDS,
     "Calculate scalar field on cube spline base.\nArgs:\n wdivgrad: curvature weight;\nvalues: list of ValueDot2D, "
     "NormalDot2D, IntegralValue;\nlimits: optional list of AboveLimitDot2D, BelowLimitDot2D, AboveLimitValue, "
     "BelowLimitValue."},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

PyTypeObject* PlainMesh2DType()
{
    // The null before the constructor is the base: the type derives directly from Python's object.
    // The null ahead of the getset table means that there are no plain members.
    static PyTypeObject type = BuildClassType({
        "tesarix.PlainMesh2D",
        sizeof(PlainMesh2DObject),
        "PlainMesh2D(xshift, yshift, model_step, xcells:int, ycells:int, cell_ratio:int=2, angle=0) -> PlainMesh2D",
        MeshDealloc,
        nullptr,
        nullptr,
        g_meshMethods,
        nullptr,
        g_meshGetSet,
        nullptr,
        PlainMesh2DInit,
        MeshNew,
    });
    return &type;
}

PyTypeObject* RectangleMeshType()
{
    // The same struct as PlainMesh2D with another constructor. The tables are null because
    // node_pos and the read-only attributes are inherited, and a finished object is used just like
    // a PlainMesh2D.
    static PyTypeObject type = BuildClassType({
        "tesarix.RectangleMesh",
        sizeof(PlainMesh2DObject),
        "RectangleMesh(minx, miny, maxx, maxy, xcells:int, ycells:int, cell_ratio:int=2) -> RectangleMesh",
        MeshDealloc,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        PlainMesh2DType(),
        RectangleMeshInit,
        MeshNew,
    });
    return &type;
}

PyTypeObject* PlainField2DType()
{
    // Being a subtype of PlainMesh2D, a field answers node_pos, cells and nodes through inherited
    // code, which requires its struct to start with the mesh. It needs its own dealloc for the
    // node table and its own FieldNew to clear it.
    static PyTypeObject type = BuildClassType({
        "tesarix.PlainField2D",
        sizeof(PlainField2DObject),
        "PlainField2D(mesh:PlainMesh2D, value=0) -> PlainField2D",
        FieldDealloc,
        nullptr,
        &g_fieldMapping,
        g_fieldMethods,
        nullptr,
        nullptr,
        PlainMesh2DType(),
        PlainField2DInit,
        FieldNew,
    });
    return &type;
}

} // namespace Tessarix
