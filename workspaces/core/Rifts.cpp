/*
 * Copies rift names and creates and destroys the rift records that a list owns.
 */
#include "workspaces/core/Rifts.h"

#include <new>

KVS::NarrowString Rift::CopyName() const
{
    return name.IsEmpty() ? KVS::NarrowString() : KVS::NarrowString(name.Text());
}

int32_t RiftList::AppendEmpty()
{
    return KVS::AppendWith(rifts, [](Rift* slot) { ::new (static_cast<void*>(slot)) Rift{{}, {}, 0.0f}; });
}

void RiftList::Clear() noexcept
{
    // The edges are freed by hand before the destructor call, which releases the name.
    KVS::FreeEach(rifts, [](Rift& rift) noexcept {
        KVS::DynArrayFree(rift.edges);
        rift.~Rift();
    });
    rifts = {};
}
