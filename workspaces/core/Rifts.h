// The rift lines of a 2D field and the settings of the grid adapted to them.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Strings.h"

struct RiftEdge {
    float ax;
    float ay;
    float bx;
    float by;
};

// A plain record (no virtual table) so the list can relocate it bitwise; it
// owns its name and its edges.
struct Rift {
    KVS::NarrowString name;
    KVS::Array<RiftEdge> edges;
    float coherence; // 0 is a fault, anything else a rift with that weight

    KVS::NarrowString CopyName() const;
};

class RiftList {
public:
    RiftList() = default;
    RiftList(const RiftList&) = delete;
    RiftList& operator=(const RiftList&) = delete;
    ~RiftList() { Clear(); }

    // Appends {empty name, no edges, coherence 0}; EOverflow at INT_MAX rifts.
    int32_t AppendEmpty();
    void Clear() noexcept;

    int32_t Count() const noexcept { return rifts.count; }
    Rift& operator[](int32_t i) const noexcept { return rifts[i]; }

    KVS::DynArray<Rift> rifts{};
};

struct RiftSettings {
    RiftList rifts;
    bool use = false;       // build the grid adapted to the rifts
    float smoothS = 0.01f;  // grid inertia weight
    float smoothP = 1.0f;   // curve inertia weight
    float smoothK = 20.0f;  // curve smoothing weight
    float calcEps = 0.001f; // largest residual allowed
};
