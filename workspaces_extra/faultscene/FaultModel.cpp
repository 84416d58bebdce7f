/*
 * Turns drawn rays into exact fault geometry and keeps engine networks in step with the fault
 * networks of a workspace. In the model, each fault passes from rays to a curtain surface, then to
 * pieces cut against the earlier faults, then to display triangles, and the display list's length
 * marks how far this has come. The network source pairs entry i with item i and builds missing
 * entries in index order. The engine's lists are freed by hand, so guards hold them until a
 * container has taken them over.
 */
#include "workspaces_extra/faultscene/FaultModel.h"

#include <utility>

#include "base/CheckedArith.h"
#include "engine_gen1/faults/NetworkIntersection.h"
#include "engine_gen1/faults/SourceFaults.h"

namespace FaultScenes {

namespace {

// The records do not free their arrays when the vector drops them, so each is released before the
// resize. `from` must not exceed the size, or the resize would add blank records.
void ReleaseLists(std::vector<KVG::SourceFault>& lists, size_t from) noexcept
{
    for (size_t i = from; i < lists.size(); ++i)
        lists[i].Release();
    lists.resize(from);
}

void ReleaseLists(std::vector<KVG::TrimmedFault>& lists, size_t from) noexcept
{
    for (size_t i = from; i < lists.size(); ++i)
        lists[i].Release();
    lists.resize(from);
}

// Frees a grouped list on every way out unless it was handed on.
template <class List>
struct ListGuard {
    List list{};
    // Set only once push_back has succeeded. The copy in the vector then owns the arrays, and
    // releasing them here too would free them twice.
    bool kept = false;
    ~ListGuard()
    {
        if (!kept)
            list.Release();
    }
};

} // namespace

KVG::SourceFault CurtainSourceFault(const std::vector<Ray>& rays, const KVG::TsroGridMetric& metric)
{
    int32_t m = 0;
    if (rays.size() > size_t(INT32_MAX))
        throw KVS::EOverflow();
    m = static_cast<int32_t>(rays.size());
    int32_t triangles = 0;
    // Each pair of neighbouring rays gives two triangles, so 4 rays give 3 · 2 = 6. The count is
    // checked before any rows are built; a true result means overflow.
    if (m > 0 && KVS::MulInt32Checked(&triangles, m - 1, 2))
        throw KVS::EOverflow();
    KVG::FaultRows rows;
    // Declared after the rows, so it runs before they go out of scope, both on a throw and after
    // the result has been built.
    struct RowsGuard {
        KVG::FaultRows& r;
        ~RowsGuard() { r.Release(); }
    } rowsGuard{rows};
    KVG::FaultRows::FromInput(rows, KVG::FaultInput{rays.data(), m, 0});
    const KVS::ArraySlice<const KVG::FaultRows> slice{0, 1, &rows};
    return KVG::BuildSourceFault(slice, metric, 0);
}

// Checks and collects all group ranges first, then converts the triangles group by group. Each
// edge is searched for in its whole group, so the work grows with the square of the group's size.
DisplayFault PieceDisplayTriangles(const KVG::TrimmedFault& piece)
{
    DisplayFault out;
    out.triangles.reserve(size_t(piece.itemCount > 0 ? piece.itemCount : 0));
    for (int32_t g = 0; g < piece.groupCount; ++g) {
        const KVS::IntPair r = piece.groups[g];
        // A group is the half-open range from first to second, and an empty one is allowed. The
        // loops below index the items without further checks and rely on this one.
        if (r.first < 0 || r.first > r.second || r.second > piece.itemCount)
            throw KVS::ERange();
        out.groups.push_back(r);
    }
    // Sized to all items so that triangle k keeps its index; one that belongs to no group stays
    // zeroed, without outline.
    out.triangles.resize(size_t(piece.itemCount > 0 ? piece.itemCount : 0), DisplayTriangle{});
    for (const KVS::IntPair r : out.groups) {
        for (int32_t k = r.first; k < r.second; ++k) {
            const KVG::PlainExactTriangle& t = piece.items[k];
            const KVG::ExactPoint3* v[3] = {&t.V0, &t.V1, &t.V2};
            DisplayTriangle& d = out.triangles[size_t(k)];
            for (int i = 0; i < 3; ++i)
                d.v[i] = KVG::ToIntPoint(*v[i]);
            for (int e = 0; e < 3; ++e) {
                const KVG::ExactPoint3& a = *v[e];
                const KVG::ExactPoint3& b = *v[(e + 1) % 3];
                bool reversed = false;
                // Neighbours of like orientation run along their common edge in opposite
                // directions. With triangles A B C and A C D, C-A meets A-C and is inner, while
                // A-B, B-C, C-D and D-A are outline. The exact points are compared because
                // different ones may become equal once truncated.
                for (int32_t q = r.first; q < r.second && !reversed; ++q) {
                    const KVG::PlainExactTriangle& o = piece.items[q];
                    const KVG::ExactPoint3* w[3] = {&o.V0, &o.V1, &o.V2};
                    for (int f = 0; f < 3 && !reversed; ++f)
                        reversed = KVG::ExactPoint3::Equals(*w[f], b) && KVG::ExactPoint3::Equals(*w[(f + 1) % 3], a);
                }
                d.outline[e] = reversed ? 0 : 1;
            }
        }
    }
    return out;
}

void FaultModel::Append(std::vector<Ray> rays)
{
    if (rays.empty())
        throw KVS::EInternal();
    faults_.push_back(DrawnFault{std::move(rays), 0});
}

int32_t FaultModel::AddFault(std::vector<Ray> rays, const KVG::TsroGridMetric& metric)
{
    Append(std::move(rays));
    // If this throws, the new fault stays in the list without geometry, and the next Update starts
    // with it again unless DropUnprocessed is called first.
    Update(metric);
    return static_cast<int32_t>(faults_.size()) - 1;
}

// Only ever shortens. The size tests keep a list that is already shorter from being grown, and the
// display records need no release as they own their vectors.
void FaultModel::TruncateDerived(size_t n) noexcept
{
    if (surfaces_.size() > n)
        ReleaseLists(surfaces_, n);
    if (pieces_.size() > n)
        ReleaseLists(pieces_, n);
    if (display_.size() > n)
        display_.resize(n);
}

void FaultModel::Update(const KVG::TsroGridMetric& metric)
{
    while (display_.size() < faults_.size()) {
        const size_t n = display_.size();
        TruncateDerived(n);
        ListGuard<KVG::SourceFault> surface;
        surface.list = CurtainSourceFault(faults_[n].rays, metric);
        surfaces_.push_back(surface.list);
        // From here the surface belongs to the model, and the catch below takes it out again on
        // failure.
        surface.kept = true;
        try {
            ListGuard<KVG::TrimmedFault> piece;
            // The surfaces already include fault n itself, the pieces only those before it: for n
            // = 2 that is three surfaces and two pieces.
            KVG::IntersectFaultWithNetwork(piece.list, static_cast<int32_t>(n), surfaces_.data(),
                                           static_cast<int32_t>(surfaces_.size()), pieces_.data(),
                                           static_cast<int32_t>(pieces_.size()));
            // Converted before the piece is stored, so a refused range or coordinate leaves the
            // piece to its guard.
            DisplayFault shown = PieceDisplayTriangles(piece.list);
            pieces_.push_back(piece.list);
            piece.kept = true;
            // Pushed last, because this list's length is what counts a fault as processed.
            display_.push_back(std::move(shown));
        } catch (...) {
            TruncateDerived(n);
            throw;
        }
    }
}

void FaultModel::DropUnprocessed() noexcept
{
    TruncateDerived(display_.size());
    // Update stops at the first failure, so this also removes faults after the failing one: with 5
    // drawn and 3 processed, the last 2 go.
    if (faults_.size() > display_.size())
        faults_.resize(display_.size());
}

void FaultModel::BuildNetwork(const KVG::TsroGridMetric& metric, std::vector<KVG::SourceFault>& out)
{
    Update(metric);
    // Comes after Update, so a failure there leaves the caller's old lists untouched; from here on
    // they are gone.
    ReleaseLists(out, 0);
    KVS::Array<KVG::TrimmedFault> network;
    struct NetworkGuard {
        KVS::Array<KVG::TrimmedFault>& a;
        ~NetworkGuard() { KVS::GroupedListArray::Clear(a); }
    } guard{network};
    KVG::IntersectFaultNetwork(network, surfaces_.data(), static_cast<int32_t>(surfaces_.size()), pieces_.data(),
                               static_cast<int32_t>(pieces_.size()));
    try {
        for (const KVG::TrimmedFault& f : network) {
            ListGuard<KVG::SourceFault> converted;
            converted.list.Assign(f.itemCount, f.groupCount, [&](KVG::IntTriangle3* items, KVS::IntPair* groups) {
                for (int32_t k = 0; k < f.itemCount; ++k)
                    items[k] = KVG::IntTriangle3{KVG::ToIntPoint(f.items[k].V0), KVG::ToIntPoint(f.items[k].V1),
                                                 KVG::ToIntPoint(f.items[k].V2)};
                // The triangles keep their order, so the group ranges hold for the converted list
                // unchanged.
                KVS::CopyRange(groups, 0, f.groupCount, f.groups);
            });
            out.push_back(converted.list);
            converted.kept = true;
        }
    } catch (...) {
        // Frees the lists already converted, so that the caller gets either the whole network or
        // an empty vector.
        ReleaseLists(out, 0);
        throw;
    }
}

std::vector<DrawnFault> FaultModel::TakeFaults()
{
    std::vector<DrawnFault> taken = std::move(faults_);
    // The derived lists describe faults that have just left, so they are released together with
    // them.
    Clear();
    return taken;
}

void FaultModel::Clear() noexcept
{
    faults_.clear();
    TruncateDerived(0);
}

std::vector<FaultSurface> AsSurfaces(std::vector<DrawnFault>&& faults)
{
    std::vector<FaultSurface> out;
    out.reserve(faults.size());
    for (DrawnFault& f : faults)
        out.push_back(FaultSurface{std::move(f.rays), f.flag});
    // The rays have been moved out; clearing keeps the caller from being left with faults that
    // have none.
    faults.clear();
    return out;
}

// ---------------------------------------------------------------------------
// NetworkSource

KVG::FaultNetwork* BuildEngineNetwork(const KVG::TsroGridMetricHolder& metric,
                                      const std::vector<FaultSurface>& surfaces)
{
    if (surfaces.size() > size_t(INT32_MAX))
        throw KVS::EOverflow();
    std::vector<KVG::FaultInput> inputs;
    inputs.reserve(surfaces.size());
    for (const FaultSurface& s : surfaces) {
        if (s.segments.size() > size_t(INT32_MAX))
            throw KVS::EOverflow();
        // Points into the caller's segments without copying them, so the surfaces must stay
        // unchanged until the network is built.
        inputs.push_back(KVG::FaultInput{s.segments.data(), static_cast<int32_t>(s.segments.size()), s.flag});
    }
    const KVS::ArraySlice<const KVG::FaultInput> slice{0, static_cast<int32_t>(inputs.size()), inputs.data()};
    return KVG::NewFaultNetwork(metric, slice);
}

namespace {

// A copy of `entries` with `extra` (when given) appended and element `skip`
// (when in range) left out.
KVS::Array<KVG::FaultNetworkEntry> Rebuilt(const KVS::Array<KVG::FaultNetworkEntry>& entries,
                                           const KVG::FaultNetworkEntry* extra, int32_t skip)
{
    const int32_t kept = entries.count - (skip >= 0 && skip < entries.count ? 1 : 0);
    KVS::Array<KVG::FaultNetworkEntry> out;
    KVS::AssignGenerated(
        out, kept + (extra ? 1 : 0),
        [&](KVG::FaultNetworkEntry* slot, int32_t i) {
            // With 4 entries and skip 1, slots 0, 1 and 2 take entries 0, 2 and 3, and slot 3
            // takes `extra` when given.
            const KVG::FaultNetworkEntry* from = i < kept ? &entries.items[i < skip || skip < 0 ? i : i + 1] : extra;
            ::new (static_cast<void*>(slot)) KVG::FaultNetworkEntry(*from);
        },
        [](KVG::FaultNetworkEntry& e) noexcept { e.~FaultNetworkEntry(); });
    return out;
}

} // namespace

void NetworkSource::AppendEntry(const KVG::TsroGridMetricHolder& metric, const FaultNetworkItem& item)
{
    KVG::FaultNetwork* network = BuildEngineNetwork(metric, item.surfaces);
    const KVG::FaultNetworkEntry entry(network, metric.get());
    // The entry holds its own reference, so the one from the build is given back at once.
    KVG::FaultNetwork::Release(network);
    // The new array is complete before the old one is freed; a failure here leaves the entries as
    // they were.
    KVS::Array<KVG::FaultNetworkEntry> grown = Rebuilt(entries_, &entry, -1);
    KVG::FaultNetworkEntryArray::Free(entries_);
    entries_ = grown;
}

int32_t NetworkSource::Add(const KVG::TsroGridMetricHolder& metric, FaultNetworkItem item)
{
    if (items_.size() >= size_t(INT32_MAX))
        throw KVS::EOverflow();
    // With networks still missing, an appended entry would land at the index of an earlier item,
    // so building is left to Networks. An empty source counts as built.
    if (Built())
        AppendEntry(metric, item);
    items_.push_back(std::move(item));
    return static_cast<int32_t>(items_.size()) - 1;
}

void NetworkSource::Replace(const KVG::TsroGridMetricHolder& metric, int32_t index, FaultNetworkItem item)
{
    if (index < 0 || size_t(index) >= items_.size())
        throw KVS::ERange();
    if (index < entries_.count) {
        // Built before the old network is released, so that a failure leaves the entry whole.
        KVG::FaultNetwork* network = BuildEngineNetwork(metric, item.surfaces);
        KVG::FaultNetworkEntry& e = entries_.items[index];
        KVG::FaultNetwork::Release(e.network);
        e.network = network;
        // The reference is taken before the old one is released, since both may be the same
        // metric, whose count must not reach zero in between.
        if (metric)
            metric->AddRef();
        KVG::TsroGridMetric::Release(e.metric);
        e.metric = metric.get();
    }
    items_[size_t(index)] = std::move(item);
}

int32_t NetworkSource::RemoveAt(int32_t index)
{
    if (index < 0 || size_t(index) >= items_.size())
        throw KVS::ERange();
    // An item beyond the built part has no entry to remove. Otherwise the later ones move down by
    // one in both lists, which keeps them paired.
    if (index < entries_.count) {
        KVS::Array<KVG::FaultNetworkEntry> shrunk = Rebuilt(entries_, nullptr, index);
        KVG::FaultNetworkEntryArray::Free(entries_);
        entries_ = shrunk;
    }
    items_.erase(items_.begin() + index);
    return index;
}

void NetworkSource::DropNetworks() noexcept
{
    for (int32_t i = entries_.count - 1; i >= 0; --i)
        entries_.items[i].~FaultNetworkEntry();
    KVS::MemFree(entries_.items);
    // Reset to empty, so that the destructor may call this again and Networks starts from item 0.
    entries_ = KVS::Array<KVG::FaultNetworkEntry>{};
}

const KVS::Array<KVG::FaultNetworkEntry>& NetworkSource::Networks(const KVG::TsroGridMetricHolder& metric)
{
    // The entry count is the index of the next item to build. If a build throws, the finished ones
    // stay and the next call resumes there.
    while (entries_.count < static_cast<int32_t>(items_.size()))
        AppendEntry(metric, items_[size_t(entries_.count)]);
    return entries_;
}

} // namespace FaultScenes
