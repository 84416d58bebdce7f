// The COM face of the computation server: the interfaces of its task and
// outcome classes with their identifiers, the class identifiers, and the
// progress interface of the job-control server through which a run reports.
//
// Slot orders are part of the contract with every client module: methods are
// declared here in slot order and must never be reordered.
#pragma once

#include <cstdint>

#include "engine/TaskInputs.h"
#include "platform/com/Com.h"
#include "server/FlatField2DOutcome.h"

// ---------------------------------------------------------------------------
// Identifiers, written in their registry text so they can be checked against
// the published tables by eye.

namespace ServerDetail {

constexpr uint32_t HexDigit(char c)
{
    return c >= '0' && c <= '9' ? uint32_t(c - '0')
         : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
         : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
                                : throw "not a hexadecimal digit";
}

constexpr uint32_t HexField(const char* text, int digits)
{
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i)
        v = v * 16 + HexDigit(text[i]);
    return v;
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (no braces).
constexpr GUID GuidFromText(const char (&t)[37])
{
    if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
        throw "malformed identifier";
    GUID g{HexField(t, 8), uint16_t(HexField(t + 9, 4)), uint16_t(HexField(t + 14, 4)), {}};
    g.Data4[0] = uint8_t(HexField(t + 19, 2));
    g.Data4[1] = uint8_t(HexField(t + 21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = uint8_t(HexField(t + 24 + 2 * i, 2));
    return g;
}

} // namespace ServerDetail

inline constexpr IID IID_IBSJob = ServerDetail::GuidFromText("AD26F7A8-DAFA-41A4-B1FF-38B332A45B02");
inline constexpr IID IID_IBSOutcome = ServerDetail::GuidFromText("A155187D-F1C9-48CD-8589-44ACCED27A74");
inline constexpr IID IID_IJobProgress = ServerDetail::GuidFromText("A43775E8-EED5-4A09-89AF-ED7A53B17FD6");

inline constexpr IID IID_IBSFlatField2DTaskF = ServerDetail::GuidFromText("3342179C-1A68-4645-8E6A-C538BC24D530");
inline constexpr IID IID_IBSFlatField2DTaskD = ServerDetail::GuidFromText("533A7927-5101-4AAF-9F14-4B2CB6AECA8B");
inline constexpr IID IID_IBSFlatField2DOutcomeF = ServerDetail::GuidFromText("B8BA37A1-7FB2-46AB-B5FD-885732696ABC");
inline constexpr IID IID_IBSFlatField2DOutcomeD = ServerDetail::GuidFromText("EEED0004-1E67-4918-AC0D-440B22BD2DD1");

// The class identifiers: fixed for good, shared by the server and every client
// that creates a task or receives an outcome.
inline constexpr CLSID CLSID_CoBSFlatField2DTaskF = ServerDetail::GuidFromText("4A6B296E-C4D4-4538-A10B-E827653AE640");
inline constexpr CLSID CLSID_CoBSFlatField2DTaskD = ServerDetail::GuidFromText("9D58B066-86E3-4564-855A-6613EF411B61");
inline constexpr CLSID CLSID_CoBSFlatField2DOutcomeF =
    ServerDetail::GuidFromText("5B362055-0199-4367-8D07-47D9E85FBD43");
inline constexpr CLSID CLSID_CoBSFlatField2DOutcomeD =
    ServerDetail::GuidFromText("9A976731-E5B0-41E7-9E77-378768C72D89");

// ---------------------------------------------------------------------------
// Progress of a running job, implemented by the job-control server (and
// forwarded by it to the client). This is the one declaration both sides
// compile against.

// Command a Progress answer may leave: the job is to stop.
constexpr int32_t kJobCommandStop = 1;

struct IJobProgress : IUnknown {
    // names: count stage names, valid during the call only.
    virtual HRESULT BeginStages(const WCHAR* title, uint16_t count, const WCHAR** names) = 0;
    // Blocks while the job is held; leaves kJobCommandStop in *command when the
    // job is to end.
    virtual HRESULT Progress(uint16_t stage, double position, int32_t* command) = 0;

protected:
    ~IJobProgress() = default;
};

// ---------------------------------------------------------------------------
// What every task and every outcome offers besides its own interface.

// The job interface the job-control server runs; a task crosses to the
// server's process by value under this interface.
struct IBSJob : IUnknown {
    // Reserved slots answer E_NOTIMPL.
    virtual HRESULT Reserved1(uint64_t* a, uint64_t* b, uint64_t* c) = 0;
    virtual HRESULT Run(IJobProgress* progress, IUnknown** outcome) = 0;
    virtual HRESULT CreateEmptyOutcome(IUnknown** outcome) = 0;
    virtual HRESULT Reserved2() = 0;
    virtual HRESULT Reserved3() = 0;

protected:
    ~IBSJob() = default;
};

struct IBSOutcome : IUnknown {
    virtual HRESULT Reserved1(int32_t* a) = 0;
    virtual HRESULT Reserved2(uint64_t* a) = 0;
    virtual HRESULT Reserved3(int32_t* a, int32_t* b) = 0;

protected:
    ~IBSOutcome() = default;
};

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

template <class Real>
struct RealPairT {
    Real x, y;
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
