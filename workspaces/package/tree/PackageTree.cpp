/*
 * Edits and queries an ordered tree of packages in which links name surfaces by position, not by
 * pointer. A lookup by handle yields a path, innermost package first, and the neighbour searches,
 * candidate lists and edits start from such a path. Because links are positions, a change to a
 * member list must be followed by renumbering: InsertItem and DeleteItem do both in order, while
 * InsertMember and RemoveMember leave it to the caller. A selection becomes an insertion path
 * through FindPlacement, with ChoosePlacement applying the command. Members and handles are
 * parallel lists, but the handle list may be the shorter.
 */
#include "workspaces/package/tree/PackageTree.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "platform/win/Crt.h"

namespace PackageModel {

std::u16string CheckedName(std::u16string_view text)
{
    // The limit itself is refused: 127 characters pass, 128 throw.
    if (text.size() >= static_cast<size_t>(kNameLimit))
        throw KVS::EOverflow();
    return std::u16string(text);
}

namespace {

std::u16string Ascii(const char* text)
{
    std::u16string out;
    // Going through unsigned char keeps a byte above 127 from being sign-extended into a char16_t
    // such as 0xFFxx.
    for (; *text; ++text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return out;
}


// Applies `step` to every similarity layer of the surfaces of `package` whose
// level is `depth`, then to the nested packages with depth + 1.
template <class Step>
void VisitSimilarities(NestedPackage& package, int32_t depth, const Step& step)
{
    // A link's level counts packages outward from its holder, so at nesting depth d only a link
    // with level d points into the starting package. The callers compare the two for that reason.
    for (PackageItem& item : package.members) {
        if (PackageSurface* s = item.Surface())
            step(*s, depth);
        else if (NestedPackage* n = item.Nested())
            VisitSimilarities(*n, depth + 1, step);
    }
}

// Guards the edits against an empty path or a null package. The index is not checked here, since
// its valid range differs between inserting and removing.
NestedPackage& Own(const PackagePath& path)
{
    if (path.empty() || !path[0].package)
        throw KVS::EInternal();
    return *path[0].package;
}

} // namespace

std::u16string LimitedSimilarityCaption(std::u16string_view name, float weight)
{
    // The largest float has 39 digits before the point; with sign, point, four decimals and
    // terminator that is 46 characters, so 64 suffice.
    char number[64];
    Win::CFormat(number, sizeof number, "%.4f", static_cast<double>(weight));
    std::u16string caption = u"подобие на '";
    caption.append(name);
    caption += u"' с весом ";
    caption += Ascii(number);
    // The fixed text takes 22 characters and a weight such as 0.2500 takes 6, so a name of up to
    // 99 characters fits with that weight and one of 100 throws.
    return CheckedName(caption);
}

SimilarityLink::SimilarityLink(std::u16string_view targetName, int32_t lvl, int32_t tgt, float w,
                               SimilarityCaptionRule rule)
    : caption(rule(targetName, w)), level(lvl), target(tgt), weight(w)
{
}

void SimilarityLink::RefreshCaption(const PackagePath& path, SimilarityCaptionRule rule)
{
    const PackageItem* item = path.MemberAt(level, target);
    const PackageSurface* s = item ? item->Surface() : nullptr;
    // The rule runs before the assignment, so if it throws the old caption stays.
    caption = s ? rule(s->name, weight) : std::u16string();
}

PinchOutLink::PinchOutLink(const PackagePath& path, int32_t t, std::vector<Ring>& list) : target(t)
{
    // Done first because it can throw: at this point the caller's rings are still untouched. The
    // reserve below likewise allocates before the first ring is moved.
    RefreshCaption(path);
    rings.reserve(list.size());
    for (Ring& r : list)
        rings.push_back(std::move(r));
    // A moved-from vector is only guaranteed to be valid, not empty, so the entries are cleared
    // explicitly. The list keeps its length.
    for (Ring& r : list)
        r.clear();
}

void PinchOutLink::RefreshCaption(const PackagePath& path)
{
    std::u16string text;
    const NestedPackage& own = Own(path);
    const int32_t count = static_cast<int32_t>(own.members.size());
    // The upper marker is INT_MIN, so it must be tested before the check for negative targets,
    // which would reject it.
    if (target == kExternalUpper) {
        text = u"выклинивание до внешней вышестоящей";
        if (const PackageSurface* s = path.ExternalUpperSurface())
            text += u" '" + s->name + u"'";
    } else if (target < 0) {
        throw KVS::EInternal();
    } else if (target < count) {
        // A target that is a stratum or nested package is accepted and gives a caption with an
        // empty name between the quotes.
        const PackageSurface* s = own.members[target].Surface();
        text = u"выклинивание до '" + (s ? s->name : std::u16string()) + u"'";
    } else if (target == kExternalLower) {
        text = u"выклинивание до внешней нижестоящей";
        if (const PackageSurface* s = path.ExternalLowerSurface())
            text += u" '" + s->name + u"'";
    } else {
        throw KVS::EInternal();
    }
    // The text is built apart and checked before it is stored, so a throw on any branch leaves the
    // caption as it was.
    caption = CheckedName(text);
}

SurfaceLayer::SurfaceLayer(const SurfaceLayer& other)
    : kind(other.kind), record(other.record ? other.record->Clone() : nullptr)
{
}

SurfaceLayer& SurfaceLayer::operator=(const SurfaceLayer& other)
{
    if (this != &other) {
        // Cloning comes before any member changes, so a throwing Clone leaves this layer intact.
        std::unique_ptr<LayerRecord> copy = other.record ? other.record->Clone() : nullptr;
        kind = other.kind;
        record = std::move(copy);
    }
    return *this;
}

SimilarityLink* SurfaceLayer::Similarity() const noexcept
{
    // Both the kind and the record's real type must match. A null record also gives null, as
    // dynamic_cast passes null through.
    return kind == kSimilarityLayer ? dynamic_cast<SimilarityLink*>(record.get()) : nullptr;
}

PinchOutLink* SurfaceLayer::PinchOut() const noexcept
{
    return kind == kPinchOutLayer ? dynamic_cast<PinchOutLink*>(record.get()) : nullptr;
}

ValueLayerData* SurfaceLayer::Values() const noexcept
{
    return kind == kValueLayer ? dynamic_cast<ValueLayerData*>(record.get()) : nullptr;
}

std::u16string SurfaceLayer::Caption() const
{
    if (const SimilarityLink* s = Similarity())
        return s->caption;
    if (const PinchOutLink* p = PinchOut())
        return p->caption;
    if (const ValueLayerData* v = Values())
        return v->name;
    // Reached for a null record, for an unknown kind, and for a value layer whose record is
    // another LayerRecord type.
    return {};
}

void SurfaceLayerArray::RemoveAt(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(size()))
        throw KVS::ERange();
    erase(begin() + index);
}

// ---------------------------------------------------------------------------
// Items

PackageItem::PackageItem(const PackageItem& other) : kind(other.kind)
{
    if (other.surface)
        surface = std::make_unique<PackageSurface>(*other.surface);
    if (other.stratum)
        stratum = other.stratum->Clone();
    // Copies the whole subtree, since copying the nested package copies its members through this
    // same constructor.
    if (other.nested)
        nested = std::make_unique<NestedPackage>(*other.nested);
}

PackageItem& PackageItem::operator=(const PackageItem& other)
{
    if (this != &other) {
        // The full copy is made before the old content is released. This matters when the source
        // lives inside this item's own subtree, which the move then destroys.
        PackageItem copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Defined here because unique_ptr needs the complete NestedPackage to delete it, and the header
// only declares that type before PackageItem.
PackageItem::~PackageItem() = default;

PackageItem PackageItem::Of(PackageSurface s)
{
    PackageItem item;
    item.kind = kSurfaceMember;
    item.surface = std::make_unique<PackageSurface>(std::move(s));
    return item;
}

PackageItem PackageItem::Of(std::unique_ptr<StratumRecord> s)
{
    PackageItem item;
    item.kind = kStratumMember;
    item.stratum = std::move(s);
    return item;
}

PackageItem PackageItem::Of(NestedPackage p)
{
    PackageItem item;
    item.kind = kNestedMember;
    item.nested = std::make_unique<NestedPackage>(std::move(p));
    return item;
}

const std::u16string& PackageItem::Name() const noexcept
{
    // The result is a reference, so the fallback has to outlive the call. References to real names
    // last only as long as the record.
    static const std::u16string empty;
    if (kind == kSurfaceMember && surface)
        return surface->name;
    if (kind == kStratumMember && stratum)
        return stratum->name;
    if (kind == kNestedMember && nested)
        return nested->name;
    return empty;
}

// Memberwise, so the handles are copied too: FindPath finds a member of the copy by the same
// handle as in the source.
NestedPackage::NestedPackage(const NestedPackage& other) = default;

NestedPackage& NestedPackage::operator=(const NestedPackage& other)
{
    if (this != &other) {
        NestedPackage copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// ---------------------------------------------------------------------------
// Paths

PackageItem* PackagePath::MemberAt(int32_t level, int32_t index) const noexcept
{
    // Level 0 is the innermost package. Out-of-range levels and null packages are tolerated here,
    // whereas the surface searches below need every step's package to be set.
    if (level < 0 || level >= static_cast<int32_t>(size()) || !(*this)[level].package)
        return nullptr;
    std::vector<PackageItem>& members = (*this)[level].package->members;
    if (index < 0 || index >= static_cast<int32_t>(members.size()))
        return nullptr;
    return &members[index];
}

PackageItem* PackagePath::Member() const noexcept { return empty() ? nullptr : MemberAt(0, front().index); }

PackageSurface* PackagePath::SurfaceAbove() const
{
    // Walks each package upward from just before the step's index. With surface, stratum, surface
    // and index 2, it skips the stratum and returns member 0. The size test allows for an index
    // beyond the end.
    for (const PathStep& step : *this)
        for (int32_t j = step.index - 1; j >= 0; --j)
            if (j < static_cast<int32_t>(step.package->members.size()))
                if (PackageSurface* s = step.package->members[j].Surface())
                    return s;
    return nullptr;
}

namespace {

PackageSurface* BelowFrom(const PackagePath& path, bool forNew)
{
    for (size_t k = 0; k < path.size(); ++k) {
        const std::vector<PackageItem>& members = path[k].package->members;
        // For a new member the one now at the index will follow it, so the search starts there:
        // index 1 starts at 1, but for an existing member at 2. Outer steps name the enclosing
        // nested package itself and therefore start one further on.
        const int32_t start = (forNew && k == 0) ? path[k].index : path[k].index + 1;
        for (int32_t j = start < 0 ? 0 : start; j < static_cast<int32_t>(members.size()); ++j)
            if (PackageSurface* s = members[j].Surface())
                return s;
    }
    return nullptr;
}

} // namespace

PackageSurface* PackagePath::SurfaceBelow() const { return BelowFrom(*this, false); }
PackageSurface* PackagePath::SurfaceBelowInsertion() const { return BelowFrom(*this, true); }

PackageSurface* PackagePath::ExternalUpperSurface() const
{
    PackageSurface* found = nullptr;
    // The test reads k before the decrement, so three steps give k = 2, then 1, and step 0 is left
    // out. Going from the root inward and overwriting the hit lets the innermost package, and in
    // it the last surface before the index, win.
    for (size_t k = size(); k-- > 1;) {
        const std::vector<PackageItem>& members = (*this)[k].package->members;
        const int32_t end = std::min<int32_t>((*this)[k].index, static_cast<int32_t>(members.size()));
        for (int32_t j = 0; j < end; ++j)
            if (PackageSurface* s = members[j].Surface())
                found = s;
    }
    return found;
}

PackageSurface* PackagePath::ExternalLowerSurface() const
{
    PackageSurface* found = nullptr;
    for (size_t k = size(); k-- > 1;) {
        const std::vector<PackageItem>& members = (*this)[k].package->members;
        // Runs from the end toward the index, so the last overwrite is the surface closest below
        // the own package.
        for (int32_t j = static_cast<int32_t>(members.size()) - 1; j > (*this)[k].index; --j)
            if (PackageSurface* s = members[j].Surface())
                found = s;
    }
    return found;
}

namespace {

bool FindIn(NestedPackage& package, TreeHandle handle, PackagePath& path)
{
    // Stops at the shorter list, so a member without a handle entry is neither matched nor
    // descended into.
    for (size_t i = 0; i < package.handles.size() && i < package.members.size(); ++i) {
        if (package.handles[i] == handle) {
            path.push_back({&package, static_cast<int32_t>(i)});
            return true;
        }
        if (NestedPackage* n = package.members[i].Nested()) {
            if (FindIn(*n, handle, path)) {
                // Steps are added while the recursion returns, which puts the holding package
                // first and the root last.
                path.push_back({&package, static_cast<int32_t>(i)});
                return true;
            }
        }
    }
    return false;
}

} // namespace

PackagePath FindPath(NestedPackage& root, TreeHandle handle)
{
    PackagePath path;
    // A null handle must not be searched for: InsertMember pads with null, and such an entry would
    // match.
    if (handle && !FindIn(root, handle, path))
        path.clear();
    return path;
}

void InsertMember(const PackagePath& path, PackageItem item, TreeHandle handle)
{
    NestedPackage& p = Own(path);
    const int32_t k = path[0].index;
    // An index equal to the count is allowed and appends.
    if (k < 0 || k > static_cast<int32_t>(p.members.size()))
        throw KVS::ERange();
    // Brings the handles to the members' length first, so that position k exists in both lists and
    // they stay aligned after the two inserts.
    p.handles.resize(p.members.size(), nullptr);
    p.members.insert(p.members.begin() + k, std::move(item));
    p.handles.insert(p.handles.begin() + k, handle);
}

PackageItem RemoveMember(const PackagePath& path)
{
    NestedPackage& p = Own(path);
    const int32_t k = path[0].index;
    if (k < 0 || k >= static_cast<int32_t>(p.members.size()))
        throw KVS::ERange();
    PackageItem item = std::move(p.members[k]);
    p.members.erase(p.members.begin() + k);
    // The handle list may be shorter than the members, in which case there is nothing to drop.
    if (k < static_cast<int32_t>(p.handles.size()))
        p.handles.erase(p.handles.begin() + k);
    return item;
}

// ---------------------------------------------------------------------------
// Renumbering

void ShiftSimilarityTargets(const PackagePath& path)
{
    // Own throws for an empty path, but the index is read before that call, hence the guard.
    const int32_t k = path.empty() ? 0 : path[0].index;
    VisitSimilarities(Own(path), 0, [k](PackageSurface& s, int32_t depth) {
        // With k = 2, a link to member 2 becomes 3 and a link to member 1 stays. Links of other
        // levels point into other packages and keep their numbers.
        for (SurfaceLayer& layer : s.layers)
            if (SimilarityLink* link = layer.Similarity())
                if (link->level == depth && link->target >= k)
                    ++link->target;
    });
}

void UnshiftSimilarityTargets(const PackagePath& path)
{
    const int32_t k = path.empty() ? 0 : path[0].index;
    VisitSimilarities(Own(path), 0, [k](PackageSurface& s, int32_t depth) {
        // Runs backwards because RemoveAt closes the gap; the layers still to be visited keep
        // their indexes.
        for (int32_t i = static_cast<int32_t>(s.layers.size()) - 1; i >= 0; --i) {
            SimilarityLink* link = s.layers[i].Similarity();
            if (!link || link->level != depth)
                continue;
            if (link->target == k)
                s.layers.RemoveAt(i);
            else if (link->target > k)
                --link->target;
        }
    });
}

void ShiftPinchOutTargets(const PackagePath& path)
{
    NestedPackage& p = Own(path);
    const int32_t k = path[0].index;
    // Nested packages are not entered, because a pinch-out index refers to the holder's own
    // package only. The external markers are skipped: incrementing INT_MAX would overflow.
    for (PackageItem& item : p.members)
        if (PackageSurface* s = item.Surface())
            for (SurfaceLayer& layer : s->layers)
                if (PinchOutLink* link = layer.PinchOut())
                    if (link->target != kExternalLower && link->target != kExternalUpper && link->target >= k)
                        ++link->target;
}

void UnshiftPinchOutTargets(const PackagePath& path)
{
    NestedPackage& p = Own(path);
    const int32_t k = path[0].index;
    for (PackageItem& item : p.members) {
        PackageSurface* s = item.Surface();
        if (!s)
            continue;
        for (int32_t i = static_cast<int32_t>(s->layers.size()) - 1; i >= 0; --i) {
            PinchOutLink* link = s->layers[i].PinchOut();
            // Without this test the lower marker, being greater than k, would be decremented and
            // lose its meaning.
            if (!link || link->target == kExternalLower || link->target == kExternalUpper)
                continue;
            // With k = 2, a link to 2 is removed, a link to 3 becomes 2 and a link to 1 stays.
            if (link->target == k)
                s->layers.RemoveAt(i);
            else if (link->target > k)
                --link->target;
        }
    }
}

void InsertItem(const PackagePath& path, PackageItem item, TreeHandle handle)
{
    // The member goes in before the shifts so that its own links are visited too.
    InsertMember(path, std::move(item), handle);
    ShiftSimilarityTargets(path);
    ShiftPinchOutTargets(path);
}

void DeleteItem(const PackagePath& path)
{
    // The removed item is destroyed here together with its own links. The path stays usable, as
    // step 0 still points to the same package and k is the old position.
    RemoveMember(path);
    UnshiftSimilarityTargets(path);
    UnshiftPinchOutTargets(path);
}

void RenameSimilarityTargets(const PackagePath& path, SimilarityCaptionRule rule)
{
    const PackageItem* renamed = path.Member();
    if (!renamed)
        throw KVS::ERange();
    // Strata and nested packages have no name that a similarity caption shows, so renaming them
    // changes nothing here.
    const PackageSurface* target = renamed->Surface();
    if (!target)
        return;
    const int32_t k = path[0].index;
    VisitSimilarities(Own(path), 0, [&](PackageSurface& s, int32_t depth) {
        for (SurfaceLayer& layer : s.layers)
            if (SimilarityLink* link = layer.Similarity())
                if (link->level == depth && link->target == k)
                    link->caption = rule(target->name, link->weight);
    });
}

// ---------------------------------------------------------------------------
// Candidates

std::vector<SimilarityCandidate> SimilarityCandidates(const PackagePath& path, const PackageSurface* self,
                                                      const SurfaceLayerArray& layers)
{
    std::vector<SimilarityCandidate> rows;
    for (size_t k = 0; k < path.size(); ++k) {
        const std::vector<PackageItem>& members = path[k].package->members;
        for (size_t j = 0; j < members.size(); ++j) {
            const PackageSurface* s = members[j].Surface();
            // Self is recognised by address, so another surface of the same name is still offered.
            if (!s || s == self)
                continue;
            bool linked = false;
            // The list passed in decides what counts as linked, not the layers stored in self.
            // Level and index must both match: member 1 at level 0 does not hide member 1 at level
            // 1.
            for (const SurfaceLayer& layer : layers)
                if (const SimilarityLink* link = layer.Similarity())
                    linked = linked || (link->level == static_cast<int32_t>(k) && link->target == static_cast<int32_t>(j));
            if (!linked)
                rows.push_back({static_cast<int32_t>(k), static_cast<int32_t>(j), s->name});
        }
    }
    return rows;
}

std::vector<PinchOutCandidate> PinchOutCandidates(const PackagePath& path, const PackageSurface* self)
{
    std::vector<PinchOutCandidate> rows;
    // A path of one step has no enclosing package and so no external neighbours.
    if (path.size() >= 2) {
        if (const PackageSurface* up = path.ExternalUpperSurface())
            rows.push_back({1, kExternalUpper, up->name});
        if (const PackageSurface* down = path.ExternalLowerSurface())
            rows.push_back({1, kExternalLower, down->name});
    }
    const std::vector<PackageItem>& members = Own(path).members;
    for (size_t j = 0; j < members.size(); ++j)
        if (const PackageSurface* s = members[j].Surface(); s && s != self)
            rows.push_back({0, static_cast<int32_t>(j), s->name});
    return rows;
}

// ---------------------------------------------------------------------------
// Placement

namespace {

// Depth first in list order; on a hit the path is built on the way back,
// innermost first, and the offers and the parent come from the hit.
bool Locate(NestedPackage& package, TreeHandle packageHandle, TreeHandle selected, Placement& out)
{
    for (size_t i = 0; i < package.members.size(); ++i) {
        NestedPackage* nested = package.members[i].Nested();
        // Members without a handle entry count as null and cannot match, since FindPlacement
        // handles a null selection beforehand. Their nested packages are still searched.
        const TreeHandle handle = i < package.handles.size() ? package.handles[i] : nullptr;
        if (handle == selected) {
            out.parent = packageHandle;
            // A nested package in first place gets all three offers, 1024 + 2048 + 4096 = 7168; a
            // surface in third place gets only 1024.
            out.offers = kPlaceAfter | (i == 0 ? kPlaceBefore : 0) | (nested ? kPlaceInside : 0);
        } else if (!nested || !Locate(*nested, handle, selected, out)) {
            continue;
        }
        out.path.push_back({&package, static_cast<int32_t>(i)});
        return true;
    }
    return false;
}

} // namespace

Placement FindPlacement(NestedPackage& root, TreeHandle selected)
{
    Placement p;
    if (!selected) {
        p.path.push_back({&root, static_cast<int32_t>(root.members.size())});
        return p;
    }
    // The null passed as the root's handle becomes the parent when the hit is a direct member of
    // the root.
    if (!Locate(root, nullptr, selected, p))
        throw KVS::EInternal();
    // Must be set before ChoosePlacement, which copies it into after or parent.
    p.selected = selected;
    if (!p.NeedsChoice())
        ChoosePlacement(p, kPlaceAfter);
    return p;
}

void ChoosePlacement(Placement& p, int32_t command)
{
    // The bit test alone would accept a combination such as 3072, so the command must also equal
    // one single value.
    if (p.path.empty() || !(command & p.offers) ||
        (command != kPlaceAfter && command != kPlaceBefore && command != kPlaceInside)) {
        p.path.clear();
        return;
    }
    PathStep& step = p.path.front();
    if (command == kPlaceAfter) {
        p.where = Placement::After::Item;
        p.after = p.selected;
        step.index += 1;
    } else if (command == kPlaceBefore) {
        p.where = Placement::After::First;
        step.index = 0;
    } else {
        NestedPackage* inner = step.package->members[static_cast<size_t>(step.index)].Nested();
        // The nested package becomes step 0 with its count as insertion index, and the old first
        // step keeps that package's own position as step 1. The insert invalidates the reference
        // step, so it must not be used afterwards.
        p.path.insert(p.path.begin(), PathStep{inner, static_cast<int32_t>(inner->members.size())});
        p.parent = p.selected;
        p.where = Placement::After::Last;
    }
    // With no offers left, a second call with any command fails the test above and empties the
    // path.
    p.offers = 0; // chosen once
}

} // namespace PackageModel
