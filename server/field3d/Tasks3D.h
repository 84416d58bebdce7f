// The task classes of the flat 3D field kind: one record set once by
// SetParameters in the client's process, copied by value into the
// job-control server's process through their own IMarshal.
#pragma once

#include "engine/field2d/InputOwnership.h"
#include "server/field3d/Outcomes3D.h"
#include "server/field3d/TaskRun3D.h"
#include "server/common/SingleRecordTask.h"
#include "server/field3d/FlatField3DTaskWire.h"

// Declared without a body, so a Real other than float or double does not compile.
template <class Real>
struct FlatField3DTaskInterface;

template <>
struct FlatField3DTaskInterface<float> {
    using Own = IBSFlatField3DTaskF;
    static constexpr const IID& ownIid = IID_IBSFlatField3DTaskF;
    static constexpr const CLSID& classId = CLSID_CoBSFlatField3DTaskF;
};

template <>
struct FlatField3DTaskInterface<double> {
    using Own = IBSFlatField3DTaskD;
    static constexpr const IID& ownIid = IID_IBSFlatField3DTaskD;
    static constexpr const CLSID& classId = CLSID_CoBSFlatField3DTaskD;
};

// Tells SingleRecordTask which types and functions belong to this kind. The members only forward;
// the precision follows from the type of the argument, so each call reaches the float or the
// double overload without a branch.
struct FlatField3DTaskKind {
    template <class Real>
    using Interface = FlatField3DTaskInterface<Real>;
    template <class Real>
    using Input = Flat3DInputOf<Real>;
    template <class Real>
    using Data = FlatField3DTaskDataOf<Real>;
    template <class Real>
    using Outcome = CoBSFlatField3DOutcome<Real>;

    // The ownership functions carry the precision in their names, so Move and Reset need one
    // overload for each record type, while the members below can be templates.
    static FlatField3DInputF* Move(FlatField3DInputF* source) { return MoveFlatField3DInputF(source); }
    static FlatField3DInputD* Move(FlatField3DInputD* source) { return MoveFlatField3DInputD(source); }
    static void Reset(FlatField3DInputF** holder, FlatField3DInputF* record) { ResetFlatField3DInputF(holder, record); }
    static void Reset(FlatField3DInputD** holder, FlatField3DInputD* record) { ResetFlatField3DInputD(holder, record); }
    template <class D>
    static void Destroy(D& task) noexcept
    {
        DestroyFlatField3DTaskData(task);
    }
    // Some failures come back as the HRESULT and others as KVS exceptions, which pass through here
    // unchanged; a caller has to deal with both.
    template <class D>
    static HRESULT Run(const D& task, IJobProgress* progress, IUnknown** outcome)
    {
        return RunFlatField3DTask(task, progress, outcome);
    }
    // Must give exactly the length that Write produces for the same task, so the two change
    // together.
    template <class D>
    static uint32_t StreamSize(const D& task)
    {
        return FlatField3DTaskStreamSize(task);
    }
    template <class D>
    static void Write(ISequentialStream* stream, const D& task)
    {
        WriteFlatField3DTask(stream, task);
    }
    template <class D>
    static void Read(ISequentialStream* stream, D& task)
    {
        ReadFlatField3DTask(stream, task);
    }
};

// The task object a client creates. SingleRecordTask receives this class, the kind and the
// precision, and supplies the rest of the object's behaviour; only the setter is written here,
// since its signature comes from the interface of this kind.
template <class Real>
class CoBSFlatField3DTask final : public SingleRecordTask<CoBSFlatField3DTask<Real>, FlatField3DTaskKind, Real> {
public:
    using Input = Flat3DInputOf<Real>;

    HRESULT SetParameters(int32_t mode, int32_t cellRatio, Input* input, int32_t threadCount) override
    {
        // Accept is a member of a base that depends on Real, so without this-> the compiler would
        // not look for it there. A null input gives E_POINTER, and a second record is refused with
        // the first one kept.
        return this->Accept(mode, cellRatio, input, threadCount);
    }
};

using CoBSFlatField3DTaskF = CoBSFlatField3DTask<float>;
using CoBSFlatField3DTaskD = CoBSFlatField3DTask<double>;
