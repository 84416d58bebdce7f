/*
 * Moves input records from one owner to another and releases what they own. A move copies the
 * record's bytes and then empties the owning fields of the source, so one record at a time answers
 * for a heap block. MoveToHeap and AppendRecord supply the storage and call the record type's
 * MoveConstruct; Reset and DestroyRecords run DestroyMembers first and then free the block that
 * held the record. Which fields own memory is written down twice per record type, once in the move
 * and once in the destroy function, and the two lists must agree.
 */
#include "engine/field2d/InputOwnership.h"

#include <cstring>

namespace {

template <class T>
void TakeArray(KVS::DynArray<T>& target, KVS::DynArray<T>& source) noexcept
{
    target = source;
    source = KVS::DynArray<T>{};
}

// The target is treated as raw storage: whatever it held is overwritten without being freed, so it
// must not own arrays yet. It must also be a different object from the source, or the clearing
// below would drop the arrays. Because the copy is bytewise, a record may not hold a pointer into
// itself.
template <class Record>
void MoveFlat(Record* target, Record* source) noexcept
{
    // The scalars are copied and stay in the source; the arrays change hands.
    std::memcpy(static_cast<void*>(target), static_cast<const void*>(source), sizeof(Record));
    // After the copy both records point at the same blocks. An array field left out of this list
    // would be freed twice, once through each record.
    source->valueLayers = {};
    source->normalLayers = {};
    source->pointLimitLayers = {};
    source->areaLimits = {};
    source->areaIntegrals = {};
}

// Only the outer array pointers are handed over; the inner blocks follow because their pointers
// lie inside the outer block. With three rifts that each own an item block, one pointer passes on
// and four blocks change owner.
template <class Record>
void MoveRift(Record* target, Record* source) noexcept
{
    std::memcpy(static_cast<void*>(target), static_cast<const void*>(source), sizeof(Record));
    source->rifts = {};
    source->valueLayers = {};
    source->normalLayers = {};
    source->pointLimitLayers = {};
    source->areaLimits = {};
    source->coherenceWeights = {};
}

template <class Record>
void DestroyRiftMembers(Record* r) noexcept
{
    // The weights are one plain block with nothing owned by its elements, so it is freed directly
    // and the field emptied by hand; the helpers below empty their arrays themselves.
    KVS::MemFree(r->coherenceWeights.items);
    r->coherenceWeights = {};
    FreeAreaRecords(r->areaLimits);
    BufferPairArrayFree(r->pointLimitLayers);
    BufferPairArrayFree(r->normalLayers);
    BufferPairArrayFree(r->valueLayers);
    BufferPairArrayFree(r->rifts);
}

// DestroyMembers of both stochastic record types must free exactly the two lists cleared here.
template <class Record>
void MoveStochastic(Record* target, Record* source) noexcept
{
    std::memcpy(static_cast<void*>(target), static_cast<const void*>(source), sizeof(Record));
    source->trendLayers = {};
    source->conditionLayers = {};
}

template <class Record>
void DestroyFlatMembers(Record* r) noexcept
{
    // Area records keep their owned block in triangles.items and layers keep theirs in items,
    // hence the two helpers.
    FreeAreaRecords(r->areaIntegrals);
    FreeAreaRecords(r->areaLimits);
    BufferPairArrayFree(r->pointLimitLayers);
    BufferPairArrayFree(r->normalLayers);
    BufferPairArrayFree(r->valueLayers);
}

template <class Record>
Record* MoveToHeap(Record* source)
{
    // Allocation is the step that can fail, so it precedes the move, which empties the source and
    // cannot be undone. No constructor runs on the block; MoveConstruct fills it.
    auto* record = static_cast<Record*>(KVS::MemAlloc(sizeof(Record)));
    Record::MoveConstruct(record, source);
    return record;
}

template <class Record>
void Reset(Record** holder, Record* record) noexcept
{
    // Members go first because their pointers are stored in the block freed next. The block must
    // come from KVS::MemAlloc, as MoveToHeap's does. A null record simply releases what is held.
    if (*holder) {
        Record::DestroyMembers(*holder);
        KVS::MemFree(*holder);
    }
    *holder = record;
}

// The record moves into the new slot only once the slot exists, so a failed
// growth leaves the record with its arrays.
template <class Record>
int32_t AppendRecord(KVS::DynArray<Record>& array, Record* record)
{
    return KVS::AppendWith(array, [record](Record* slot) { Record::MoveConstruct(slot, record); });
}

template <class Record>
void DestroyRecords(KVS::DynArray<Record>& array) noexcept
{
    // The test reads i before the decrement: with count 3 it sees 3, 2, 1 and the body gets 2, 1,
    // 0; with count 0 the body is skipped.
    for (int32_t i = array.count; i-- > 0;)
        Record::DestroyMembers(&array.items[i]);
    KVS::MemFree(array.items);
    array = KVS::DynArray<Record>{};
}

} // namespace

void FlatField2DInputF::MoveConstruct(FlatField2DInputF* target, FlatField2DInputF* source) noexcept
{
    MoveFlat(target, source);
}

void FlatField2DInputD::MoveConstruct(FlatField2DInputD* target, FlatField2DInputD* source) noexcept
{
    MoveFlat(target, source);
}

void FlatField2DInputF::DestroyMembers(FlatField2DInputF* record) noexcept { DestroyFlatMembers(record); }
void FlatField2DInputD::DestroyMembers(FlatField2DInputD* record) noexcept { DestroyFlatMembers(record); }

void RiftField2DInputF::MoveConstruct(RiftField2DInputF* target, RiftField2DInputF* source) noexcept
{
    MoveRift(target, source);
}
void RiftField2DInputD::MoveConstruct(RiftField2DInputD* target, RiftField2DInputD* source) noexcept
{
    MoveRift(target, source);
}
void RiftField2DInputF::DestroyMembers(RiftField2DInputF* record) noexcept { DestroyRiftMembers(record); }
void RiftField2DInputD::DestroyMembers(RiftField2DInputD* record) noexcept { DestroyRiftMembers(record); }

void StochasticPropertyInputF::MoveConstruct(StochasticPropertyInputF* target, StochasticPropertyInputF* source) noexcept
{
    MoveStochastic(target, source);
}

void StochasticPropertyInputD::MoveConstruct(StochasticPropertyInputD* target, StochasticPropertyInputD* source) noexcept
{
    MoveStochastic(target, source);
}

void StochasticPropertyInputF::DestroyMembers(StochasticPropertyInputF* record) noexcept
{
    BufferPairArrayFree(record->conditionLayers);
    BufferPairArrayFree(record->trendLayers);
}

// The record's own block is left alone, since here it is a slot inside an array block that
// DestroyRecords frees once after the last record.
void StochasticPropertyInputD::DestroyMembers(StochasticPropertyInputD* record) noexcept
{
    BufferPairArrayFree(record->conditionLayers);
    BufferPairArrayFree(record->trendLayers);
}

FlatField2DInputF* MoveFlatField2DInputF(FlatField2DInputF* source) { return MoveToHeap(source); }
FlatField2DInputD* MoveFlatField2DInputD(FlatField2DInputD* source) { return MoveToHeap(source); }

void ResetFlatField2DInputF(FlatField2DInputF** holder, FlatField2DInputF* record) noexcept { Reset(holder, record); }
void ResetFlatField2DInputD(FlatField2DInputD** holder, FlatField2DInputD* record) noexcept { Reset(holder, record); }

int32_t DeterminedPropertyInputDArray::Append(KVS::DynArray<DeterminedPropertyInputD>& array,
                                              DeterminedPropertyInputD* record)
{
    return AppendRecord(array, record);
}

void DeterminedPropertyInputDArray::Destroy(KVS::DynArray<DeterminedPropertyInputD>& array) noexcept
{
    DestroyRecords(array);
}

int32_t DetAttributeInputArray::Append(KVS::DynArray<DeterminedPropertyInputF>& array,
                                       DeterminedPropertyInputF* record)
{
    return AppendRecord(array, record);
}

// Does the same work as the Destroy of the double-precision array, despite the different name; the
// array is empty afterwards.
void DetAttributeInputArray::Free(KVS::DynArray<DeterminedPropertyInputF>& array) noexcept { DestroyRecords(array); }

int32_t StochasticPropertyInputDArray::Append(KVS::DynArray<StochasticPropertyInputD>& array,
                                              StochasticPropertyInputD* record)
{
    return AppendRecord(array, record);
}

void StochasticPropertyInputDArray::Destroy(KVS::DynArray<StochasticPropertyInputD>& array) noexcept
{
    DestroyRecords(array);
}

int32_t StochAttributeInputArray::Append(KVS::DynArray<StochasticPropertyInputF>& array,
                                         StochasticPropertyInputF* record)
{
    return AppendRecord(array, record);
}

void StochAttributeInputArray::Free(KVS::DynArray<StochasticPropertyInputF>& array) noexcept
{
    DestroyRecords(array);
}

// ---------------------------------------------------------------------------
// The flat 3D field record

namespace {

template <class Record>
void MoveFlat3D(Record* target, Record* source) noexcept
{
    std::memcpy(static_cast<void*>(target), static_cast<const void*>(source), sizeof(Record));
    source->pointLayers = {};
    // Kind and cell are reset together, because the kind tells which type the cell points to. A
    // kind kept without its cell would promise a value that is gone.
    source->solver = SolverOption3D{kSolver3DNoChoice, nullptr};
}

template <class Record>
void DestroyFlat3DMembers(Record* r) noexcept
{
    // The cell may be a double or a single byte; neither needs a destructor, so the block is freed
    // without looking at the kind.
    KVS::MemFree(r->solver.cell);
    r->solver = SolverOption3D{kSolver3DNoChoice, nullptr};
    BufferPairArrayFree(r->pointLayers);
}

} // namespace

void FlatField3DInputF::MoveConstruct(FlatField3DInputF* target, FlatField3DInputF* source) noexcept
{
    MoveFlat3D(target, source);
}
void FlatField3DInputD::MoveConstruct(FlatField3DInputD* target, FlatField3DInputD* source) noexcept
{
    MoveFlat3D(target, source);
}
void FlatField3DInputF::DestroyMembers(FlatField3DInputF* record) noexcept { DestroyFlat3DMembers(record); }
void FlatField3DInputD::DestroyMembers(FlatField3DInputD* record) noexcept { DestroyFlat3DMembers(record); }

FlatField3DInputF* MoveFlatField3DInputF(FlatField3DInputF* source) { return MoveToHeap(source); }
FlatField3DInputD* MoveFlatField3DInputD(FlatField3DInputD* source) { return MoveToHeap(source); }
void ResetFlatField3DInputF(FlatField3DInputF** holder, FlatField3DInputF* record) noexcept { Reset(holder, record); }
void ResetFlatField3DInputD(FlatField3DInputD** holder, FlatField3DInputD* record) noexcept { Reset(holder, record); }

FlatProcess2DInputF* MoveFlatProcess2DInputF(FlatProcess2DInputF* source) { return MoveToHeap(source); }
FlatProcess2DInputD* MoveFlatProcess2DInputD(FlatProcess2DInputD* source) { return MoveToHeap(source); }
void ResetFlatProcess2DInputF(FlatProcess2DInputF** holder, FlatProcess2DInputF* record) noexcept
{
    Reset(holder, record);
}
void ResetFlatProcess2DInputD(FlatProcess2DInputD** holder, FlatProcess2DInputD* record) noexcept
{
    Reset(holder, record);
}

// The caller owns the returned cell until the option is placed in a flat 3D record, whose
// DestroyMembers then frees it. The residual is stored only for kinds that have one: a direct
// option asked for with 0.5 gets a zero byte and the 0.5 is dropped.
SolverOption3D NewSolverOption3D(int32_t kind, double residual)
{
    SolverOption3D option{kind, nullptr};
    if (SolverKindHasResidual(kind)) {
        auto* cell = static_cast<double*>(KVS::MemAlloc(sizeof(double)));
        *cell = residual;
        option.cell = cell;
    } else if (kind == kSolver3DDirect) {
        auto* cell = static_cast<uint8_t*>(KVS::MemAlloc(1));
        *cell = 0;
        option.cell = cell;
    } else if (kind != kSolver3DNoChoice) {
        // Thrown before anything is allocated, so no cell is lost. The no-choice kind passes all
        // branches and returns with a null cell.
        throw KVS::EInternal();
    }
    return option;
}

// ---------------------------------------------------------------------------
// The rifted 2D field record

RiftField2DInputF* MoveRiftField2DInputF(RiftField2DInputF* source) { return MoveToHeap(source); }
// The cost does not grow with the number of rifts: one record-sized block is allocated and copied,
// and six array fields are reset in the source.
RiftField2DInputD* MoveRiftField2DInputD(RiftField2DInputD* source) { return MoveToHeap(source); }
void ResetRiftField2DInputF(RiftField2DInputF** holder, RiftField2DInputF* record) noexcept { Reset(holder, record); }
void ResetRiftField2DInputD(RiftField2DInputD** holder, RiftField2DInputD* record) noexcept { Reset(holder, record); }
