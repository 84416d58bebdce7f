// The point types: Dot2D and its four kinds of data point.
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "python/Tessarix.h"

namespace Tessarix {

namespace {

// ---------------------------------------------------------------------------
// Attributes

// A double field of the object, refused when not finite. The closure names
// the field and its offset.
struct DoubleField {
    // Used twice: as the attribute's name in Python and as the subject of the error messages in
    // SetDouble.
    const char* name;
    // Counted in bytes from the start of the object, so an entry fits only the struct its offsetof
    // was taken from.
    Py_ssize_t offset;
};

// Nothing is checked: self must be an object of the struct that the offset belongs to. The getset
// tables keep this true, because Python applies a type's attributes only to its own instances and
// those of its subtypes.
double& FieldAt(PyObject* self, const DoubleField* field)
{
    return *reinterpret_cast<double*>(reinterpret_cast<char*>(self) + field->offset);
}

PyObject* GetDouble(PyObject* self, void* closure)
{
    return PyFloat_FromDouble(FieldAt(self, static_cast<const DoubleField*>(closure)));
}

int SetDouble(PyObject* self, PyObject* value, void* closure)
{
    const auto* field = static_cast<const DoubleField*>(closure);
    // Python calls a setter with a null value for a del statement, and the field has no state that
    // means absent.
    if (!value) {
        PyErr_Format(PyExc_TypeError, "the %s attribute cannot be deleted", field->name);
        return -1;
    }
    const double v = PyFloat_AsDouble(value);
    // -1.0 is a legal value as well as the error return, so only a pending Python error tells them
    // apart. Assigning -1 to x passes this test and stores -1.0.
    if (v == -1.0 && PyErr_Occurred())
        return -1;
    return GuardedInit([&] {
        // The check throws before the store is reached, so a refused value leaves the field as it
        // was.
        RequireFinite(v, field->name);
        FieldAt(self, field) = v;
    });
}

DoubleField g_dotX{"x", offsetof(Dot2DObject, x)};
DoubleField g_dotY{"y", offsetof(Dot2DObject, y)};
DoubleField g_valueValue{"value", offsetof(ValueDot2DObject, value)};
// There is a separate entry for each weight, because the offset in ValueDot2DObject says nothing
// about the one in NormalDot2DObject.
DoubleField g_valueWeight{"weight", offsetof(ValueDot2DObject, weight)};
DoubleField g_normalWeight{"weight", offsetof(NormalDot2DObject, weight)};
DoubleField g_limitValue{"value", offsetof(LimitDot2DObject, value)};

// Keeps the address of field as the closure, not a copy. The entry must therefore live as long as
// the type does, which is why the g_ entries have static storage and are taken by non-const
// reference.
PyGetSetDef DoubleAttribute(DoubleField& field)
{
    return PyGetSetDef{field.name, GetDouble, SetDouble, "double", &field};
}

void RequireFinitePosition(double x, double y)
{
    RequireFinite(x, "the x coordinate of pos");
    RequireFinite(y, "the y coordinate of pos");
}

PyObject* GetPos(PyObject* self, void*)
{
    // The derived types inherit this getter, so the cast relies on each derived object starting
    // with its Dot2DObject.
    const auto* d = reinterpret_cast<Dot2DObject*>(self);
    return NewP2D(d->x, d->y);
}

int SetPos(PyObject* self, PyObject* value, void*)
{
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "the pos attribute cannot be deleted");
        return -1;
    }
    auto* d = reinterpret_cast<Dot2DObject*>(self);
    return GuardedInit([&] {
        // PyArg_ParseTuple reports an argument that is not a tuple as a SystemError, so the type
        // is checked first to give a message about the value.
        RequireTuple(value, "a tuple (x, y)");
        double x, y;
        if (!PyArg_ParseTuple(value, "dd", &x, &y))
            throw EPythonError();
        // Both numbers are checked before either is stored. Assigning (1, inf) to pos changes
        // neither x nor y.
        RequireFinitePosition(x, y);
        d->x = x;
        d->y = y;
    });
}

// Scales (nx, ny, nz) to unit length in place. A vector with no direction
// (every component 0, or one that is not a number) is refused with
// "Bad normal vector" and left as it was.
void Normalise(double& nx, double& ny, double& nz)
{
    // NaN compares unequal to 0, so it needs its own test; otherwise it would pass as a direction
    // and spread to all three components. Negative zero equals 0 and counts as no direction.
    if (std::isnan(nx) || std::isnan(ny) || std::isnan(nz) || (nx == 0 && ny == 0 && nz == 0))
        ThrowPythonError(PyExc_RuntimeError, "Bad normal vector");
    // The work is done on copies, and the references are written only at the end from finished
    // values.
    double x = nx, y = ny, z = nz;
    // For (3, 0, 4) the sum is 25 and the scale factor 0.2, which gives (0.6, 0, 0.8).
    double sum = (y * y + x * x) + z * z;
    // Written as a negated range so that a sum of 0, a subnormal sum, which has lost digits, and
    // infinity all take the branch. A component of 1e200 squares to infinity and one of 1e-200
    // squares to 0, though both vectors have a clear direction.
    if (!(sum >= DBL_MIN && sum <= DBL_MAX)) {
        // The squares left the double range (very large or very small
        // components): bring the largest component to 1 first, so the result
        // is still a unit vector rather than zeros, infinities or NaN.
        const double m = std::fmax(std::fabs(x), std::fmax(std::fabs(y), std::fabs(z)));
        // Afterwards the largest magnitude is 1 and the sum lies between 1 and 3. With an infinite
        // component this division would give NaN, so callers run RequireFiniteNormal first.
        x /= m;
        y /= m;
        z /= m;
        sum = (y * y + x * x) + z * z;
    }
    const double s = 1.0 / std::sqrt(sum);
    nx = x * s;
    ny = y * s;
    nz = z * s;
}

// Looks for infinities only. NaN passes and is left to Normalise, which refuses it as a vector
// without direction.
void RequireFiniteNormal(double nx, double ny, double nz)
{
    if (std::isinf(nx) || std::isinf(ny) || std::isinf(nz))
        ThrowCodeError(KVS::EParam().code, "the normal vector must have finite components, got (%g, %g, %g)", nx, ny,
                       nz);
}

PyObject* GetNormal(PyObject* self, void*)
{
    const auto* d = reinterpret_cast<NormalDot2DObject*>(self);
    return NewV3D(d->nx, d->ny, d->nz);
}

// An infinite component is refused before anything is stored. A vector
// without direction is stored as given and then refused, so the dot shows
// what was assigned; the computation refuses such a dot.
int SetNormal(PyObject* self, PyObject* value, void*)
{
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "the normal attribute cannot be deleted");
        return -1;
    }
    auto* d = reinterpret_cast<NormalDot2DObject*>(self);
    return GuardedInit([&] {
        RequireTuple(value, "a tuple (x, y, z)");
        double nx, ny, nz;
        if (!PyArg_ParseTuple(value, "ddd", &nx, &ny, &nz))
            throw EPythonError();
        RequireFiniteNormal(nx, ny, nz);
        // Assigning (0, 0, 2) reads back as (0, 0, 1), while (0, 0, 0) raises and then reads back
        // as (0, 0, 0).
        d->nx = nx;
        d->ny = ny;
        d->nz = nz;
        Normalise(d->nx, d->ny, d->nz);
    });
}

// ---------------------------------------------------------------------------
// Representations

// The shortest text that reads back to the same double, as Python's float.
class NumberText {
public:
    // Format 'r' picks its own digits and requires a precision of 0. The flag adds ".0" to whole
    // numbers, so 1 prints as 1.0 and not as 1.
    explicit NumberText(double v) : text_(PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr))
    {
        if (!text_)
            throw EPythonError();
    }
    // The object owns its buffer; a copy would free the same memory a second time.
    NumberText(const NumberText&) = delete;
    NumberText& operator=(const NumberText&) = delete;
    // PyOS_double_to_string hands out memory that the caller must return with PyMem_Free, not with
    // free or delete.
    ~NumberText() { PyMem_Free(text_); }
    const char* c_str() const noexcept { return text_; }

private:
    char* text_;
};

PyObject* Dot2DRepr(PyObject* self)
{
    return GuardedCall([&] {
        const auto* d = reinterpret_cast<Dot2DObject*>(self);
        // PyUnicode_FromFormat has no conversion for doubles, so the numbers are turned into text
        // first. It copies that text into the result, so the buffers may go at the end of the
        // scope.
        NumberText x(d->x), y(d->y);
        return PyUnicode_FromFormat("Dot2D: x=%s y=%s", x.c_str(), y.c_str());
    });
}

PyObject* ValueDot2DRepr(PyObject* self)
{
    return GuardedCall([&] {
        const auto* d = reinterpret_cast<ValueDot2DObject*>(self);
        NumberText x(d->dot.x), y(d->dot.y), value(d->value), weight(d->weight);
        return PyUnicode_FromFormat("ValueDot2D: pos=(x=%s,y=%s) value=%s weight=%s %s", x.c_str(), y.c_str(),
                                    value.c_str(), weight.c_str(), d->exact ? "exact" : "");
    });
}

PyObject* NormalDot2DRepr(PyObject* self)
{
    return GuardedCall([&] {
        const auto* d = reinterpret_cast<NormalDot2DObject*>(self);
        NumberText x(d->dot.x), y(d->dot.y), nx(d->nx), ny(d->ny), nz(d->nz), weight(d->weight);
        return PyUnicode_FromFormat("NormalDot2D: pos=(x=%s,y=%s) normal=(%s,%s,%s) weight=%s %s", x.c_str(),
                                    y.c_str(), nx.c_str(), ny.c_str(), nz.c_str(), weight.c_str(),
                                    d->exact ? "exact" : "");
    });
}

// The repr slot receives nothing but the object, and both limit types share one struct. The name
// is therefore fixed at compile time, with one instantiation for each type.
template <const char* Name>
PyObject* LimitDot2DRepr(PyObject* self)
{
    return GuardedCall([&] {
        const auto* d = reinterpret_cast<LimitDot2DObject*>(self);
        NumberText value(d->value), x(d->dot.x), y(d->dot.y);
        return PyUnicode_FromFormat("%s: value=%s pos=(x=%s,y=%s)", Name, value.c_str(), x.c_str(), y.c_str());
    });
}

// A named array is needed because a string literal cannot be a template argument.
constexpr char kAboveName[] = "AboveLimitDot2D";
constexpr char kBelowName[] = "BelowLimitDot2D";

// ---------------------------------------------------------------------------
// Construction. Each constructor parses into copies of the fields (so an
// argument that is not given keeps the field's value), checks them, and
// stores them all at once: a failed construction changes nothing.

void Dot2DDefaults(Dot2DObject* d)
{
    d->x = 0;
    d->y = 0;
}

// Gives NewWithDefaults the starting state that ValueDot2DInit later reads for omitted arguments.
// The values match the defaults in the type's doc text: weight 1 and exact false.
void ValueDot2DDefaults(ValueDot2DObject* d)
{
    Dot2DDefaults(&d->dot);
    d->value = 0;
    d->weight = 1.0;
    d->exact = 0;
}

void NormalDot2DDefaults(NormalDot2DObject* d)
{
    Dot2DDefaults(&d->dot);
    d->nx = 0;
    d->ny = 0;
    // The default normal (0, 0, 1) already has unit length, so a dot built without a normal passes
    // through Normalise unchanged.
    d->nz = 1.0;
    d->weight = 1.0;
    d->exact = 0;
}

void LimitDot2DDefaults(LimitDot2DObject* d)
{
    Dot2DDefaults(&d->dot);
    d->value = 0;
}

int Dot2DInit(PyObject* self, PyObject* args, PyObject* kwds)
{
    auto* d = reinterpret_cast<Dot2DObject*>(self);
    static const char* kw[] = {"x", "y", nullptr};
    double x = d->x, y = d->y;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "dd", Keywords(kw), &x, &y))
        return -1;
    return GuardedInit([&] {
        RequireFinite(x, "x");
        RequireFinite(y, "y");
        d->x = x;
        d->y = y;
    });
}

int ValueDot2DInit(PyObject* self, PyObject* args, PyObject* kwds)
{
    auto* d = reinterpret_cast<ValueDot2DObject*>(self);
    static const char* kw[] = {"pos", "value", "weight", "exact", nullptr};
    // Omitted arguments take the object's current values, not fixed defaults. Calling __init__
    // again without weight on a dot of weight 5 leaves it at 5.
    double x = d->dot.x, y = d->dot.y, value = d->value, weight = d->weight;
    // The 'p' format writes a whole int, while the field is a T_BOOL member of one char. Parsing
    // straight into the field would overwrite the bytes after it.
    int exact = d->exact;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "(dd)d|dp", Keywords(kw), &x, &y, &value, &weight, &exact))
        return -1;
    return GuardedInit([&] {
        RequireFinitePosition(x, y);
        RequireFinite(value, "value");
        RequireFinite(weight, "weight");
        d->dot.x = x;
        d->dot.y = y;
        d->value = value;
        d->weight = weight;
        d->exact = exact;
    });
}

int NormalDot2DInit(PyObject* self, PyObject* args, PyObject* kwds)
{
    auto* d = reinterpret_cast<NormalDot2DObject*>(self);
    static const char* kw[] = {"pos", "normal", "weight", "exact", nullptr};
    double x = d->dot.x, y = d->dot.y, nx = d->nx, ny = d->ny, nz = d->nz, weight = d->weight;
    int exact = d->exact;
    // Only pos is required. The parentheses make pos and normal nested sequences whose lengths, 2
    // and 3, the parser itself enforces.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "(dd)|(ddd)dp", Keywords(kw), &x, &y, &nx, &ny, &nz, &weight,
                                     &exact))
        return -1;
    return GuardedInit([&] {
        RequireFinitePosition(x, y);
        // Must come before Normalise, which cannot scale a vector with an infinite component.
        RequireFiniteNormal(nx, ny, nz);
        RequireFinite(weight, "weight");
        d->dot.x = x;
        d->dot.y = y;
        d->nx = nx;
        d->ny = ny;
        d->nz = nz;
        d->weight = weight;
        d->exact = exact;
        Normalise(d->nx, d->ny, d->nz);
    });
}

// Serves both limit types. Nothing stored says whether the limit is an upper or a lower one; only
// the Python type of the object does. Note that value comes before pos, the reverse of
// ValueDot2DInit.
int LimitDot2DInit(PyObject* self, PyObject* args, PyObject* kwds)
{
    auto* d = reinterpret_cast<LimitDot2DObject*>(self);
    static const char* kw[] = {"value", "pos", nullptr};
    double value = d->value, x = d->dot.x, y = d->dot.y;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "d(dd)", Keywords(kw), &value, &x, &y))
        return -1;
    return GuardedInit([&] {
        RequireFinite(value, "value");
        RequireFinitePosition(x, y);
        d->value = value;
        d->dot.x = x;
        d->dot.y = y;
    });
}

// ---------------------------------------------------------------------------
// Tables

PyGetSetDef g_dotGetSet[] = {
    DoubleAttribute(g_dotX),
    DoubleAttribute(g_dotY),
    {"pos", GetPos, SetPos, "(x,y) position in the tuple representation", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Holds only what the type adds; x, y and pos come from the base type Dot2D. The row of nulls ends
// the table for Python.
PyGetSetDef g_valueGetSet[] = {
    DoubleAttribute(g_valueValue),
    DoubleAttribute(g_valueWeight),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A plain member is enough because a flag needs no range check. Assignment accepts only True or
// False, whereas the constructor takes the truth value of whatever object it is given.
PyMemberDef g_valueMembers[] = {
    {"exact", T_BOOL, offsetof(ValueDot2DObject, exact), 0, "bool"},
    {nullptr, 0, 0, 0, nullptr},
};

// The normal goes through functions rather than a member entry, because an assignment has to be
// checked and scaled.
PyGetSetDef g_normalGetSet[] = {
    DoubleAttribute(g_normalWeight),
    {"normal", GetNormal, SetNormal, "normal vector", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef g_normalMembers[] = {
    {"exact", T_BOOL, offsetof(NormalDot2DObject, exact), 0, "bool"},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef g_limitGetSet[] = {
    DoubleAttribute(g_limitValue),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

PyTypeObject* Dot2DType()
{
    // The initialisers are positional: name, size, doc, dealloc, repr, mapping, methods, members,
    // getset, base, init and new. A value moved by one place can still compile when it is a null.
    static PyTypeObject type = BuildClassType({
        "tesarix.Dot2D", sizeof(Dot2DObject), "Dot2D(x, y) -> Dot2D", DeallocPlain, Dot2DRepr, nullptr, nullptr,
        nullptr, g_dotGetSet, nullptr, Dot2DInit, NewWithDefaults<Dot2DObject, Dot2DDefaults>,
    });
    // The type is a function-local static, built on the first call, so later calls return the same
    // address. Python compares types by address, so there must be just one.
    return &type;
}

PyTypeObject* ValueDot2DType()
{
    // Naming Dot2DType() as the base builds that type first, whatever order the type functions are
    // called in.
    static PyTypeObject type = BuildClassType({
        "tesarix.ValueDot2D",
        sizeof(ValueDot2DObject),
        "ValueDot2D(pos:(x,y), value, weight=1, exact:bool=false) -> ValueDot2D",
        DeallocPlain,
        ValueDot2DRepr,
        nullptr,
        nullptr,
        g_valueMembers,
        g_valueGetSet,
        Dot2DType(),
        ValueDot2DInit,
        NewWithDefaults<ValueDot2DObject, ValueDot2DDefaults>,
    });
    return &type;
}

PyTypeObject* NormalDot2DType()
{
    // Needs its own size, members and defaults, as the struct adds the normal and holds weight and
    // exact at its own offsets.
    static PyTypeObject type = BuildClassType({
        "tesarix.NormalDot2D",
        sizeof(NormalDot2DObject),
        "NormalDot2D(pos:(x,y), normal:(x,y,z)=(0,0,1), weight=1, exact:bool=false) -> NormalDot2D",
        DeallocPlain,
        NormalDot2DRepr,
        nullptr,
        nullptr,
        g_normalMembers,
        g_normalGetSet,
        Dot2DType(),
        NormalDot2DInit,
        NewWithDefaults<NormalDot2DObject, NormalDot2DDefaults>,
    });
    return &type;
}

PyTypeObject* AboveLimitDot2DType()
{
    // Shares its struct, attributes, defaults and constructor with BelowLimitDot2D; the two differ
    // in name, doc text and repr. A change to any shared part affects both.
    static PyTypeObject type = BuildClassType({
        "tesarix.AboveLimitDot2D",
        sizeof(LimitDot2DObject),
        "AboveLimitDot2D(value, pos:(x,y)) -> AboveLimitDot2D",
        DeallocPlain,
        LimitDot2DRepr<kAboveName>,
        nullptr,
        nullptr,
        nullptr,
        g_limitGetSet,
        Dot2DType(),
        LimitDot2DInit,
        NewWithDefaults<LimitDot2DObject, LimitDot2DDefaults>,
    });
    return &type;
}

PyTypeObject* BelowLimitDot2DType()
{
    // Derives from Dot2D and not from AboveLimitDot2D, so an isinstance test keeps the two kinds
    // of limit apart.
    static PyTypeObject type = BuildClassType({
        "tesarix.BelowLimitDot2D",
        sizeof(LimitDot2DObject),
        "BelowLimitDot2D(value, pos:(x,y)) -> BelowLimitDot2D",
        DeallocPlain,
        LimitDot2DRepr<kBelowName>,
        nullptr,
        nullptr,
        nullptr,
        g_limitGetSet,
        Dot2DType(),
        LimitDot2DInit,
        NewWithDefaults<LimitDot2DObject, LimitDot2DDefaults>,
    });
    return &type;
}

} // namespace Tessarix
