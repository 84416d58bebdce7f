#include "engine_inproc/package/SurfacePackageBuild.h"

#include <climits>
#include <cmath>
#include <utility>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/spline/EngineExceptions.h"

namespace InProcess {

namespace {

// The first surface after member k of the package, or -1.
int32_t NextSurfaceMember(const SurfacePackageSpec& package, int32_t k)
{
    for (int32_t j = k + 1; j < package.members.count; ++j)
        if (package.members.items[j].kind == kPackageSurface)
            return j;
    return -1;
}

const LayeredInterlayerSpec& LayeredPayload(const PackageMemberSpec& member)
{
    if (!member.payload)
        throw KVS::EInvalidPtr();
    return *static_cast<const LayeredInterlayerSpec*>(member.payload);
}

// Removes the level's list from the stack on every way out of the level.
class StackEntry {
public:
    StackEntry(PackageLevelStackStore& stack, int32_t capacity) : stack_(stack) { stack_.PushFront(capacity); }
    StackEntry(const StackEntry&) = delete;
    StackEntry& operator=(const StackEntry&) = delete;
    ~StackEntry() { stack_.PopFront(); }

private:
    PackageLevelStackStore& stack_;
};

} // namespace

PackageLevelStackStore::~PackageLevelStackStore()
{
    for (int32_t k = lists_.count - 1; k >= 0; --k)
        DestroyMemberResults(lists_.items[k]);
}

void PackageLevelStackStore::PushFront(int32_t capacity)
{
    if (capacity < 0)
        throw KVS::ERange();
    if (lists_.count == INT_MAX)
        throw KVS::EOverflow();
    KVS::OwnedBlock<PackageMemberResult> items(capacity);
    KVS::PushFront(capacities_, capacity);
    KVS::ScopeGuard undo([&] {
        for (int32_t k = 0; k + 1 < capacities_.count; ++k)
            capacities_.items[k] = capacities_.items[k + 1];
        --capacities_.count;
    });
    KVS::Array<PackageMemberResult> list{};
    list.items = items.Get();
    KVS::PushFront(lists_, list);
    items.Release();
    undo.Dismiss();
}

void PackageLevelStackStore::PopFront()
{
    if (lists_.count <= 0)
        throw KVS::ERange();
    DestroyMemberResults(lists_.items[0]);
    for (int32_t k = 0; k + 1 < lists_.count; ++k) {
        lists_.items[k] = lists_.items[k + 1];
        capacities_.items[k] = capacities_.items[k + 1];
    }
    --lists_.count;
    --capacities_.count;
}

void PackageLevelStackStore::Append(PackageMemberResult entry)
{
    if (lists_.count <= 0 || lists_.items[0].count >= capacities_.items[0])
        throw KVS::EInternal();
    KVS::Array<PackageMemberResult>& list = lists_.items[0];
    list.items[list.count++] = entry;
}

SurfacePackage& BuildPackageLevel(SurfacePackage& level, const KVS::Array<float>& faultWeights,
                                  const SurfacePackageSpec& package, PackageLevelStackStore& stack,
                                  PackageNeighbour next, PackageNeighbour previous, PackageRandom& random,
                                  StageProgress& progress)
{
    if (package.members.count < 0 || (package.members.count > 0 && !package.members.items))
        throw KVS::ERange();
    if (!level.results)
        throw KVS::EInvalidPtr();
    const int32_t m = package.members.count;
    StackEntry entry(stack, m);

    // Every member has its entry from here on, so the list is whole
    // whatever fails later; a surface starts at zero.
    for (int32_t k = 0; k < m; ++k) {
        if (package.members.items[k].kind == kPackageSurface)
            stack.Append(PackageMemberResult{kPackageSurface, NewPackageSurfaceResult(level)});
        else
            stack.Append(PackageMemberResult{});
    }
    auto surfaceAt = [&](int32_t k) { return static_cast<FittedFaultSurface*>(stack.At(0).items[k].record); };

    const PackageLevelSimilarity similarity = BuildPackageLevelSimilarity(package, stack.View());
    const int32_t e = similarity.surfaceCount;
    KVS::OwnedBlock<float*> coefficients(e);
    for (int32_t s = 0; s < e; ++s)
        coefficients[s] = surfaceAt(similarity.surfaceToMember[s])->values.items;
    SolveSurfacePackageLevel(level, similarity, coefficients.Get(), faultWeights, package, next, previous, progress);

    PackageNeighbour before = previous;
    for (int32_t k = 0; k < m; ++k) {
        const PackageMemberSpec& member = package.members.items[k];
        if (member.kind == kPackageSurface) {
            before = PackageNeighbour{surfaceAt(k), member.Surface().offsetNext};
            continue;
        }
        if (member.kind < kPackageInterlayer || member.kind > kPackageNested)
            continue;
        PackageNeighbour after = next;
        const int32_t j = NextSurfaceMember(package, k);
        if (j >= 0)
            after = PackageNeighbour{surfaceAt(j), package.members.items[j].Surface().offsetPrev};
        PackageMemberResult& slot = stack.At(0).items[k];
        DestroyMemberResult(slot);
        if (member.kind == kPackageNested) {
            SurfacePackage* nested = NewNestedPackageResult(level);
            slot = PackageMemberResult{kPackageNested, nested};
            BuildPackageLevel(*nested, faultWeights, member.Nested(), stack, after, before, random, progress);
            continue;
        }
        if (!after.surface || !before.surface)
            continue;
        if (member.kind == kPackageInterlayer)
            slot = PackageMemberResult{kPackageInterlayer, NewInterlayerResult(*after.surface, *before.surface)};
        else
            slot = PackageMemberResult{kPackageLayeredInterlayer,
                                       NewLayeredInterlayerResult(*after.surface, *before.surface,
                                                                  LayeredPayload(member).layerCount, random)};
    }

    const KVS::Array<PackageMemberResult>& own = stack.At(0);
    AssignResultListCopy(*level.results, own.items, own.count);
    return level;
}

void BuildSurfacePackage(SurfacePackage& result, const SurfacePackageInput& input, StageProgress& progress)
{
    // The whole tree before the deformation fit: a bad point of a nested
    // package is not to wait for the levels around it.
    CheckPackageData(input.package, true);
    if (input.faultWeights.count < 0 || (input.faultWeights.count > 0 && !input.faultWeights.items))
        throw KVS::ERange();
    for (const float w : input.faultWeights)
        if (!std::isfinite(w))
            throw GTSR::Exeptions::EInvalidParam();
    FitResultRef fit(FitSurface2(input.settings, progress));
    ReportOrStop(progress, 0.0);

    // The local package holds the one fit, metric and cut cells that every
    // record of the result shares; the caller's record takes its own
    // references only once everything is built.
    struct Local {
        SurfacePackage package{};
        ~Local() { SurfacePackage::ReleaseShared(package); }
    } local;
    const uint64_t counts = PackCell(input.cellCounts);
    BuildCutCellMesh(local.package, fit.Get(), counts, input.rect, input.angle, input.windowLow, input.windowHigh);
    local.package.results = NewPackageResultList();
    {
        // The calculation's one generator, started afresh as a job's thread
        // starts its own: every layered interlayer, in member order through
        // the nested packages, continues the sequence where the one before
        // left it, and the same input gives the same fields on every run.
        PackageRandom random;
        PackageLevelStackStore stack;
        BuildPackageLevel(local.package, input.faultWeights, input.package, stack, PackageNeighbour{},
                          PackageNeighbour{}, random, progress);
    }

    SurfacePackage out{};
    CopyFaultSurfacePart(out, local.package);
    out.results = local.package.results;
    ++out.results->refCount;
    result = out;
}

} // namespace InProcess
