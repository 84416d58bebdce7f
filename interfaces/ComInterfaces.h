// The COM face of the computation server: the interfaces of its task and
// outcome classes with their identifiers, and the class identifiers. The
// interfaces every task and outcome offers besides its own (IBSJob,
// IBSOutcome) and the progress interface through which a run reports are in
// JobInterfaces.h; the records the interfaces take are in TaskInputs.h and
// OutcomeRecords.h.
//
// Slot orders are part of the contract with every client module: methods are
// declared here in slot order and must never be reordered.
#pragma once

#include <cstdint>

#include "interfaces/GuidText.h"
#include "interfaces/JobInterfaces.h"
#include "interfaces/OutcomeRecords.h"
#include "interfaces/TaskInputs.h"
#include "platform/com/Com.h"

inline constexpr IID IID_IBSFlatField2DTaskF = ComIds::GuidFromText("3342179C-1A68-4645-8E6A-C538BC24D530");
inline constexpr IID IID_IBSFlatField2DTaskD = ComIds::GuidFromText("533A7927-5101-4AAF-9F14-4B2CB6AECA8B");
inline constexpr IID IID_IBSFlatField2DOutcomeF = ComIds::GuidFromText("B8BA37A1-7FB2-46AB-B5FD-885732696ABC");
inline constexpr IID IID_IBSFlatField2DOutcomeD = ComIds::GuidFromText("EEED0004-1E67-4918-AC0D-440B22BD2DD1");

// The class identifiers: fixed for good, shared by the server and every client
// that creates a task or receives an outcome.
inline constexpr CLSID CLSID_CoBSFlatField2DTaskF = ComIds::GuidFromText("4A6B296E-C4D4-4538-A10B-E827653AE640");
inline constexpr CLSID CLSID_CoBSFlatField2DTaskD = ComIds::GuidFromText("9D58B066-86E3-4564-855A-6613EF411B61");
inline constexpr CLSID CLSID_CoBSFlatField2DOutcomeF =
    ComIds::GuidFromText("5B362055-0199-4367-8D07-47D9E85FBD43");
inline constexpr CLSID CLSID_CoBSFlatField2DOutcomeD =
    ComIds::GuidFromText("9A976731-E5B0-41E7-9E77-378768C72D89");

// ---------------------------------------------------------------------------
// The flat 2D field kind.

// Setters move the record's arrays into the task and leave the caller's record
// with empty arrays and its scalars as they were.
template <class Input, class Determined, class Stochastic, class Real>
struct IBSFlatField2DTaskT : IUnknown {
    virtual HRESULT SetParameters(int32_t mode, Input* input, int32_t cellRatio, int32_t threadCount) = 0;
    virtual HRESULT AddDeterminedProperty(Determined* record, int32_t propertyRatio, Real slopeWeight) = 0;
    virtual HRESULT AddStochasticProperty(Stochastic* record, int32_t propertyRatio, Real slopeWeight) = 0;

protected:
    ~IBSFlatField2DTaskT() = default;
};

struct IBSFlatField2DTaskF
    : IBSFlatField2DTaskT<FlatField2DInputF, DeterminedPropertyInputF, StochasticPropertyInputF, float> {
protected:
    ~IBSFlatField2DTaskF() = default;
};
struct IBSFlatField2DTaskD
    : IBSFlatField2DTaskT<FlatField2DInputD, DeterminedPropertyInputD, StochasticPropertyInputD, double> {
protected:
    ~IBSFlatField2DTaskD() = default;
};

// The getters hand each result over to the caller, who passes an empty record
// and frees the blocks it receives (inner blocks first). A second call gives
// an empty record.
template <class Real>
struct IBSFlatField2DOutcomeT : IUnknown {
    using Node = SurfaceNodeT<Real>;

    // Copies; the outcome keeps its geometry.
    virtual HRESULT GetGridGeometry(RealPairT<Real>* origin, Real* step, Real* angle, CellPair* low, CellPair* high,
                                    int32_t* cellRatio) = 0;
    virtual HRESULT TakeGridValues(RowTable<Node>* out) = 0;
    virtual HRESULT TakeValueLayerFits(KVS::Array<KVS::Array<Real>>* out) = 0;
    virtual HRESULT TakeNormalLayerFits(KVS::Array<KVS::Array<Real>>* out) = 0;
    virtual HRESULT TakeNormalLayerNormals(KVS::Array<KVS::Array<TripleT<Real>>>* out) = 0;
    virtual HRESULT TakePropertyNodes(KVS::Array<RowTable<Node>>* out) = 0;
    virtual HRESULT TakePropertyValues(KVS::Array<RowTable<Real>>* out) = 0;
    virtual HRESULT TakeStochasticPropertyNodes(KVS::Array<RowTable<Node>>* out) = 0;
    virtual HRESULT TakeStochasticPropertyValues(KVS::Array<RowTable3D<Real>>* out) = 0;

protected:
    ~IBSFlatField2DOutcomeT() = default;
};

struct IBSFlatField2DOutcomeF : IBSFlatField2DOutcomeT<float> {
protected:
    ~IBSFlatField2DOutcomeF() = default;
};

// The double interface names its first two getters apart; the slots are the
// same as the float interface's.
struct IBSFlatField2DOutcomeD : IUnknown {
    using Node = SurfaceNodeT<double>;

    virtual HRESULT GetGridGeometryD(RealPairT<double>* origin, double* step, double* angle, CellPair* low,
                                     CellPair* high, int32_t* cellRatio) = 0;
    virtual HRESULT TakeGridValuesD(RowTable<Node>* out) = 0;
    virtual HRESULT TakeValueLayerFits(KVS::Array<KVS::Array<double>>* out) = 0;
    virtual HRESULT TakeNormalLayerFits(KVS::Array<KVS::Array<double>>* out) = 0;
    virtual HRESULT TakeNormalLayerNormals(KVS::Array<KVS::Array<TripleT<double>>>* out) = 0;
    virtual HRESULT TakePropertyNodes(KVS::Array<RowTable<Node>>* out) = 0;
    virtual HRESULT TakePropertyValues(KVS::Array<RowTable<double>>* out) = 0;
    virtual HRESULT TakeStochasticPropertyNodes(KVS::Array<RowTable<Node>>* out) = 0;
    virtual HRESULT TakeStochasticPropertyValues(KVS::Array<RowTable3D<double>>* out) = 0;

protected:
    ~IBSFlatField2DOutcomeD() = default;
};

// ---------------------------------------------------------------------------
// The rifted 2D field kind.

inline constexpr IID IID_IBSRiftField2DTaskF = ComIds::GuidFromText("E40D2D3D-FE0E-4FC3-B6D5-B489C31746B8");
inline constexpr IID IID_IBSRiftField2DTaskD = ComIds::GuidFromText("7C2C3337-8D05-4E76-8698-4CDA989B6148");
inline constexpr IID IID_IBSRiftField2DOutcomeF = ComIds::GuidFromText("76138E3E-DCA9-487F-9A9B-AAC1D6E1FC3F");
inline constexpr IID IID_IBSRiftField2DOutcomeD = ComIds::GuidFromText("ABDEA0A2-AB06-466E-ACC4-11C6A9D3100E");

inline constexpr CLSID CLSID_CoBSRiftField2DTaskF = ComIds::GuidFromText("7E06485E-F8E7-4D84-808E-79704B93548A");
inline constexpr CLSID CLSID_CoBSRiftField2DTaskD = ComIds::GuidFromText("09CE7727-0B87-473F-A4DC-4267ACFC1ADA");
inline constexpr CLSID CLSID_CoBSRiftField2DOutcomeF =
    ComIds::GuidFromText("4DFB97D6-BE3C-4E4C-83AE-6BEA8D5FFBD6");
inline constexpr CLSID CLSID_CoBSRiftField2DOutcomeD =
    ComIds::GuidFromText("BE46C09D-C195-46A0-A9E6-3F89C5680E27");

// The weights of the adaptation of a resampled mesh to the rifts, passed to
// the rift output engine as they are: grid inertia, (not read), rotation,
// dilatation, curve inertia, curve smoothing.
template <class Real>
struct ResamplingParametersT {
    Real item[6];
};
using ResamplingParametersF = ResamplingParametersT<float>;
using ResamplingParametersD = ResamplingParametersT<double>;

// SetParameters stores the mode, moves the record in (a second call replaces
// the input) and then stores the cell ratio and the thread count; the
// property setters are the flat task's. SetResamplingParameters copies the
// block and the switch (0 or NaN: the surface triangulated along the rifts;
// any other value: resampled on the adopted sub-cell grid, the engine
// receiving its magnitude); the caller keeps its block.
template <class Input, class Determined, class Stochastic, class Real>
struct IBSRiftField2DTaskT : IUnknown {
    virtual HRESULT SetParameters(int32_t mode, Input* input, int32_t cellRatio, int32_t threadCount) = 0;
    virtual HRESULT AddDeterminedProperty(Determined* record, int32_t propertyRatio, Real slopeWeight) = 0;
    virtual HRESULT AddStochasticProperty(Stochastic* record, int32_t propertyRatio, Real slopeWeight) = 0;
    virtual HRESULT SetResamplingParameters(const ResamplingParametersT<Real>* block, Real resamplingSwitch) = 0;

protected:
    ~IBSRiftField2DTaskT() = default;
};

struct IBSRiftField2DTaskF
    : IBSRiftField2DTaskT<RiftField2DInputF, DeterminedPropertyInputF, StochasticPropertyInputF, float> {
protected:
    ~IBSRiftField2DTaskF() = default;
};
struct IBSRiftField2DTaskD
    : IBSRiftField2DTaskT<RiftField2DInputD, DeterminedPropertyInputD, StochasticPropertyInputD, double> {
protected:
    ~IBSRiftField2DTaskD() = default;
};

// The getters move each result out as the flat outcome's do. TakeTriangleMesh
// changes nothing when the caller's record already holds the outcome's vertex
// block (an empty mesh into an empty record in particular).
template <class Real>
struct IBSRiftField2DOutcomeT : IUnknown {
    using Triangle = SurfaceTriangleT<Real>;
    using Mesh = SurfaceMeshT<Real>;

    virtual HRESULT TakeReliefTriangles(KVS::Array<Triangle>* out) = 0;
    virtual HRESULT TakeTriangleMesh(Mesh* out) = 0;
    virtual HRESULT TakeValueLayerFits(KVS::Array<KVS::Array<Real>>* out) = 0;
    virtual HRESULT TakeNormalLayerFits(KVS::Array<KVS::Array<Real>>* out) = 0;
    virtual HRESULT TakeNormalLayerNormals(KVS::Array<KVS::Array<TripleT<Real>>>* out) = 0;
    virtual HRESULT TakePropertyTriangles(KVS::Array<KVS::Array<Triangle>>* out) = 0;
    virtual HRESULT TakePropertyTriangleValues(KVS::Array<KVS::Array<TripleT<Real>>>* out) = 0;
    virtual HRESULT TakeStochasticPropertyTriangles(KVS::Array<KVS::Array<Triangle>>* out) = 0;
    virtual HRESULT TakeStochasticPropertyTriangleValues(KVS::Array<RowTable<TripleT<Real>>>* out) = 0;
    virtual HRESULT TakePropertyMeshes(KVS::Array<Mesh>* out) = 0;
    virtual HRESULT TakePropertyMeshValues(KVS::Array<KVS::Array<Real>>* out) = 0;
    virtual HRESULT TakeStochasticPropertyMeshes(KVS::Array<Mesh>* out) = 0;
    virtual HRESULT TakeStochasticPropertyMeshValues(KVS::Array<RowTable<Real>>* out) = 0;

protected:
    ~IBSRiftField2DOutcomeT() = default;
};

struct IBSRiftField2DOutcomeF : IBSRiftField2DOutcomeT<float> {
protected:
    ~IBSRiftField2DOutcomeF() = default;
};
struct IBSRiftField2DOutcomeD : IBSRiftField2DOutcomeT<double> {
protected:
    ~IBSRiftField2DOutcomeD() = default;
};

// ---------------------------------------------------------------------------
// The flat 2D stochastic process kind.

inline constexpr IID IID_IBSFlatProcess2DTaskF = ComIds::GuidFromText("772FFFBB-8A60-4C39-A441-59E69EDE6738");
inline constexpr IID IID_IBSFlatProcess2DTaskD = ComIds::GuidFromText("34BCBC82-B023-4D3C-8F8D-E2D8267466FB");
inline constexpr IID IID_IBSFlatProcess2DOutcomeF = ComIds::GuidFromText("EAF4D36F-77B8-4021-98A7-3910A33B0608");
inline constexpr IID IID_IBSFlatProcess2DOutcomeD = ComIds::GuidFromText("8C60091A-FB27-4AEB-B371-7691EF1ABED4");

inline constexpr CLSID CLSID_CoBSFlatProcess2DTaskF = ComIds::GuidFromText("E18B6492-B5CD-4768-8D5A-68D6B32D3D2B");
inline constexpr CLSID CLSID_CoBSFlatProcess2DTaskD = ComIds::GuidFromText("30A8C299-424E-46B7-BB53-1DFEA0AE9E06");
inline constexpr CLSID CLSID_CoBSFlatProcess2DOutcomeF =
    ComIds::GuidFromText("155E3C8A-C126-48BA-9B54-076DF09CBA61");
inline constexpr CLSID CLSID_CoBSFlatProcess2DOutcomeD =
    ComIds::GuidFromText("20DE13C8-8024-40A3-83E2-ABA58FA5506B");

// The one setter moves the record into the task, which takes one record for
// good: a second call is refused (KVS::EInternal) and leaves the caller's
// record as it was. The record comes before the cell ratio here.
template <class Input>
struct IBSFlatProcess2DTaskT : IUnknown {
    virtual HRESULT SetParameters(int32_t mode, Input* input, int32_t cellRatio, int32_t threadCount) = 0;

protected:
    ~IBSFlatProcess2DTaskT() = default;
};

struct IBSFlatProcess2DTaskF : IBSFlatProcess2DTaskT<FlatProcess2DInputF> {
protected:
    ~IBSFlatProcess2DTaskF() = default;
};
struct IBSFlatProcess2DTaskD : IBSFlatProcess2DTaskT<FlatProcess2DInputD> {
protected:
    ~IBSFlatProcess2DTaskD() = default;
};

// The getters move each array out (a null place is E_POINTER); the outcome
// keeps {null, 0} and a second call gives an empty array.
template <class Real>
struct IBSFlatProcess2DOutcomeT : IUnknown {
    using Node = SurfaceNodeT<Real>;

    virtual HRESULT TakeRealisationNodes(KVS::Array<RowTable<Node>>* out) = 0;
    virtual HRESULT TakeTrendPointValues(KVS::Array<KVS::Array<KVS::Array<Real>>>* out) = 0;
    virtual HRESULT TakeConditionPointValues(KVS::Array<KVS::Array<KVS::Array<Real>>>* out) = 0;

protected:
    ~IBSFlatProcess2DOutcomeT() = default;
};

struct IBSFlatProcess2DOutcomeF : IBSFlatProcess2DOutcomeT<float> {
protected:
    ~IBSFlatProcess2DOutcomeF() = default;
};
struct IBSFlatProcess2DOutcomeD : IBSFlatProcess2DOutcomeT<double> {
protected:
    ~IBSFlatProcess2DOutcomeD() = default;
};

// ---------------------------------------------------------------------------
// The flat 3D field kind.

inline constexpr IID IID_IBSFlatField3DTaskF = ComIds::GuidFromText("19886221-1A2F-4A40-AB91-D307CE7EE911");
inline constexpr IID IID_IBSFlatField3DTaskD = ComIds::GuidFromText("68B500CD-2E98-43DB-BA2A-2130FAD63EA9");
inline constexpr IID IID_IBSFlatField3DOutcomeF = ComIds::GuidFromText("B7CC428C-3A64-44B0-A61E-AF3064CE93AA");
inline constexpr IID IID_IBSFlatField3DOutcomeD = ComIds::GuidFromText("FCDB977A-C70B-45A5-B833-CC79D99FA6FD");

inline constexpr CLSID CLSID_CoBSFlatField3DTaskF = ComIds::GuidFromText("CACAA71B-6DA6-459E-8C68-5EDD82E03B70");
inline constexpr CLSID CLSID_CoBSFlatField3DTaskD = ComIds::GuidFromText("EC6F4B45-C5E9-4095-9D25-4D3A038F9685");
inline constexpr CLSID CLSID_CoBSFlatField3DOutcomeF =
    ComIds::GuidFromText("5F52E762-884A-4E41-80CE-FE27DE1863A6");
inline constexpr CLSID CLSID_CoBSFlatField3DOutcomeD =
    ComIds::GuidFromText("2463B772-71A4-426B-9996-5B0421A88CAB");

// The one setter moves the record into the task, which takes one record for
// good: a second call is refused (KVS::EInternal) and leaves the caller's
// record as it was. The cell ratio comes before the record here.
template <class Input>
struct IBSFlatField3DTaskT : IUnknown {
    virtual HRESULT SetParameters(int32_t mode, int32_t cellRatio, Input* input, int32_t threadCount) = 0;

protected:
    ~IBSFlatField3DTaskT() = default;
};

struct IBSFlatField3DTaskF : IBSFlatField3DTaskT<FlatField3DInputF> {
protected:
    ~IBSFlatField3DTaskF() = default;
};
struct IBSFlatField3DTaskD : IBSFlatField3DTaskT<FlatField3DInputD> {
protected:
    ~IBSFlatField3DTaskD() = default;
};

// The getters move the grids out as the 2D getters do; the outcome keeps
// {null, 0, 0, 0}.
template <class Real>
struct IBSFlatField3DOutcomeT : IUnknown {
    virtual HRESULT TakeGridValues3D(RowTable3D<Real>* out) = 0;
    virtual HRESULT TakeGridGradients3D(RowTable3D<TripleT<Real>>* out) = 0;

protected:
    ~IBSFlatField3DOutcomeT() = default;
};

struct IBSFlatField3DOutcomeF : IBSFlatField3DOutcomeT<float> {
protected:
    ~IBSFlatField3DOutcomeF() = default;
};
struct IBSFlatField3DOutcomeD : IBSFlatField3DOutcomeT<double> {
protected:
    ~IBSFlatField3DOutcomeD() = default;
};

// ---------------------------------------------------------------------------
// The rifted package kind.

inline constexpr IID IID_IBSRiftPackageLDTaskF = ComIds::GuidFromText("30D13F9E-CD4A-427A-848E-07765DA71867");
inline constexpr IID IID_IBSRiftPackageLDTaskD = ComIds::GuidFromText("79C0EEF3-ABE4-4AA6-A790-D4C51B33BC49");
inline constexpr IID IID_IBSRiftPackageLDOutcomeF = ComIds::GuidFromText("740A24FC-9663-47E2-BE88-F584D91D13E1");
inline constexpr IID IID_IBSRiftPackageLDOutcomeD = ComIds::GuidFromText("45E9D525-AE66-4173-BC6E-FDF6A223CB98");

inline constexpr CLSID CLSID_CoBSRiftPackageLDTaskF = ComIds::GuidFromText("9B575F92-ECAD-4B57-947D-1504116C2C3D");
inline constexpr CLSID CLSID_CoBSRiftPackageLDTaskD = ComIds::GuidFromText("22736928-5FDB-46BA-A847-6EB00A0BD2FD");
inline constexpr CLSID CLSID_CoBSRiftPackageLDOutcomeF =
    ComIds::GuidFromText("8CF5002C-E058-4343-9D65-552412E9A453");
inline constexpr CLSID CLSID_CoBSRiftPackageLDOutcomeD =
    ComIds::GuidFromText("6573FD92-87E4-4E05-B324-91D05DCEC18A");

// SetParameters stores the mode and the cell ratio, moves the record in (a
// second call replaces and disposes of the first input) and stores the
// thread count; the caller's record keeps its scalars and loses its rifts,
// members and coherence weights. SetResamplingParameters is the rifted 2D
// task's: a switch above 0 asks for the interlayer volumes.
template <class Input, class Real>
struct IBSRiftPackageLDTaskT : IUnknown {
    virtual HRESULT SetParameters(int32_t mode, Input* input, int32_t cellRatio, int32_t threadCount) = 0;
    virtual HRESULT SetResamplingParameters(const ResamplingParametersT<Real>* block, Real resamplingSwitch) = 0;

protected:
    ~IBSRiftPackageLDTaskT() = default;
};

struct IBSRiftPackageLDTaskF : IBSRiftPackageLDTaskT<RiftPackageInputF, float> {
protected:
    ~IBSRiftPackageLDTaskF() = default;
};
struct IBSRiftPackageLDTaskD : IBSRiftPackageLDTaskT<RiftPackageInputD, double> {
protected:
    ~IBSRiftPackageLDTaskD() = default;
};

// The getters move each list out (a null place is E_POINTER; a place that
// already holds the outcome's list changes nothing); the outcome keeps
// {null, 0, 0}. The caller frees every inner block, then the list.
template <class Real>
struct IBSRiftPackageLDOutcomeT : IUnknown {
    virtual HRESULT TakeSurfaceMeshes(KVS::DynArray<PackageSurfaceMeshT<Real>>* out) = 0;
    virtual HRESULT TakeInterlayerGrids(KVS::DynArray<PackageCellGridT<Real>>* out) = 0;

protected:
    ~IBSRiftPackageLDOutcomeT() = default;
};

struct IBSRiftPackageLDOutcomeF : IBSRiftPackageLDOutcomeT<float> {
protected:
    ~IBSRiftPackageLDOutcomeF() = default;
};
struct IBSRiftPackageLDOutcomeD : IBSRiftPackageLDOutcomeT<double> {
protected:
    ~IBSRiftPackageLDOutcomeD() = default;
};
