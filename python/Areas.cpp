// The area types: triangle sets in world coordinates with an invert flag, and
// the three kinds that attach a number to an area.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#include "engine/spline/EngineExceptions.h"
#include "engine/exact/PolygonTriangulation.h"
#include "engine/exact/RingCrossings.h"
#include "python/Tessarix.h"

namespace Tessarix {

namespace {

// Turns fine units into the cell units that GridToWorld is given at the end of
// PolygonsToGridTriangles. It is a double, so positions inside a cell keep their fraction.
constexpr double kCellPerFine = 1.0 / kFinePerCell;

// The object's triangles become `fresh`; the previous ones are freed.
void ReplaceTriangles(AreaObject* area, ScopedArray<TriangleRecord>& fresh) noexcept
{
    // Callers finish everything that can throw before they come here, so an object holds either
    // its old triangles or the complete new ones. After release() the scoped array no longer owns
    // the memory, and the object's deallocator frees it.
    KVS::MemFree(area->triangles.items);
    area->triangles = fresh.release();
}

// Shared by list and rectangle construction. All six coordinates go into the message, so the
// caller can find the triangle in the input.
void RequireFiniteTriangle(const TriangleRecord& t)
{
    const double v[] = {t.ax, t.ay, t.bx, t.by, t.cx, t.cy};
    for (double c : v)
        if (!std::isfinite(c))
            ThrowCodeError(KVS::EParam().code,
                           "triangle coordinates must be finite numbers, got ((%g, %g), (%g, %g), (%g, %g))", t.ax,
                           t.ay, t.bx, t.by, t.cx, t.cy);
}

// Each item a tuple ((ax, ay), (bx, by), (cx, cy)). The list is read from a
// snapshot, so number conversions that change the list cannot disturb the walk.
void TrianglesFromList(PyObject* list, ScopedArray<TriangleRecord>& result)
{
    PyRef items(Checked(PyList_AsTuple(list)));
    ScopedDynArray<TriangleRecord> triangles;
    const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items.get(), i);
        // Checked before parsing because PyArg_ParseTuple treats a non-tuple as an internal error,
        // which would give the user a misleading message.
        RequireTuple(item, "a triangle ((ax, ay), (bx, by), (cx, cy))");
        TriangleRecord t;
        if (!PyArg_ParseTuple(item, "(dd)(dd)(dd)", &t.ax, &t.ay, &t.bx, &t.by, &t.cx, &t.cy))
            throw EPythonError();
        RequireFiniteTriangle(t);
        KVS::Append(triangles.a, t);
    }
    // The count is known only after the walk, so the triangles gather in a growing array and are
    // then copied into one of exact size. `result` is not touched if an item is refused.
    KVS::AssignCopy(result.a, triangles.a.count, triangles.a.items);
}

// Cross product of AB and AC, twice the signed area: positive when A, B, C run counter-clockwise
// with y pointing up. For (0,0), (1,0), (0,1) it is 1 * 1 - 0 * 0 = 1.
double Orientation(const TriangleRecord& t)
{
    return (t.bx - t.ax) * (t.cy - t.ay) - (t.cx - t.ax) * (t.by - t.ay);
}

// Exchanging B and C reverses the winding and leaves the covered area and the first vertex as they
// were.
TriangleRecord SwappedBC(const TriangleRecord& t)
{
    return TriangleRecord{t.ax, t.ay, t.cx, t.cy, t.bx, t.by};
}

// A triangle of zero area counts as already oriented and keeps its vertex order.
TriangleRecord OrientTriangleCounterClockwise(const TriangleRecord& t)
{
    return Orientation(t) >= 0 ? t : SwappedBC(t);
}

// Zero falls on the swapping side here, so a degenerate triangle comes out with B and C exchanged,
// unlike in the counter-clockwise version.
TriangleRecord OrientTriangleClockwise(const TriangleRecord& t)
{
    return Orientation(t) >= 0 ? SwappedBC(t) : t;
}

// Lets AreaValueInit serve the class that keeps the winding of its source, with no special case in
// the template.
TriangleRecord KeepTriangle(const TriangleRecord& t)
{
    return t;
}

// ---------------------------------------------------------------------------
// Mapping protocol

Py_ssize_t AreaLength(PyObject* self)
{
    return reinterpret_cast<AreaObject*>(self)->triangles.count;
}

// Only indexes from 0 to count - 1 are valid. Negative ones are refused rather than counted from
// the end as in a Python list, and an empty area refuses every index.
PyObject* AreaSubscript(PyObject* self, PyObject* key)
{
    if (!PyLong_Check(key)) {
        PyErr_Format(PyExc_TypeError, "an area is indexed by an int, got %.200s", Py_TYPE(key)->tp_name);
        return nullptr;
    }
    return GuardedCall([&] {
        const auto* area = reinterpret_cast<AreaObject*>(self);
        int overflow = 0;
        // On overflow this returns -1 and sets the flag without raising, so a huge index ends as
        // an IndexError below. A plain -1 is also a legal conversion result, which is why the
        // error check asks PyErr_Occurred too.
        const long long i = PyLong_AsLongLongAndOverflow(key, &overflow);
        if (i == -1 && PyErr_Occurred())
            throw EPythonError();
        if (overflow || i < 0 || i >= area->triangles.count) {
            PyErr_Format(PyExc_IndexError, "triangle index %R is outside 0..%d of an area of %d triangles", key,
                         int(area->triangles.count) - 1, int(area->triangles.count));
            throw EPythonError();
        }
        const TriangleRecord& t = area->triangles.items[i];
        return NewTriangle2D(NewP2D(t.ax, t.ay), NewP2D(t.bx, t.by), NewP2D(t.cx, t.cy));
    });
}

// The empty third slot means that triangles cannot be assigned or deleted by index; they change
// through `__init__`, which replaces the whole set.
PyMappingMethods g_areaMapping = {AreaLength, AreaSubscript, nullptr};

// ---------------------------------------------------------------------------
// Construction

void AreaDefaults(AreaObject* area)
{
    // Makes an object valid before any `__init__` has run: no triangles and inversion on. AreaInit
    // depends on this, since it takes the current invert as its default.
    area->triangles = {};
    area->invert = 1;
}

void AreaValueDefaults(AreaValueObject* value)
{
    AreaDefaults(&value->area);
    value->value = 0;
}

// Also frees the value classes, which works only while `area` is the first member of
// AreaValueObject. MemFree must accept the null pointer of an area that has no triangles.
void AreaDealloc(PyObject* self)
{
    KVS::MemFree(reinterpret_cast<AreaObject*>(self)->triangles.items);
    Py_TYPE(self)->tp_free(self);
}

// Omitted arguments keep the present state: without a list the triangles stay, and without
// `invert` the flag stays. On a new object that means an empty, inverted area.
int AreaInit(PyObject* self, PyObject* args, PyObject* kwds)
{
    auto* area = reinterpret_cast<AreaObject*>(self);
    static const char* kw[] = {"triangles", "invert", nullptr};
    PyObject* list = nullptr;
    int invert = area->invert;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O!p", Keywords(kw), &PyList_Type, &list, &invert))
        return -1;
    return GuardedInit([&] {
        // The whole list is read into `fresh` first, so a bad triangle raises an error and leaves
        // both the triangles and the flag unchanged.
        if (list) {
            ScopedArray<TriangleRecord> fresh;
            TrianglesFromList(list, fresh);
            ReplaceTriangles(area, fresh);
        }
        area->invert = invert;
    });
}

// Here `invert` starts from 0 on each call, so leaving it out turns inversion off, whereas
// AreaInit would keep the current flag.
int RectangleAreaInit(PyObject* self, PyObject* args, PyObject* kwds)
{
    auto* area = reinterpret_cast<AreaObject*>(self);
    static const char* kw[] = {"minx", "miny", "maxx", "maxy", "invert", nullptr};
    double minx, miny, maxx, maxy;
    int invert = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "dddd|p", Keywords(kw), &minx, &miny, &maxx, &maxy, &invert))
        return -1;
    return GuardedInit([&] {
        // Two triangles share the diagonal from (minx, maxy) to (maxx, miny). With 0, 0, 2, 1 they
        // are (0,0), (0,1), (2,0) and (2,1), (2,0), (0,1), both clockwise with an orientation of
        // -2. Giving minx and maxx in exchanged order covers the same rectangle with the opposite
        // winding.
        const TriangleRecord rectangle[2] = {
            {minx, miny, minx, maxy, maxx, miny},
            {maxx, maxy, maxx, miny, minx, maxy},
        };
        RequireFiniteTriangle(rectangle[0]);
        RequireFiniteTriangle(rectangle[1]);
        ScopedArray<TriangleRecord> fresh;
        KVS::AssignCopy(fresh.a, 2, rectangle);
        ReplaceTriangles(area, fresh);
        area->invert = invert;
    });
}

// The polygons being read, each owning its vertex array.
struct PolygonList {
    KVS::DynArray<PolygonVertices> polygons;
    PolygonVertices current;
    PolygonList() = default;
    PolygonList(const PolygonList&) = delete;
    PolygonList& operator=(const PolygonList&) = delete;
    // When reading stops at a bad vertex, `current` still owns the unfinished ring while
    // `polygons` owns the completed ones, so both are freed. Copying is deleted because two lists
    // would otherwise free the same arrays.
    ~PolygonList()
    {
        KVS::DynArrayFree(current.vertices);
        KVS::FreeEach(polygons, [](PolygonVertices& p) { KVS::DynArrayFree(p.vertices); });
    }
};

void PolygonsFromList(PyObject* list, PolygonList& out)
{
    PyRef items(Checked(PyList_AsTuple(list)));
    const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* polygon = PyTuple_GET_ITEM(items.get(), i);
        if (!PyTuple_Check(polygon))
            ThrowCodeError(KVS::EParam().code, "polygon %zd must be a tuple of (x, y) vertices, got %.200s", i,
                           Py_TYPE(polygon)->tp_name);
        const Py_ssize_t m = PyTuple_GET_SIZE(polygon);
        // Vertex counts and indexes are 32-bit from here on, so a longer tuple is refused before
        // any of its vertices is read.
        if (m > INT32_MAX)
            ThrowCodeError(KVS::EOverflow().code, "polygon %zd has %zd vertices, more than 2147483647", i, m);
        for (Py_ssize_t j = 0; j < m; ++j) {
            PyObject* vertex = PyTuple_GET_ITEM(polygon, j);
            RequireTuple(vertex, "a polygon vertex (x, y)");
            WorldPointD p;
            // Two floats are read as they stand: parsing a format for each
            // of 10^5 vertices cost more than the rest of the reading. Any
            // other vertex takes the parser, its conversions and its errors.
            PyObject* x = PyTuple_GET_SIZE(vertex) == 2 ? PyTuple_GET_ITEM(vertex, 0) : nullptr;
            // A tuple of any length but two leaves both pointers null. The test below then skips
            // the float macros and the parser raises the error about the length.
            PyObject* y = x ? PyTuple_GET_ITEM(vertex, 1) : nullptr;
            if (x && PyFloat_CheckExact(x) && PyFloat_CheckExact(y)) {
                p.x = PyFloat_AS_DOUBLE(x);
                p.y = PyFloat_AS_DOUBLE(y);
            } else if (!PyArg_ParseTuple(vertex, "dd", &p.x, &p.y)) {
                throw EPythonError();
            }
            // Stands after both ways of reading, since a Python float may be inf or nan whichever
            // way it came in.
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                ThrowCodeError(KVS::EParam().code, "polygon vertices must have finite coordinates, got (%g, %g)",
                               p.x, p.y);
            KVS::Append(out.current.vertices, p);
        }
        // Hands the finished ring over and must leave `current` empty, or the next polygon would
        // continue this one. An empty tuple is appended too, which keeps positions here equal to
        // those in the caller's list.
        KVS::AppendMove(out.polygons, out.current);
    }
}

// The mesh supplies only the grid for the triangulation. No reference to it is stored, so the
// finished area holds plain world coordinates and does not keep the mesh alive.
int PolygonalAreaInit(PyObject* self, PyObject* args, PyObject* kwds)
{
    auto* area = reinterpret_cast<AreaObject*>(self);
    static const char* kw[] = {"mesh", "polygons", "invert", nullptr};
    PyObject* mesh = nullptr;
    PyObject* list = nullptr;
    int invert = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!O!|p", Keywords(kw), PlainMesh2DType(), &mesh, &PyList_Type,
                                     &list, &invert))
        return -1;
    return GuardedInit([&] {
        PolygonList polygons;
        PolygonsFromList(list, polygons);
        ScopedArray<TriangleRecord> fresh;
        // Errors about vertices, range or crossings leave this call as exceptions, before the
        // object's old triangles are replaced. An empty polygon list gives an empty area.
        fresh.a = PolygonsToGridTriangles(reinterpret_cast<PlainMesh2DObject*>(mesh)->grid, polygons.polygons);
        ReplaceTriangles(area, fresh);
        area->invert = invert;
    });
}

// One initializer for the three value classes, which differ only in how they wind the triangles.
// As Orient is a template argument, each instance is a plain function that fits the type's init
// slot.
template <TriangleRecord (*Orient)(const TriangleRecord&)>
int AreaValueInit(PyObject* self, PyObject* args, PyObject* kwds)
{
    auto* object = reinterpret_cast<AreaValueObject*>(self);
    static const char* kw[] = {"value", "area", nullptr};
    double value = object->value;
    PyObject* source = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "d|O!", Keywords(kw), &value, AreaType(), &source))
        return -1;
    return GuardedInit([&] {
        RequireFinite(value, "value");
        // Without a source, the object keeps the triangles and flag it already has. The source may
        // be of any class derived from Area, and its triangles are copied, so later changes to it
        // do not reach this object.
        if (source) {
            // Built in full before the old triangles go, so an area given as
            // its own source is read intact.
            const auto* area = reinterpret_cast<AreaObject*>(source);
            ScopedArray<TriangleRecord> fresh;
            KVS::AssignGenerated(fresh.a, area->triangles.count, [area](TriangleRecord* slot, int32_t i) {
                *slot = Orient(area->triangles.items[i]);
            });
            const int invert = area->invert;
            ReplaceTriangles(&object->area, fresh);
            object->area.invert = invert;
        }
        object->value = value;
    });
}

PyMemberDef g_areaMembers[] = {
    {"invert", T_BOOL, offsetof(AreaObject, invert), 0, "bool"},
    {nullptr, 0, 0, 0, nullptr},
};

// The value of the three value classes, refused when not finite.
PyObject* GetAreaValue(PyObject* self, void*)
{
    return PyFloat_FromDouble(reinterpret_cast<AreaValueObject*>(self)->value);
}

int SetAreaValue(PyObject* self, PyObject* value, void*)
{
    // Python calls the setter with a null value for `del obj.value`, so this comes before any
    // conversion.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "the value attribute cannot be deleted");
        return -1;
    }
    const double v = PyFloat_AsDouble(value);
    // -1.0 is both a legal value and the conversion's error mark; only a pending Python error
    // tells them apart.
    if (v == -1.0 && PyErr_Occurred())
        return -1;
    return GuardedInit([&] {
        // The same rule as in AreaValueInit, so neither way of setting the value lets in a NaN or
        // an infinity. A refused number leaves the old one in place.
        RequireFinite(v, "value");
        reinterpret_cast<AreaValueObject*>(self)->value = v;
    });
}

PyGetSetDef g_areaValueGetSet[] = {
    {"value", GetAreaValue, SetAreaValue, "double", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Asking for AreaType() here builds the base class first if nothing has used it yet. The three
// classes share the getter and setter, the deallocator and the defaults, and differ in name, doc
// text and init.
PyTypeObject BuildAreaValueType(const char* name, const char* doc, initproc init)
{
    return BuildClassType({
        name, sizeof(AreaValueObject), doc, AreaDealloc, nullptr, nullptr, nullptr, nullptr, g_areaValueGetSet,
        AreaType(), init, NewWithDefaults<AreaValueObject, AreaValueDefaults>,
    });
}

// ---------------------------------------------------------------------------
// Polygon triangulation on a grid

// The engine's work on data of its own lets other Python threads run; an
// exception leaving it takes the lock back first. Nothing inside may touch a
// Python object or raise a Python error.
class InterpreterLockReleased {
public:
    // The calling thread must hold the interpreter lock here, so two of these objects must not be
    // nested. The saved state belongs to this thread, which also has to run the destructor.
    InterpreterLockReleased() : state_(PyEval_SaveThread()) {}
    ~InterpreterLockReleased() { PyEval_RestoreThread(state_); }
    InterpreterLockReleased(const InterpreterLockReleased&) = delete;
    InterpreterLockReleased& operator=(const InterpreterLockReleased&) = delete;

private:
    PyThreadState* state_;
};

FinePoint VertexToFine(const GridMetric2D* metric, const WorldPointD& v)
{
    // Both handlers are left empty so that control falls through to the one error below, which
    // names the vertex in world coordinates as the user gave it.
    try {
        return GridMetric2D::WorldToFineD(metric, v);
    } catch (const KVS::EOverflow&) {
    } catch (const GTSR::Exeptions::EInvalidParam&) {
        // A finite vertex whose grid coordinate is undefined (inf - inf).
    }
    // A vertex that does not fit the fine grid is fatal to the triangulation.
    ThrowCodeError(KVS::EFatal().code, "the polygon vertex (%g, %g) lies too far from the mesh origin for the fine grid",
                   v.x, v.y);
}

} // namespace

// World vertices are snapped to integer fine-grid points, joined into one closed ring per polygon,
// triangulated in integers and mapped back to world coordinates. Result vertices therefore lie at
// fine-grid positions and can differ slightly from the input. The caller owns the returned array.
KVS::Array<TriangleRecord> PolygonsToGridTriangles(const MeshGrid& grid, const KVS::DynArray<PolygonVertices>& polygons)
{
    const GridMetric2D* metric = grid.metric;
    ScopedDynArray<KVG::IntSegment2> segments;
    // The limits start reversed so that the first vertex sets all four. They are 64-bit so that a
    // span such as 4000000000 is measured and refused instead of wrapping around.
    int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    // Where each polygon's ring starts in the segment list.
    ScopedDynArray<int32_t> ringStarts;
    for (const PolygonVertices& polygon : polygons) {
        // Recorded before the ring's own segments are added. Each polygon gets an entry, even one
        // without vertices, so the ring number in a crossing can index `polygons` directly.
        KVS::Append(ringStarts.a, segments.a.count);
        KVG::AppendPolygonRing(segments.a, polygon.vertices.count, [&](int32_t i) {
            const FinePoint f = VertexToFine(metric, polygon.vertices.items[i]);
            minX = std::min<int64_t>(minX, f.U);
            maxX = std::max<int64_t>(maxX, f.U);
            minY = std::min<int64_t>(minY, f.V);
            maxY = std::max<int64_t>(maxY, f.V);
            return KVG::IntPoint2{f.U, f.V};
        });
    }
    // Must come before the span check: with no vertex read the limits are still reversed, and
    // their difference would overflow 64 bits.
    if (segments.a.count == 0)
        return {};
    // The kernels work on coordinate differences in 32 bits.
    if (maxX - minX > INT32_MAX || maxY - minY > INT32_MAX)
        ThrowCodeError(KVS::EOverflow().code,
                       "the polygon vertices lie too far apart for the fine grid: they span %lld x %lld fine units, "
                       "more than 2147483647",
                       (long long)(maxX - minX), (long long)(maxY - minY));

    // Rings may overlap one another (the overlaps cancel), but a ring whose
    // own edges cross bounds no area: the engine tests that first, and its
    // finding spares the triangulation the same sweep.
    KVG::RingCrossing crossing;
    // Declared outside the block below so that the triangles outlive the stretch without the lock.
    ScopedArray<KVG::ExactTriangle2> exact;
    {
        // The block ends right after the engine call, so the lock is held again before the code
        // below can raise a Python error. Inside it only the integer arrays built above are used.
        const InterpreterLockReleased released;
        exact.a = KVG::TriangulateRingsOnGrid(segments.a.items, segments.a.count, ringStarts.a.items,
                                              ringStarts.a.count, crossing);
    }
    // A ring number of zero or more means that a crossing was found, and then the triangles are
    // not used.
    if (crossing.ring >= 0) {
        // Segment k of a ring runs from vertex k - 1 (the last for k = 0) to vertex k.
        const int32_t n = polygons.items[crossing.ring].vertices.count;
        // For a crossing at a vertex these are two vertex numbers of the ring; otherwise they are
        // two segment numbers, which the last message turns into vertex pairs.
        const int32_t first = crossing.segments.first, second = crossing.segments.second;
        if (crossing.atVertex)
            ThrowCodeError(KVS::EInternal().code,
                           "polygon %d crosses itself at vertex %d, which it passes again as vertex %d",
                           int(crossing.ring), int(first), int(second));
        // Adding n before the remainder keeps the start of segment 0 from being negative. In a
        // ring of 4, segment 0 gives (0 + 4 - 1) % 4 = 3, the edge from vertex 3 to vertex 0, and
        // segment 2 gives the edge from 1 to 2.
        ThrowCodeError(KVS::EInternal().code,
                       "polygon %d crosses itself: its edge from vertex %d to vertex %d meets the edge from vertex "
                       "%d to vertex %d",
                       int(crossing.ring), int((first + n - 1) % n), int(first), int((second + n - 1) % n),
                       int(second));
    }

    ScopedArray<TriangleRecord> result;
    KVS::AssignGenerated(result.a, exact.a.count, [&](TriangleRecord* slot, int32_t i) {
        double world[6];
        for (int k = 0; k < 3; ++k) {
            // The triangulation's vertices are first brought back to fine-grid units, then scaled
            // to cells and passed through the metric. The six numbers are stored as x, y pairs in
            // the order of V.
            const KVG::IntPoint2 f = KVG::FineVertexToGrid(exact.a.items[i].V[k]);
            metric->GridToWorld(f.x * kCellPerFine, f.y * kCellPerFine, world[2 * k], world[2 * k + 1]);
        }
        *slot = TriangleRecord{world[0], world[1], world[2], world[3], world[4], world[5]};
    });
    return result.release();
}

// Built on the first call and then kept for the life of the process, so the pointer stays valid
// and the derived types can ask for their base in any order.
PyTypeObject* AreaType()
{
    static PyTypeObject type = BuildClassType({
        "tessarix.Area",
        sizeof(AreaObject),
        "Area(triangles:list=[], invert:bool=True) -> Area\nAccepts a list of ((ax,ay), (bx,by), (cx,cy)) triangles.",
        AreaDealloc,
        nullptr,
        &g_areaMapping,
        nullptr,
        g_areaMembers,
        nullptr,
        nullptr,
        AreaInit,
        NewWithDefaults<AreaObject, AreaDefaults>,
    });
    return &type;
}

// Adds only its own init to Area. The defaults set by `__new__` still turn inversion on; it is
// RectangleAreaInit that switches it off unless told otherwise.
PyTypeObject* RectangleAreaType()
{
    static PyTypeObject type = BuildClassType({
        "tessarix.RectangleArea",
        sizeof(AreaObject),
        "RectangleArea(minx, miny, maxx, maxy, invert:bool=False) -> RectangleArea",
        AreaDealloc,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        AreaType(),
        RectangleAreaInit,
        NewWithDefaults<AreaObject, AreaDefaults>,
    });
    return &type;
}

// An instance is an ordinary area once built, so it can serve as the `area` argument of the value
// classes.
PyTypeObject* PolygonalAreaType()
{
    static PyTypeObject type = BuildClassType({
        "tessarix.PolygonalArea",
        sizeof(AreaObject),
        "PolygonalArea(mesh:PlainMesh2D, polygons:list, invert:bool=False) -> PolygonalArea\n"
        "Triangulates a set of polygons on a given grid.",
        AreaDealloc,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        AreaType(),
        PolygonalAreaInit,
        NewWithDefaults<AreaObject, AreaDefaults>,
    });
    return &type;
}

// Stores each source triangle counter-clockwise. The two clockwise triangles of a rectangle with
// ordered limits thus get B and C exchanged here.
PyTypeObject* AboveLimitAreaValueType()
{
    static PyTypeObject type = BuildAreaValueType("tesarix.AboveLimitAreaValue",
                                                  "AboveLimitAreaValue(value, area:Area=Area()) -> AboveLimitAreaValue",
                                                  AreaValueInit<OrientTriangleCounterClockwise>);
    return &type;
}

// The mirror case: triangles are stored clockwise, so those of such a rectangle are copied
// unchanged.
PyTypeObject* BelowLimitAreaValueType()
{
    static PyTypeObject type = BuildAreaValueType("tesarix.BelowLimitAreaValue",
                                                  "BelowLimitAreaValue(value, area:Area=Area()) -> BelowLimitAreaValue",
                                                  AreaValueInit<OrientTriangleClockwise>);
    return &type;
}

// Copies the triangles as they are, so a source with mixed windings stays mixed.
PyTypeObject* IntegralAreaValueType()
{
    static PyTypeObject type = BuildAreaValueType("tesarix.IntegralAreaValue",
                                                  "IntegralAreaValue(value, area:Area=Area()) -> IntegralAreaValue",
                                                  AreaValueInit<KeepTriangle>);
    return &type;
}

} // namespace Tessarix
