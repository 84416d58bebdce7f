/*
 * Turns a flat 3D field task into bytes and back, with one set of templates for both precisions.
 * Three functions walk the record in the same field order: one adds up its size, one writes it,
 * one rebuilds it on the heap, so a change to a field has to be made in all three. The shared task
 * helpers handle the rest of the task and are given the record's reader and an extra part that
 * adds nothing. Solver options are checked on the way out and again on the way in.
 */
#include "server/field3d/FlatField3DTaskWire.h"

#include <cstring>

#include "engine/field2d/InputOwnership.h"
#include "server/common/TaskWireBlocks.h"

namespace {

using namespace TaskWireBlocks;

// The option as it may go out: a known kind, and a cell behind a residual.
void CheckSolverOption(const SolverOption3D& option)
{
    if (option.kind < kSolver3DNoChoice || option.kind > kSolver3DDirect)
        throw KVS::EInternal();
    // WriteRecord reads a double through this cell without a test of its own, so a residual kind
    // with a null cell has to stop here.
    if (SolverKindHasResidual(option.kind) && !option.cell)
        throw KVS::EInternal();
}

template <class Real>
void WriteCorner(ISequentialStream* stream, const WorldCorner3T<Real>& c)
{
    StreamWriteScalar<Real>(stream, c.x);
    StreamWriteScalar<Real>(stream, c.y);
    StreamWriteScalar<Real>(stream, c.z);
}

template <class Real>
WorldCorner3T<Real> ReadCorner(ISequentialStream* stream)
{
    WorldCorner3T<Real> c;
    c.x = StreamReadReal<Real>(stream);
    c.y = StreamReadReal<Real>(stream);
    c.z = StreamReadReal<Real>(stream);
    return c;
}

template <class Record>
void AddRecordSize(WireSize& size, const Record& r)
{
    using Real = typename Record::RealType;
    // A record that WriteRecord would refuse for its solver gets no size either.
    CheckSolverOption(r.solver);
    // Three int32 cell counts make the 12 bytes; two corners of three reals and the angle make the
    // 7 reals. That is 12 + 28 = 40 bytes for float and 12 + 56 = 68 for double.
    size.Add(12 + 7 * sizeof(Real));
    AddLayerListSize(size, r.pointLayers);
    // Four weights, the int32 solver kind and the one-byte flag: 16 + 5 = 21 bytes for float, 32 +
    // 5 = 37 for double.
    size.Add(4 * sizeof(Real) + 4 + 1);
    if (SolverKindHasResidual(r.solver.kind))
        size.Add(sizeof(double));
}

template <class Record>
void WriteRecord(ISequentialStream* stream, const Record& r)
{
    using Real = typename Record::RealType;
    // WriteFields can be called without the task helpers, so the record is checked here too. Both
    // checks stand ahead of the first write, because bytes already sent could not be taken back.
    CheckSolverOption(r.solver);
    CheckHeldBlock(r.pointLayers.items, r.pointLayers.count);
    StreamWriteScalar<int32_t>(stream, r.cellCounts.nz);
    StreamWriteScalar<int32_t>(stream, r.cellCounts.ny);
    StreamWriteScalar<int32_t>(stream, r.cellCounts.nx);
    WriteCorner(stream, r.lowCorner);
    WriteCorner(stream, r.highCorner);
    StreamWriteScalar<Real>(stream, r.angle);
    WriteLayerList(stream, r.pointLayers);
    StreamWriteScalar<Real>(stream, r.weights.ws);
    StreamWriteScalar<Real>(stream, r.weights.wg);
    StreamWriteScalar<Real>(stream, r.weights.wd);
    StreamWriteScalar<Real>(stream, r.weights.wp);
    StreamWriteScalar<int32_t>(stream, r.solver.kind);
    // The reader learns from the kind alone whether eight more bytes follow, so this condition
    // must stay the same as in AddRecordSize and ReadSolverOption.
    if (SolverKindHasResidual(r.solver.kind))
        StreamWriteScalar<double>(stream, *static_cast<const double*>(r.solver.cell));
    StreamWriteScalar<uint8_t>(stream, r.useAvx);
}

// The kind, then its cell: a residual for kinds 1 and 2 (freed again when
// the read fails), an empty byte for kind 3, none for kind 0.
SolverOption3D ReadSolverOption(ISequentialStream* stream)
{
    const int32_t kind = StreamReadInt32(stream);
    // Tested before the kind picks an allocation: a kind of 4 or -1 stops here with nothing to
    // free.
    if (kind < kSolver3DNoChoice || kind > kSolver3DDirect)
        throw KVS::EInternal();
    SolverOption3D option = NewSolverOption3D(kind);
    if (SolverKindHasResidual(kind)) {
        KVS::ScopeGuard read([&option] { KVS::MemFree(option.cell); });
        *static_cast<double*>(option.cell) = StreamReadDouble(stream);
        read.Dismiss();
    }
    return option;
}

template <class Record>
Record* ReadRecordToHeap(ISequentialStream* stream)
{
    using Real = typename Record::RealType;
    auto* r = static_cast<Record*>(KVS::MemAlloc(sizeof(Record)));
    // The guard below may run after any of the reads, so DestroyMembers must find null pointers in
    // the members not yet reached.
    std::memset(static_cast<void*>(r), 0, sizeof(Record));
    KVS::ScopeGuard read([r] {
        Record::DestroyMembers(r);
        KVS::MemFree(r);
    });
    r->cellCounts.nz = StreamReadInt32(stream);
    r->cellCounts.ny = StreamReadInt32(stream);
    r->cellCounts.nx = StreamReadInt32(stream);
    r->lowCorner = ReadCorner<Real>(stream);
    r->highCorner = ReadCorner<Real>(stream);
    r->angle = StreamReadReal<Real>(stream);
    ReadLayerList(stream, r->pointLayers);
    r->weights.ws = StreamReadReal<Real>(stream);
    r->weights.wg = StreamReadReal<Real>(stream);
    r->weights.wd = StreamReadReal<Real>(stream);
    r->weights.wp = StreamReadReal<Real>(stream);
    // ReadSolverOption frees its own cell when it fails, and r->solver is then still zero, so the
    // guard does not free that cell a second time.
    r->solver = ReadSolverOption(stream);
    r->useAvx = StreamReadBool(stream);
    read.Dismiss();
    return r;
}

// Nothing follows the record but the thread count; the writer refuses a
// solver option no reader takes before its first byte.
struct NoMorePart {
    template <class Task>
    void AddSize(WireSize&, const Task&) const noexcept
    {
    }
    template <class Task>
    void Check(const Task& task) const
    {
        // The record pointer is followed without a null test, so a task without an input must have
        // been refused before this is called.
        CheckSolverOption(task.input->solver);
    }
    template <class Task>
    void Write(ISequentialStream*, const Task&) const noexcept
    {
    }
    template <class Task>
    void Read(ISequentialStream*, Task&) const noexcept
    {
    }
    template <class Task>
    void Destroy(Task&) const noexcept
    {
    }
};

} // namespace

void AddFieldsSize(WireSize& size, const FlatField3DInputF& record) { AddRecordSize(size, record); }
void AddFieldsSize(WireSize& size, const FlatField3DInputD& record) { AddRecordSize(size, record); }
void WriteFields(ISequentialStream* stream, const FlatField3DInputF& record) { WriteRecord(stream, record); }
void WriteFields(ISequentialStream* stream, const FlatField3DInputD& record) { WriteRecord(stream, record); }
// The two readers differ only in their return type, which C++ cannot overload on, so the precision
// is part of the name.
FlatField3DInputF* ReadFlatField3DInputF(ISequentialStream* stream) { return ReadRecordToHeap<FlatField3DInputF>(stream); }
FlatField3DInputD* ReadFlatField3DInputD(ISequentialStream* stream) { return ReadRecordToHeap<FlatField3DInputD>(stream); }

uint32_t FlatField3DTaskStreamSize(const FlatField3DTaskDataF& task) { return TaskSizeWith(task, NoMorePart{}); }
uint32_t FlatField3DTaskStreamSize(const FlatField3DTaskDataD& task) { return TaskSizeWith(task, NoMorePart{}); }
void WriteFlatField3DTask(ISequentialStream* stream, const FlatField3DTaskDataF& task)
{
    WriteTaskWith(stream, task, NoMorePart{});
}
void WriteFlatField3DTask(ISequentialStream* stream, const FlatField3DTaskDataD& task)
{
    WriteTaskWith(stream, task, NoMorePart{});
}
void ReadFlatField3DTask(ISequentialStream* stream, FlatField3DTaskDataF& task)
{
    ReadTaskWith(stream, task, ReadFlatField3DInputF, NoMorePart{});
}
void ReadFlatField3DTask(ISequentialStream* stream, FlatField3DTaskDataD& task)
{
    ReadTaskWith(stream, task, ReadFlatField3DInputD, NoMorePart{});
}
void DestroyFlatField3DTaskData(FlatField3DTaskDataF& task) noexcept { DestroyTaskWith(task, NoMorePart{}); }
void DestroyFlatField3DTaskData(FlatField3DTaskDataD& task) noexcept { DestroyTaskWith(task, NoMorePart{}); }
