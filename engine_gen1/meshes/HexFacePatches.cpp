/*
 * Turns the boundary sides of hexahedral cells into linked quadrilateral faces, one patch at a
 * time. The builder scans cells and sides in order, and a boundary side without a face seeds a
 * flood that grows over sides with the same key, keeping the cells still to visit in a shared
 * frontier. Faces built on different visits are linked when the later one is built: a walk around
 * their common cell edge finds the earlier one, and both links are written. After the scan,
 * BuildHexFacePatches copies each patch's run of faces into the output.
 */
#include "engine_gen1/meshes/HexFacePatches.h"

#include <climits>

#include "base/CheckedArith.h"
#include "base/Owned.h"
#include "engine_gen1/faults/FaultContainers.h"

namespace KVG {

namespace {

// The corner order fixes the edge numbers, so kAcross and kWalkCycles must change with it: edge 0
// of side 0 runs c0 to c1, and side 1 runs it back as its edge 3.
constexpr int kCycle[6][4] = {{0, 1, 2, 3}, {0, 5, 4, 1}, {0, 3, 6, 5}, {7, 2, 1, 4}, {7, 6, 3, 2}, {7, 4, 5, 6}};

// Per side and edge: the side of the same cell across that edge and the
// edge's number there.
constexpr HexStep kAcross[6][4] = {
    {{1, 3}, {3, 1}, {4, 2}, {2, 0}}, {{2, 3}, {5, 1}, {3, 2}, {0, 0}}, {{0, 3}, {4, 1}, {5, 2}, {1, 0}},
    {{4, 3}, {0, 1}, {1, 2}, {5, 0}}, {{5, 3}, {2, 1}, {0, 2}, {3, 0}}, {{3, 3}, {1, 1}, {2, 2}, {4, 0}},
};

// The six cycles of the walk around an edge: each looks at sides a, b, the
// opposite of a, the opposite of b; every one of the 24 steps is in one.
constexpr HexStep kWalkCycles[6][4] = {
    {{1, 3}, {0, 2}, {4, 0}, {5, 1}}, {{0, 3}, {2, 2}, {5, 0}, {3, 1}}, {{2, 3}, {1, 2}, {3, 0}, {4, 1}},
    {{0, 0}, {1, 1}, {5, 3}, {4, 2}}, {{0, 1}, {3, 3}, {5, 2}, {2, 0}}, {{3, 2}, {1, 0}, {2, 1}, {4, 3}},
};

// Where step (side, edge) sits in the cycles, as 4·cycle + position.
struct StepPlaces {
    int8_t at[6][4];
    constexpr StepPlaces() : at{}
    {
        for (int c = 0; c < 6; ++c)
            for (int k = 0; k < 4; ++k)
                at[kWalkCycles[c][k].side][kWalkCycles[c][k].edge] = int8_t(4 * c + k);
    }
};
constexpr StepPlaces kPlaces{};

// The next side to look at once side s.side has been crossed, in the neighbour's own numbering.
// For {1, 3} the place is 0, so position 1 of cycle 0 gives {0, 2}; after position 3 the modulo
// wraps to position 0.
HexStep NextStep(HexStep s) noexcept
{
    const int place = kPlaces.at[s.side][s.edge];
    return kWalkCycles[place / 4][(place % 4 + 1) % 4];
}

constexpr FaceLink kNoLink{INT32_MAX, INT32_MAX};

// A patch's key and its faces as the run [first, end) of the builder's face array. One run is
// enough because a flood ends before the next one starts.
struct PatchRange {
    CellSide key;
    int32_t first;
    int32_t end;

    bool IsEmpty() const noexcept { return first >= end; }
    bool Contains(int32_t x) const noexcept { return first <= x && x < end; }
};

class HexFaceBuilder {
public:
    HexFaceBuilder(const HexCell* cells, int32_t cellCount) : cells_(cells)
    {
        if (cellCount < 0)
            throw KVS::ERange();
        // The checked product also keeps every index 6 * cell + side within int32.
        if (cellCount > 0)
            cellFaces_ = KVS::OwnedBlock<int32_t>::Adopt(
                KVS::AllocRepeated<int32_t>(KVS::CheckedMul(cellCount, 6), INT32_MAX));
        for (int32_t i = 0; i < cellCount; ++i) {
            for (int g = 0; g < 6;) {
                if (!cells[i].sides[g].IsInterior() && FaceOn(i, g) == INT32_MAX) {
                    Flood(i, g);
                    // The flood has given side g a face, so the rescan from side 0 passes it and
                    // the loop ends.
                    g = 0;
                } else {
                    ++g;
                }
            }
        }
    }
    HexFaceBuilder(const HexFaceBuilder&) = delete;
    HexFaceBuilder& operator=(const HexFaceBuilder&) = delete;

    int32_t PatchCount() const noexcept { return patches_.count; }

    void MakePatch(HexFacePatch* slot, int32_t p) const
    {
        const PatchRange& r = patches_.items[p];
        // Links within a patch already count from r.first, so the faces are copied without
        // renumbering.
        HexFacePatch patch{r.key, {}};
        KVS::AssignSlice(patch.faces, KVS::ArraySlice<const HexFace>{r.first, r.end, faces_.items});
        *slot = patch;
    }

private:
    int32_t& FaceOn(int32_t cell, int side) const noexcept { return cellFaces_[6 * cell + side]; }

    int32_t AddFace(int32_t cell, int side)
    {
        HexFace f;
        for (int k = 0; k < 4; ++k) {
            f.corners[k] = cells_[cell].corners[kCycle[side][k]];
            f.links[k] = kNoLink;
        }
        // patches_.count is the number of the patch being built, since Flood appends the patch
        // only at its end.
        KVS::Append(facePatch_, patches_.count);
        // Takes the patch number back if adding the face throws, so that faces_ and facePatch_
        // stay equally long.
        KVS::ScopeGuard undo([this] { --facePatch_.count; });
        const int32_t index = KVS::Append(faces_, f);
        undo.Dismiss();
        return index;
    }

    // The face across edge k of a face on side g of `cell`: found (or not yet
    // built) where the walk stops.
    int32_t FindFaceAcrossEdge(int32_t cell, HexStep start) const
    {
        const HexWalkEnd w = WalkAcrossHexEdge(cells_, cell, start);
        return FaceOn(w.cell, w.side);
    }

    // Returns the link of face x across one edge. If the face across exists, its link back to x is
    // written here too, replacing the kNoLink it got when it was built first. If not, x keeps
    // kNoLink until that face is built and its own walk ends at x.
    FaceLink LinkAcrossEdge(int32_t x, int32_t cell, HexStep start, const PatchRange& range)
    {
        const HexWalkEnd w = WalkAcrossHexEdge(cells_, cell, start);
        const bool sameKey = CellSide::Equals(cells_[w.cell].sides[w.side], range.key);
        const int32_t y = FaceOn(w.cell, w.side);
        if (y == INT32_MAX) {
            // The side across belongs to this patch, so its cell must be visited, perhaps for a
            // second time.
            if (sameKey)
                SortedIntSet::Insert(frontier_, w.cell);
            return kNoLink;
        }
        // A face of this key built by an earlier flood belongs to another
        // patch and is linked as one.
        const bool local = sameKey && y >= range.first;
        // With range.first = 10, x = 12 and y = 10 in this flood, y gets (2, 2) and x gets (0, 0);
        // across patches each gets the other's patch number instead.
        faces_.items[y].links[w.edge] =
            local ? FaceLink{x - range.first, x - range.first} : FaceLink{facePatch_.items[x], INT32_MAX};
        return local ? FaceLink{y - range.first, y - range.first} : FaceLink{facePatch_.items[y], INT32_MAX};
    }

    // An edge whose face is not built yet yields INT32_MAX, which no range contains.
    bool TouchesRange(int32_t cell, int side, const PatchRange& range) const
    {
        for (int k = 0; k < 4; ++k) {
            if (range.Contains(FindFaceAcrossEdge(cell, kAcross[side][k])))
                return true;
        }
        return false;
    }

    // Builds one patch from a seed side: takes a cell off the frontier, builds its faces of the
    // key, then links them, which puts neighbouring cells that still lack such a face on the
    // frontier.
    void Flood(int32_t seedCell, int seedSide)
    {
        PatchRange range{cells_[seedCell].sides[seedSide], faces_.count, faces_.count};
        KVS::Append(frontier_, seedCell);
        while (frontier_.count > 0) {
            const int32_t d = frontier_.items[--frontier_.count];
            const HexCell& cell = cells_[d];
            bool inKey[6];
            int sideCount = 0;
            for (int g = 0; g < 6; ++g) {
                inKey[g] = CellSide::Equals(cell.sides[g], range.key);
                sideCount += inKey[g];
            }
            if (sideCount == 0)
                throw KVS::EInternal();
            bool build[6] = {};
            int opposite = -1;
            for (int L = 0; L < 3; ++L) {
                if (sideCount == 2 && inKey[L] && inKey[5 - L])
                    opposite = L;
            }
            if (opposite >= 0) {
                // Two opposite sides touch the patch separately: one face per visit.
                const int L = opposite, H = 5 - opposite;
                // The seed cell meets an empty range and needs no touch test; its lowest side of
                // the key without a face is the seed side.
                if (FaceOn(d, L) == INT32_MAX && (range.IsEmpty() || TouchesRange(d, L, range)))
                    build[L] = true;
                else if (FaceOn(d, H) != INT32_MAX)
                    throw KVS::EInternal();
                else if (!range.IsEmpty() && !TouchesRange(d, H, range))
                    throw KVS::EInternal();
                else
                    build[H] = true;
            } else {
                // Any other choice of sides hangs together across the cell's own edges, because a
                // side meets every side but its opposite, so all of them join the patch at once.
                for (int g = 0; g < 6; ++g)
                    build[g] = inKey[g] && FaceOn(d, g) == INT32_MAX;
            }
            // Every face of this visit gets its index before any is linked, because the links
            // below look the faces up through FaceOn.
            for (int g = 0; g < 6; ++g) {
                if (build[g])
                    FaceOn(d, g) = AddFace(d, g);
            }
            range.end = faces_.count;
            for (int g = 0; g < 6; ++g) {
                if (!build[g])
                    continue;
                const int32_t x = FaceOn(d, g);
                for (int k = 0; k < 4; ++k) {
                    const HexStep s = kAcross[g][k];
                    FaceLink link;
                    // Both faces are new, so each sets its own link when its turn comes and no
                    // walk is needed.
                    if (build[s.side]) {
                        const int32_t f = FaceOn(d, s.side) - range.first;
                        link = FaceLink{f, f};
                    } else {
                        link = LinkAcrossEdge(x, d, s, range);
                    }
                    faces_.items[x].links[k] = link;
                }
            }
        }
        KVS::Append(patches_, range);
    }

    const HexCell* cells_;
    KVS::OwnedArray<HexFace> faces_;
    // Parallel to faces_: the patch number of each face.
    KVS::OwnedArray<int32_t> facePatch_;
    // Six entries per cell: the side's index in faces_, or INT32_MAX while it has no face.
    KVS::OwnedBlock<int32_t> cellFaces_;
    KVS::OwnedArray<PatchRange> patches_;
    // Cells of the current flood still to visit; empty again when the flood ends.
    KVS::OwnedArray<int32_t> frontier_;
};

} // namespace

HexStep HexStartStep(int32_t side, int32_t edge) noexcept
{
    return kAcross[side][edge];
}

HexWalkEnd WalkAcrossHexEdge(const HexCell* cells, int32_t cell, HexStep start)
{
    HexStep s = start;
    // Four cells meet at an edge of the lattice, so four steps go around it once.
    for (int step = 0; step < 4; ++step) {
        const CellSide& side = cells[cell].sides[s.side];
        if (!side.IsInterior())
            return HexWalkEnd{cell, s.side, s.edge};
        cell = side.first;
        s = NextStep(s);
    }
    throw KVS::EInternal();
}

KVS::Array<HexFacePatch>& BuildHexFacePatches(KVS::Array<HexFacePatch>& out, const HexCell* cells,
                                              int32_t cellCount)
{
    // Emptied before the build, so a throw from the builder leaves out empty.
    HexFacePatchArray::Free(out);
    const HexFaceBuilder builder(cells, cellCount);
    KVS::AssignGenerated(
        out, builder.PatchCount(), [&](HexFacePatch* slot, int32_t p) { builder.MakePatch(slot, p); },
        [](HexFacePatch& patch) noexcept { KVS::DynArrayClear(patch.faces); });
    return out;
}

void HexFacePatchArray::Free(KVS::Array<HexFacePatch>& patches) noexcept
{
    KVS::FreeEach(patches, [](HexFacePatch& p) noexcept { KVS::DynArrayClear(p.faces); });
    // Resetting both fields leaves an empty array that can be filled or freed again.
    patches.items = nullptr;
    patches.count = 0;
}

} // namespace KVG
