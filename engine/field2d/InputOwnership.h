// How a task owns its input records: a setter moves the client's record into
// a new heap record (the client keeps its scalars and loses its arrays), a
// reset replaces the record a task holds, and the property arrays grow by
// one moved record per property and are destroyed with the task.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "interfaces/TaskInputs.h"

// A new heap record move-constructed from the source. KVS::EOutOfMemory when
// the block cannot be had; the source is then untouched.
FlatField2DInputF* MoveFlatField2DInputF(FlatField2DInputF* source);
FlatField2DInputD* MoveFlatField2DInputD(FlatField2DInputD* source);

// Destroys the held record (members, then block) when there is one, then
// holds `record` (which may be null, and must not be the one held).
void ResetFlatField2DInputF(FlatField2DInputF** holder, FlatField2DInputF* record) noexcept;
void ResetFlatField2DInputD(FlatField2DInputD** holder, FlatField2DInputD* record) noexcept;

// The flat 3D record: the same moves and resets. The moved record's solver
// option passes with its cell; the source is left {kind 0, null}.
FlatField3DInputF* MoveFlatField3DInputF(FlatField3DInputF* source);
FlatField3DInputD* MoveFlatField3DInputD(FlatField3DInputD* source);
void ResetFlatField3DInputF(FlatField3DInputF** holder, FlatField3DInputF* record) noexcept;
void ResetFlatField3DInputD(FlatField3DInputD** holder, FlatField3DInputD* record) noexcept;

// The flat process record (a stochastic property's layout): the same moves
// and resets; the moved record's two layer lists change hands.
FlatProcess2DInputF* MoveFlatProcess2DInputF(FlatProcess2DInputF* source);
FlatProcess2DInputD* MoveFlatProcess2DInputD(FlatProcess2DInputD* source);
void ResetFlatProcess2DInputF(FlatProcess2DInputF** holder, FlatProcess2DInputF* record) noexcept;
void ResetFlatProcess2DInputD(FlatProcess2DInputD** holder, FlatProcess2DInputD* record) noexcept;

// The rifted 2D field record: the same moves and resets; the rifts with
// their segments, the layers, the areas and the coherence weights change
// hands.
RiftField2DInputF* MoveRiftField2DInputF(RiftField2DInputF* source);
RiftField2DInputD* MoveRiftField2DInputD(RiftField2DInputD* source);
void ResetRiftField2DInputF(RiftField2DInputF** holder, RiftField2DInputF* record) noexcept;
void ResetRiftField2DInputD(RiftField2DInputD** holder, RiftField2DInputD* record) noexcept;

// A solver option with its heap cell: the residual for kinds 1 and 2, an
// empty byte for kind 3, no cell for kind 0. Another kind is KVS::EInternal;
// KVS::EOutOfMemory.
SolverOption3D NewSolverOption3D(int32_t kind, double residual = 0.0);

// Property arrays. Append moves the record into a new slot (the array is
// unchanged and the record keeps its arrays when the growth fails); Destroy
// frees every record's members, last record first, then the block.
struct DeterminedPropertyInputDArray {
    static int32_t Append(KVS::DynArray<DeterminedPropertyInputD>& array, DeterminedPropertyInputD* record);
    static void Destroy(KVS::DynArray<DeterminedPropertyInputD>& array) noexcept;
};
struct DetAttributeInputArray {
    static int32_t Append(KVS::DynArray<DeterminedPropertyInputF>& array, DeterminedPropertyInputF* record);
    static void Free(KVS::DynArray<DeterminedPropertyInputF>& array) noexcept;
};
struct StochasticPropertyInputDArray {
    static int32_t Append(KVS::DynArray<StochasticPropertyInputD>& array, StochasticPropertyInputD* record);
    static void Destroy(KVS::DynArray<StochasticPropertyInputD>& array) noexcept;
};
struct StochAttributeInputArray {
    static int32_t Append(KVS::DynArray<StochasticPropertyInputF>& array, StochasticPropertyInputF* record);
    static void Free(KVS::DynArray<StochasticPropertyInputF>& array) noexcept;
};

// Element-array destructors: each frees its elements' blocks, last first,
// then the array block, and empties the array.
// Arrays of sub-arrays {items, count} (the point layers).
template <class Layer>
void BufferPairArrayFree(KVS::DynArray<Layer>& array) noexcept
{
    for (int32_t i = array.count; i-- > 0;)
        KVS::MemFree(array.items[i].items);
    KVS::MemFree(array.items);
    array = KVS::DynArray<Layer>{};
}

// Arrays of area records, whose first field owns the triangle block: the
// float integrals (24 bytes), the float limits and double integrals (32),
// the double limits (40).
template <class Area>
void FreeAreaRecords(KVS::DynArray<Area>& array) noexcept
{
    for (int32_t i = array.count; i-- > 0;)
        KVS::MemFree(array.items[i].triangles.items);
    KVS::MemFree(array.items);
    array = KVS::DynArray<Area>{};
}

struct TripleArray {
    static void Free(KVS::DynArray<AreaIntegralF>& array) noexcept { FreeAreaRecords(array); }
};
struct BufferRecordArray32 {
    static void Free(KVS::DynArray<AreaLimitF>& array) noexcept { FreeAreaRecords(array); }
    static void Free(KVS::DynArray<AreaIntegralD>& array) noexcept { FreeAreaRecords(array); }
};
struct BufferArray40 {
    static void Free(KVS::DynArray<AreaLimitD>& array) noexcept { FreeAreaRecords(array); }
};
