// Error mapping, argument checks, type building and the struct sequences.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "python/Tessarix.h"

namespace Tessarix {

namespace {

// Linux has no OSError.winerror and no system message table for these codes:
// the error carries the code as winerror (signed, as scripts written for the
// Windows build compare it) and a text naming it.
void SetOSErrorWithCode(int code, const char* text)
{
    // The two-argument form makes OSError fill in errno and strerror. If a step below fails, the
    // function just returns, and the Python error that step raised stands in place of this one.
    PyRef args(Py_BuildValue("(is)", EINVAL, text));
    if (!args.get())
        return;
    PyRef error(PyObject_Call(PyExc_OSError, args.get(), nullptr));
    if (!error.get())
        return;
    // The code goes in as a signed int, so 0x852102BD is seen in Python as winerror -2061434179.
    PyRef winerror(PyLong_FromLong(code));
    if (!winerror.get() || PyObject_SetAttrString(error.get(), "winerror", winerror.get()) < 0)
        return;
    // Raising the finished instance, not the type with a message, is what keeps the winerror
    // attribute on the exception that the script catches.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
}

// How each code reaches Python: the exception type (null: an OSError with
// the code) and what the code says when nothing more is known.
struct CodeMapping {
    // A borrowed reference to one of the interpreter's built-in exceptions, so nobody releases it.
    PyObject* type;
    const char* meaning;
};

CodeMapping MappingOf(int code)
{
    // Codes with the top bit set are negative as int; the cast lets them match the unsigned
    // labels.
    switch (static_cast<uint32_t>(code)) {
    case 0x80004005u:
        return {PyExc_RuntimeError, "the operation failed"};
    case 0x85210002u:
        return {PyExc_RuntimeError, "an internal error of the computation"};
    case 0x85210004u:
        return {PyExc_MemoryError, "out of memory"};
    case 0x85210006u:
        return {PyExc_ZeroDivisionError, "a division by zero in the exact geometry"};
    case 0x85210007u:
        return {PyExc_IndexError, "a size or an index out of its range"};
    case 0x85210008u:
        return {PyExc_OverflowError, "a count or a coordinate beyond its 32-bit range"};
    case 0x85210009u:
        return {PyExc_ValueError, "an invalid pointer"};
    case 0x8521000Bu:
        return {PyExc_ValueError, "an invalid parameter"};
    case 0x8521000Au:
        return {PyExc_TypeError, "an object of an unsupported type"};
    case 0x85210001u:
        return {nullptr, "a fatal error"};
    case 0x852102BDu:
        return {nullptr, "the system of the fit cannot be solved"};
    case 0x852102C9u:
        return {nullptr, "the computation was abandoned"};
    case 0x852102D0u:
        return {nullptr, "an invalid parameter of the computation"};
    default:
        return {nullptr, "an error of the system or of the COM runtime"};
    }
}

// The error of `code` with `text` as its message; the class registration
// failure keeps its one text whatever the caller says.
void SetCodeError(int code, const char* text)
{
    // Tested before the mapping, whose default case would turn this code into an OSError carrying
    // the caller's text.
    if (static_cast<uint32_t>(code) == 0x80040154u) { // REGDB_E_CLASSNOTREG
        PyErr_SetString(PyExc_RuntimeError, "Program corrupted, reinstall plz.");
        return;
    }
    const CodeMapping m = MappingOf(code);
    if (m.type) {
        PyErr_SetString(m.type, text);
        return;
    }
    // Large enough for the longest text ThrowCodeError passes: 511 characters, 19 for the suffix
    // and the terminator make 531.
    char withCode[640];
    std::snprintf(withCode, sizeof withCode, "%s (error 0x%08X)", text, static_cast<unsigned>(code));
    SetOSErrorWithCode(code, withCode);
}

} // namespace

// Sets the Python error for a code that arrives without a message of its own and hands the same
// code back, so a caller can set and return in one expression.
int SetPythonErrorFromHResult(int code)
{
    if (static_cast<uint32_t>(code) == 0x8521000Cu) {
        // The argument parser (or whoever threw EPythonError) set the error.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "an argument could not be parsed");
        return code;
    }
    const CodeMapping m = MappingOf(code);
    char text[160];
    // Only the typed exceptions get the code written into the text here. For an OSError,
    // SetCodeError appends it, and adding it in both places would show it twice. So 0x8521000B
    // reads "an invalid parameter (error 0x8521000B)", and 0x852102BD also ends with its code
    // exactly once.
    if (m.type)
        std::snprintf(text, sizeof text, "%s (error 0x%08X)", m.meaning, static_cast<unsigned>(code));
    else
        std::snprintf(text, sizeof text, "%s", m.meaning);
    SetCodeError(code, text);
    return code;
}

// Returns a string literal, so the pointer stays valid and needs no freeing. The Python error
// state is not touched, which lets ThrowServerFailure use the meaning as an argument of its own
// message.
const char* MeaningOfCode(int code) noexcept
{
    return MappingOf(code).meaning;
}

// Sets the Python error first and then throws EPythonError, which only unwinds the C++ frames; the
// message lives in the interpreter. The caller must therefore hold the interpreter lock. A
// formatted text beyond 511 characters is cut.
void ThrowCodeError(int code, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    SetCodeError(code, text);
    throw EPythonError();
}

// For errors that have no code. The message is used as it stands, without formatting, and Python
// copies it, so a caller's stack buffer such as the one in CheckGrid will do.
void ThrowPythonError(PyObject* type, const char* message)
{
    PyErr_SetString(type, message);
    throw EPythonError();
}

// Subclasses of tuple pass as well, so the struct sequences built below (P2D, I2D and the others)
// are accepted. The length is not checked here.
void RequireTuple(PyObject* value, const char* expected)
{
    if (!PyTuple_Check(value)) {
        PyErr_Format(PyExc_TypeError, "expected %s, got %.200s", expected, Py_TYPE(value)->tp_name);
        throw EPythonError();
    }
}

// Refuses NaN and both infinities. The `what` text opens the message, so it should be a noun
// phrase such as "the weight of a dot".
void RequireFinite(double value, const char* what)
{
    if (!std::isfinite(value))
        ThrowCodeError(KVS::EParam().code, "%s must be a finite number, got %g", what, value);
}

namespace {

bool TakeInt(PyObject* item, int& out)
{
    const long v = PyLong_AsLong(item);
    // -1 is both a valid value and the failure mark of PyLong_AsLong; only a pending error tells
    // them apart.
    if (v == -1 && PyErr_Occurred())
        return false;
    // Where long has 64 bits, 2147483648 converts without an error and would wrap to a negative
    // index in the cast below.
    if (v > INT_MAX || v < INT_MIN) {
        PyErr_SetString(PyExc_OverflowError,
                        v > INT_MAX ? "signed integer is greater than maximum" : "signed integer is less than minimum");
        return false;
    }
    out = int(v);
    return true;
}

} // namespace

// Takes x first, although I2D lists y first. On false a Python error is set, and x may already
// have been written when y is the argument that failed.
bool TakeNodeIndex(PyObject* const* args, Py_ssize_t nargs, int& x, int& y)
{
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "function takes exactly 2 arguments (%zd given)", nargs);
        return false;
    }
    return TakeInt(args[0], x) && TakeInt(args[1], y);
}

// Fills in a static type object from its description. The result still has to go through
// PyType_Ready, which supplies the metatype and the inherited slots, tp_free among them.
PyTypeObject BuildClassType(const ClassDescription& description)
{
    PyTypeObject t{};
    // A statically made type starts with one reference of its own, as PyVarObject_HEAD_INIT would
    // give it.
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = description.name;
    t.tp_basicsize = description.basicSize;
    t.tp_itemsize = 0;
    t.tp_dealloc = description.dealloc;
    t.tp_repr = description.repr;
    t.tp_as_mapping = description.mapping;
    t.tp_flags = Py_TPFLAGS_BASETYPE;
    t.tp_doc = description.doc;
    t.tp_methods = description.methods;
    t.tp_members = description.members;
    t.tp_getset = description.getset;
    t.tp_base = description.base;
    t.tp_init = description.init;
    t.tp_new = description.alloc;
    return t;
}

// For objects that own nothing beyond their own memory. Going through the actual type's tp_free
// also frees an instance of a subclass by the right allocator.
void DeallocPlain(PyObject* self)
{
    Py_TYPE(self)->tp_free(self);
}

// ---------------------------------------------------------------------------
// Struct sequences

namespace {

// Built once under the interpreter lock; a type whose name is set is built.
PyTypeObject* StructSequenceType(PyTypeObject& type, const char* name, const char* doc,
                                 PyStructSequence_Field* fields, int count)
{
    if (type.tp_name)
        return &type;
    // The descriptor and the callers' field arrays are locals and may go after the call, but the
    // type keeps pointers to the names and docs, so those must be literals. `count` equals the
    // number of fields, which makes each field an element of the tuple too.
    PyStructSequence_Desc desc = {name, doc, fields, count};
    if (PyStructSequence_InitType2(&type, &desc) < 0)
        return nullptr;
    return &type;
}

// Static storage starts zeroed, so tp_name is null until the type is built, which is the state
// StructSequenceType tests for.
PyTypeObject g_i2d;
PyTypeObject g_p2d;
PyTypeObject g_v3d;
PyTypeObject g_triangle2d;

// Takes the item references in every case.
PyObject* NewSequence(PyTypeObject* type, PyObject* const* items, int count)
{
    // A null type or item means an earlier call failed and left its Python error set; the function
    // then releases what was made and returns null with that error still pending.
    bool complete = type != nullptr;
    for (int i = 0; i < count; ++i)
        complete = complete && items[i];
    PyObject* sequence = complete ? PyStructSequence_New(type) : nullptr;
    if (!sequence) {
        for (int i = 0; i < count; ++i)
            Py_XDECREF(items[i]);
        return nullptr;
    }
    // SET_ITEM steals each reference, so nothing is released after this point.
    for (int i = 0; i < count; ++i)
        PyStructSequence_SET_ITEM(sequence, i, items[i]);
    return sequence;
}

} // namespace

PyTypeObject* I2DType()
{
    // y comes first here, unlike P2D; NewI2D must fill its items in the same order.
    PyStructSequence_Field fields[] = {{"y", "y index value"}, {"x", "x index value"}, {nullptr, nullptr}};
    return StructSequenceType(g_i2d, "I2D", "index 2D", fields, 2);
}

PyTypeObject* P2DType()
{
    PyStructSequence_Field fields[] = {
        {"x", "x coordinate of the point"}, {"y", "y coordinate of the point"}, {nullptr, nullptr}};
    return StructSequenceType(g_p2d, "P2D", "point 2D", fields, 2);
}

PyTypeObject* V3DType()
{
    PyStructSequence_Field fields[] = {{"x", "x coordinate of the vector"},
                                       {"y", "y coordinate of the vector"},
                                       {"z", "z coordinate of the vector"},
                                       {nullptr, nullptr}};
    return StructSequenceType(g_v3d, "V3D", "vector 3D", fields, 3);
}

PyTypeObject* Triangle2DType()
{
    PyStructSequence_Field fields[] = {{"A", "\"A\" point coordinates of the triangle"},
                                       {"B", "\"B\" point coordinates of the triangle"},
                                       {"C", "\"C\" point coordinates of the triangle"},
                                       {nullptr, nullptr}};
    return StructSequenceType(g_triangle2d, "Triangle2D", "triangle 2D", fields, 3);
}

PyObject* NewP2D(double x, double y)
{
    PyObject* items[] = {PyFloat_FromDouble(x), nullptr};
    // The second number is made only if the first succeeded, so no Python call runs with an error
    // pending; the null left in place makes NewSequence fail.
    if (items[0])
        items[1] = PyFloat_FromDouble(y);
    return NewSequence(P2DType(), items, 2);
}

PyObject* NewI2D(uint64_t packed)
{
    // The low half is y and the high half x: 0x0000000300000007 becomes I2D(y=7, x=3). The casts
    // through 32 bits restore the sign, so a half of 0xFFFFFFFF gives -1.
    PyObject* items[] = {PyLong_FromLong(int32_t(uint32_t(packed))), nullptr};
    if (items[0])
        items[1] = PyLong_FromLong(int32_t(uint32_t(packed >> 32)));
    return NewSequence(I2DType(), items, 2);
}

PyObject* NewV3D(double x, double y, double z)
{
    PyObject* items[] = {PyFloat_FromDouble(x), nullptr, nullptr};
    // Each step depends on the one before, so after a failure the remaining items stay null and
    // are skipped on release.
    if (items[0])
        items[1] = PyFloat_FromDouble(y);
    if (items[1])
        items[2] = PyFloat_FromDouble(z);
    return NewSequence(V3DType(), items, 3);
}

// Takes over the caller's references to the three corners, even on failure. A corner may be null
// if its creation failed; the other two are then released and null is returned.
PyObject* NewTriangle2D(PyObject* a, PyObject* b, PyObject* c)
{
    PyObject* items[] = {a, b, c};
    return NewSequence(Triangle2DType(), items, 3);
}

} // namespace Tessarix
