// Package records built the way a client builds them (every block from the
// runtime heap, freed by the record's own destruction), a pool and a silent
// progress for the builds of the tests.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "base/Array.h"
#include "base/ThreadPool.h"
#include "engine/package/PackageBuild.h"
#include "interfaces/TaskInputs.h"
#include "engine/package/tests/DensePackageSolver.h"

// Plain description of one surface, copied into the record by AppendSurface, so it may be changed
// or reused afterwards. The defaults give a surface without data or offsets, with weights that add
// up to 1.
template <class Real>
struct SurfaceSpec {
    std::vector<ValuePointT<Real>> points;
    Real prevOffset = Real(0);
    Real nextOffset = Real(0);
    uint8_t prevDisagreement = 0;
    uint8_t nextDisagreement = 0;
    std::vector<SimilarityLinkT<Real>> links;
    Real prevWeight = Real(0.25), independence = Real(0.5), nextWeight = Real(0.25);
};

// Runs no constructor, so T has to be valid as all-zero bytes: null pointers, zero counts. The
// block belongs to the level it is appended to.
template <class T>
T* NewZeroed()
{
    return static_cast<T*>(KVS::MemAllocZeroed(1, sizeof(T)));
}

// The payload travels as an untyped pointer, so kind is the sole record of its type and must match
// it. The level owns the payload from here on.
template <class Real>
void AppendMember(PackageInputT<Real>& level, int32_t kind, void* payload)
{
    KVS::Append(level.members, PackageMemberInput{kind, payload});
}

template <class Real>
PackageSurfaceInputT<Real>* AppendSurface(PackageInputT<Real>& level, const SurfaceSpec<Real>& spec)
{
    auto* s = NewZeroed<PackageSurfaceInputT<Real>>();
    s->prevSimilarityWeight = spec.prevWeight;
    s->independenceWeight = spec.independence;
    s->nextSimilarityWeight = spec.nextWeight;
    s->prevDisagreement = spec.prevDisagreement;
    s->nextDisagreement = spec.nextDisagreement;
    s->prevOffset = spec.prevOffset;
    s->nextOffset = spec.nextOffset;
    // Not freed here, since valueLayers takes over its block. A spec without points still adds one
    // layer, an empty one.
    KVS::Array<ValuePointT<Real>> layer{};
    KVS::AssignCopy(layer, int32_t(spec.points.size()), spec.points.data());
    KVS::Append(s->valueLayers, layer);
    for (const SimilarityLinkT<Real>& link : spec.links)
        KVS::Append(s->similarityLinks, link);
    AppendMember(level, kPackageMemberSurface, s);
    return s;
}

template <class Real>
void AppendInterlayer(PackageInputT<Real>& level)
{
    auto* one = NewZeroed<int32_t>();
    *one = 1;
    AppendMember(level, kPackageMemberInterlayer, one);
}

// Needed for the root and for each nested level: zeroed memory alone would put both bounds at 0
// and pin the values there, whereas infinite bounds limit nothing.
template <class Real>
void SetLevelScalars(PackageInputT<Real>& level)
{
    level.weights = SurfaceWeightsT<Real>{Real(0), Real(1), Real(0.5), Real(4)};
    level.anisotropy = AnisotropyT<Real>{Real(1), Real(0)};
    level.lowerBound = -std::numeric_limits<Real>::infinity();
    level.upperBound = std::numeric_limits<Real>::infinity();
    level.constraintPrecision = Real(0.001);
    level.cutExcess = 0;
    level.useAvx = 0;
}

// The level stores only the pointer, so the returned package stays where it is while further
// members are appended to either level.
template <class Real>
PackageInputT<Real>* AppendNested(PackageInputT<Real>& level)
{
    auto* nested = NewZeroed<PackageInputT<Real>>();
    SetLevelScalars(*nested);
    AppendMember(level, kPackageMemberNested, nested);
    return nested;
}

// A record over rows x cols cells of side 1 from the origin, no rifts, an
// empty root package; destroyed with the holder.
template <class Real>
struct PackageRecord {
    RiftPackageInputOf<Real> record{};

    PackageRecord(int32_t rows, int32_t cols)
    {
        record.origin = {Real(0), Real(0)};
        record.cellStep = Real(1);
        record.angle = Real(0);
        record.windowLow = CellPair{0, 0};
        // Rows come first and run along y, columns along x, so PackageRecord(3, 4) covers x from 0
        // to 4 and y from 0 to 3.
        record.windowHigh = CellPair{rows, cols};
        record.secondWindowLow = record.windowLow;
        record.secondWindowHigh = record.windowHigh;
        SetLevelScalars(record.rootPackage);
    }
    ~PackageRecord() { RiftPackageInputOf<Real>::DestroyMembers(&record); }
    PackageInputT<Real>& Root() noexcept { return record.rootPackage; }

    // One rift line through the given world points, with its coherence.
    void AddRift(const std::vector<RiftSegmentT<Real>>& segments, Real coherence)
    {
        KVS::Array<RiftSegmentT<Real>> line{};
        KVS::AssignCopy(line, int32_t(segments.size()), segments.data());
        // The line and its coherence are appended together, which keeps rifts and coherenceWeights
        // the same length and matched by index.
        KVS::Append(record.rifts, line);
        KVS::Append(record.coherenceWeights, coherence);
    }
};

// Points on a regular pattern of the window [0, cols] x [0, rows], every
// quarter cell, valued f(x, y), weights rising slowly so no two are alike.
template <class Real, class F>
std::vector<ValuePointT<Real>> SampledPoints(int32_t rows, int32_t cols, F&& f, bool exact = false)
{
    std::vector<ValuePointT<Real>> points;
    int32_t n = 0;
    // Both ends are included, giving (4 * rows + 1) * (4 * cols + 1) points: 13 * 17 = 221 for a 3
    // x 4 window, with weights from 1.0 to 1.22.
    for (int32_t a = 0; a <= 4 * rows; ++a)
        for (int32_t b = 0; b <= 4 * cols; ++b, ++n) {
            const double x = b * 0.25, y = a * 0.25;
            points.push_back(ValuePointT<Real>{Real(x), Real(y), Real(f(x, y)), Real(1.0 + 0.001 * n),
                                               uint8_t(exact ? 1 : 0)});
        }
    return points;
}

// The cast is unchecked beyond the member's kind, so K and Real must be those of the build. The
// index is not checked either. The reference lives as long as the node.
template <int K, class Real>
const PackageSurfaceResultT<K, Real>& SurfaceAt(const PackageNodeT<K, Real>& node, int32_t member)
{
    const PackageMemberResult& e = node.members.items[member];
    if (e.kind != kPackageMemberSurface || !e.result)
        throw KVS::EInternal();
    return *static_cast<const PackageSurfaceResultT<K, Real>*>(e.result);
}

// Passes the same 0.0 and 500.0 as the sparse tests do, so that a comparison with them differs in
// the solver table and not in the settings.
template <int K, class Real>
void BuildWithDense(PackageNodeT<K, Real>& result, const RiftPackageInputOf<Real>& input)
{
    ThreadPool pool(1);
    SilentStageProgress progress;
    BuildRiftPackage<K, Real>(result, pool, input, progress, 0.0, 500.0, kDensePackageSolvers);
}
