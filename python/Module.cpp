// The module entry: the COM apartment of the loading thread, the module
// object and the publication of the types.
#include <cstdio>

#include "platform/com/Com.h"
#include "python/Tessarix.h"

namespace Tessarix {

namespace {

constexpr DWORD kProcessDetach = 0;
constexpr DWORD kProcessAttach = 1;
constexpr DWORD kThreadAttach = 2;
constexpr DWORD kThreadDetach = 3;

// The calling thread is (or has been made) a single-threaded apartment.
thread_local bool t_inApartment = false;

// A thread other than the loading one leaves its apartment when it ends.
struct ThreadApartmentExit {
    bool entered = false;
    ~ThreadApartmentExit()
    {
        if (entered)
            PythonDllMain(nullptr, kThreadDetach);
    }
};

HRESULT EnterApartment()
{
    return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

PyMethodDef g_noFunctions[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "Тессаро Python API",
    "Points, areas, meshes and 2D fields of Tessaro.",
    -1,
    g_noFunctions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct PublishedType {
    const char* name;
    PyTypeObject* (*get)();
};

// The order in which the types are made ready and added.
const PublishedType g_types[] = {
    {"I2D", I2DType},
    {"P2D", P2DType},
    {"V3D", V3DType},
    {"Triangle2D", Triangle2DType},
    {"PlainMesh2D", PlainMesh2DType},
    {"RectangleMesh", RectangleMeshType},
    {"Dot2D", Dot2DType},
    {"ValueDot2D", ValueDot2DType},
    {"NormalDot2D", NormalDot2DType},
    {"AboveLimitDot2D", AboveLimitDot2DType},
    {"BelowLimitDot2D", BelowLimitDot2DType},
    {"Area", AreaType},
    {"RectangleArea", RectangleAreaType},
    {"PolygonalArea", PolygonalAreaType},
    {"AboveLimitAreaValue", AboveLimitAreaValueType},
    {"BelowLimitAreaValue", BelowLimitAreaValueType},
    {"IntegralAreaValue", IntegralAreaValueType},
    {"PlainField2D", PlainField2DType},
};

} // namespace

// Linux tells a module of neither threads that start nor threads that end:
// the loading thread is attached by the module's initialisation, any other
// thread by its first COM call (EnsureThreadApartment), and it is detached by
// a thread-exit handler.
BOOL PythonDllMain(void*, DWORD reason)
{
    switch (reason) {
    case kProcessAttach:
    case kThreadAttach:
        return EnterApartment() >= 0 ? TRUE : FALSE;
    case kThreadDetach:
        CoUninitialize();
        return TRUE;
    case kProcessDetach:
    default:
        return TRUE;
    }
}

HRESULT EnsureThreadApartment()
{
    if (t_inApartment)
        return S_OK;
    const HRESULT hr = EnterApartment();
    if (hr < 0)
        return hr;
    // Made after the runtime's own thread state, so it is destroyed before it.
    static thread_local ThreadApartmentExit exit;
    exit.entered = true;
    t_inApartment = true;
    return S_OK;
}

} // namespace Tessarix

PyMODINIT_FUNC PyInit_tessarix()
{
    using namespace Tessarix;
    // The loading thread becomes a single-threaded apartment for good; an
    // import on a thread that cannot be one fails.
    const HRESULT hr = EnterApartment();
    if (hr < 0) {
        char text[96];
        std::snprintf(text, sizeof text, "the importing thread cannot enter a single-threaded apartment (0x%08X)",
                      static_cast<unsigned>(hr));
        PyErr_SetString(PyExc_ImportError, text);
        return nullptr;
    }
    t_inApartment = true;

    PyObject* module = PyModule_Create2(&g_module, 1013);
    if (!module)
        return nullptr;
    for (const PublishedType& t : g_types) {
        PyTypeObject* type = t.get();
        if (!type || PyType_Ready(type) < 0
            || PyModule_AddObjectRef(module, t.name, reinterpret_cast<PyObject*>(type)) < 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}
