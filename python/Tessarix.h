// The Python connector `tessarix`: what its source files share. Every entry
// point that Python calls runs its work through GuardedInit or GuardedCall,
// so no C++ exception ever crosses into the interpreter, and every failure
// leaves exactly one Python error set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <cstdint>
#include <new>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine/spline/GridMetric2D.h"
#include "platform/win/WinTypes.h"

namespace Tessarix {

// ---------------------------------------------------------------------------
// Errors

// Sets the Python error for a 32-bit error code and returns the code.
int SetPythonErrorFromHResult(int code);

// Thrown when the Python error is already set (by the argument parser, by a
// failed Python call, or by ThrowPythonError): its code maps to "keep it".
struct EPythonError : KVS::EParse {};

[[noreturn]] void ThrowPythonError(PyObject* type, const char* message);

// Raises what `code` maps to (the type of SetPythonErrorFromHResult) with a
// message saying what was wrong and with which value, and throws
// EPythonError. Codes that map to OSError keep the code as winerror and add
// it to the text; REGDB_E_CLASSNOTREG keeps its one fixed text.
[[noreturn]] void ThrowCodeError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// What a code means in a few words ("out of memory"), for messages that
// pass on a failure from elsewhere.
const char* MeaningOfCode(int code) noexcept;

// The code of the exception being handled; call inside a catch handler.
inline int CaughtCode() noexcept
{
    try {
        throw;
    } catch (const KVS::Exception& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return KVS::EOutOfMemory().code;
    } catch (...) {
        return E_FAIL;
    }
}

// tp_init and setters: 0, or -1 with the Python error set.
template <class F>
int GuardedInit(F&& work) noexcept
{
    try {
        work();
        return 0;
    } catch (...) {
        SetPythonErrorFromHResult(CaughtCode());
        return -1;
    }
}

// Methods, getters and mapping functions: the new reference the work
// returns, or null with the Python error set.
template <class F>
PyObject* GuardedCall(F&& work) noexcept
{
    try {
        PyObject* result = work();
        if (!result && !PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "a call gave no result and no error");
        return result;
    } catch (...) {
        SetPythonErrorFromHResult(CaughtCode());
        return nullptr;
    }
}

// A new reference from the Python API, or EPythonError when it failed.
inline PyObject* Checked(PyObject* object)
{
    if (!object)
        throw EPythonError();
    return object;
}

// Values handed to the argument parser as its argument tuple must be tuples;
// anything else is refused here with a TypeError naming what was expected.
void RequireTuple(PyObject* value, const char* expected);

// Non-finite numbers are refused before they reach any computation.
void RequireFinite(double value, const char* what);
// The node index (x, y) of a METH_FASTCALL call, taken as PyArg_ParseTuple's
// "ii" takes it (an int or an object with __index__, within the range of a C
// int; the same errors) but without the argument tuple that form needs: a
// grid of a million nodes is read one call at a time, and the tuple's making
// and parsing were most of each call. False with the Python error set.
bool TakeNodeIndex(PyObject* const* args, Py_ssize_t nargs, int& x, int& y);

// A Python object reference released at scope exit.
class PyRef {
public:
    explicit PyRef(PyObject* owned = nullptr) noexcept : object_(owned) {}
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    ~PyRef() { Py_XDECREF(object_); }
    PyObject* get() const noexcept { return object_; }
    PyObject* release() noexcept
    {
        PyObject* o = object_;
        object_ = nullptr;
        return o;
    }

private:
    PyObject* object_;
};

// The block of an array record ({items, count} or a growable array), freed
// at scope exit unless released or handed on (its elements own nothing).
template <class Record>
struct ScopedBlock {
    Record a;
    ScopedBlock() = default;
    ScopedBlock(const ScopedBlock&) = delete;
    ScopedBlock& operator=(const ScopedBlock&) = delete;
    ~ScopedBlock() { KVS::MemFree(a.items); }
    Record release() noexcept
    {
        Record r = a;
        a = {};
        return r;
    }
};

// An exact-size array.
template <class T>
using ScopedArray = ScopedBlock<KVS::Array<T>>;
// A growable array.
template <class T>
using ScopedDynArray = ScopedBlock<KVS::DynArray<T>>;

// The keyword list of PyArg_ParseTupleAndKeywords, which is not const in the
// C API although it is never written.
template <size_t N>
char** Keywords(const char* (&names)[N]) noexcept
{
    return const_cast<char**>(names);
}

// ---------------------------------------------------------------------------
// Building the type objects

struct ClassDescription {
    const char* name;
    Py_ssize_t basicSize;
    const char* doc;
    destructor dealloc;
    reprfunc repr;
    PyMappingMethods* mapping;
    PyMethodDef* methods;
    PyMemberDef* members;
    PyGetSetDef* getset;
    PyTypeObject* base;
    initproc init;
    newfunc alloc;
};

// A zeroed type object filled from the description; PyType_Ready completes it.
PyTypeObject BuildClassType(const ClassDescription& description);

// tp_new of classes whose defaults are all written by `defaults`.
template <class Object, void (*Defaults)(Object*)>
PyObject* NewWithDefaults(PyTypeObject* type, PyObject*, PyObject*)
{
    PyObject* self = type->tp_alloc(type, 0);
    if (self)
        Defaults(reinterpret_cast<Object*>(self));
    return self;
}

// tp_dealloc of classes that own nothing.
void DeallocPlain(PyObject* self);

// ---------------------------------------------------------------------------
// Struct sequences

PyTypeObject* I2DType();
PyTypeObject* P2DType();
PyTypeObject* V3DType();
PyTypeObject* Triangle2DType();

// New references, or null with the Python error set.
PyObject* NewP2D(double x, double y);
// Item 0 from the low half of the packed pair.
PyObject* NewI2D(uint64_t packed);
PyObject* NewV3D(double x, double y, double z);
// Takes its three P2D references in every case.
PyObject* NewTriangle2D(PyObject* a, PyObject* b, PyObject* c);

// ---------------------------------------------------------------------------
// Records shared between the types

// Vertices A, B, C in world coordinates.
struct TriangleRecord {
    double ax, ay, bx, by, cx, cy;
};

// The grid of a mesh. Cell pairs are kept row first (y, then x).
struct MeshGrid {
    GridMetric2D* metric; // one reference held
    // The origin the metric was made from; the metric keeps it only turned
    // by the grid angle, and a task rebuilds the metric from this one.
    WorldPointD origin;
    CellPair low;
    CellPair high;
    int32_t ratio;
    // Node index to world: X = na x + nb y + nc, Y = na y - nb x + nd.
    double na, nb, nc, nd;
};

struct PlainMesh2DObject {
    PyObject_HEAD
    MeshGrid grid;
    CellPair nodes; // node counts, y first
};

// The normal first, the value last.
struct FieldNode {
    double nx, ny, nz;
    double value;
};

struct PlainField2DObject {
    PlainMesh2DObject mesh;
    FieldNode** rows;
    int32_t rowCount;
    int32_t colCount;
};

struct Dot2DObject {
    PyObject_HEAD
    double x;
    double y;
};

// The exact flags are ints read and written as bools through their low byte.
struct ValueDot2DObject {
    Dot2DObject dot;
    double value;
    double weight;
    int exact;
};

struct NormalDot2DObject {
    Dot2DObject dot;
    double nx, ny, nz; // a unit vector
    double weight;
    int exact;
};

// AboveLimitDot2D (a lower limit) and BelowLimitDot2D (an upper limit).
struct LimitDot2DObject {
    Dot2DObject dot;
    double value;
};

struct AreaObject {
    PyObject_HEAD
    KVS::Array<TriangleRecord> triangles;
    int invert; // read and written as a bool through its low byte
};

struct AreaValueObject {
    AreaObject area;
    double value;
};

// ---------------------------------------------------------------------------
// Class types

PyTypeObject* Dot2DType();
PyTypeObject* ValueDot2DType();
PyTypeObject* NormalDot2DType();
PyTypeObject* AboveLimitDot2DType();
PyTypeObject* BelowLimitDot2DType();
PyTypeObject* AreaType();
PyTypeObject* RectangleAreaType();
PyTypeObject* PolygonalAreaType();
PyTypeObject* AboveLimitAreaValueType();
PyTypeObject* BelowLimitAreaValueType();
PyTypeObject* IntegralAreaValueType();
PyTypeObject* PlainMesh2DType();
PyTypeObject* RectangleMeshType();
PyTypeObject* PlainField2DType();

// Frees the field's node table and leaves it empty; the node counts stay.
void FreeNodeTable(PlainField2DObject* field) noexcept;

// The methods of PlainField2D that fit the field through the servers, on a
// quadratic or a cubic spline base.
PyObject* CalculateQSpline(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* CalculateCSpline(PyObject* self, PyObject* args, PyObject* kwds);

// Triangulates closed polygons (arrays of world vertices x, y) on the grid of
// a mesh into world triangles. Vertices whose fine coordinates, or the spread
// of them, leave the 32 bits the exact kernels work in raise OverflowError.
struct PolygonVertices {
    KVS::DynArray<WorldPointD> vertices;
};
KVS::Array<TriangleRecord> PolygonsToGridTriangles(const MeshGrid& grid,
                                                   const KVS::DynArray<PolygonVertices>& polygons);

// ---------------------------------------------------------------------------
// COM apartments

// The entry of the module for the loading thread (reason 1), a new thread
// (2), a thread that leaves (3) and the process leaving (0).
BOOL PythonDllMain(void* module, DWORD reason);

// Makes the calling thread a single-threaded apartment the first time a COM
// call is made from a thread other than the loading one; the apartment is
// left when the thread ends. The code of the failure, or S_OK.
HRESULT EnsureThreadApartment();

} // namespace Tessarix
