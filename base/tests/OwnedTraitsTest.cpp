// What the owners refuse, checked by the compiler: a change that lets an owner
// be copied, or its plain record be copied out of it (the slicing copy that
// leaves a second holder of the block), stops this file from building.
#include <atomic>
#include <type_traits>

#include "base/Owned.h"

namespace KVS {
namespace {

struct Plain {
    int32_t value;
};

struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {};

using List = GroupedList<int32_t>;

// Every owner moves and never copies.
template <class O>
constexpr bool kMoveOnly = !std::is_copy_constructible_v<O> && !std::is_copy_assignable_v<O> &&
                           std::is_nothrow_move_constructible_v<O>;

static_assert(kMoveOnly<Owned<Plain>>);
static_assert(kMoveOnly<OwnedItems<Plain>>);
// Items aligned past the heap's own, lock words and all, are held too.
struct alignas(64) Locked {
    std::atomic<int32_t> lock{0};
};
static_assert(kMoveOnly<OwnedItems<Locked>>);
static_assert(kMoveOnly<OwnedBlock<double>>);
static_assert(kMoveOnly<OwnedAlignedBlock<double>>);
static_assert(kMoveOnly<OwnedArray<double>>);
static_assert(kMoveOnly<OwnedExactArray<double>>);
static_assert(kMoveOnly<OwnedRecordArray<Plain>>);
static_assert(kMoveOnly<OwnedPointerArray<Plain>>);
static_assert(kMoveOnly<OwnedListArrayOf<DynArray<List>>>);
static_assert(!std::is_copy_constructible_v<OwnedRecord<Plain>>);
static_assert(!std::is_copy_constructible_v<OwnedGroupedList<List>>);

// The slicing copy: the plain record is neither built nor assigned from an
// owner, by copy or by move, explicitly or implicitly (a by-value argument).
template <class Record, class O>
constexpr bool kNoSlicing =
    !std::is_constructible_v<Record, const O&> && !std::is_constructible_v<Record, O&> &&
    !std::is_constructible_v<Record, O&&> && !std::is_convertible_v<O&, Record> &&
    !std::is_convertible_v<O&&, Record> && !std::is_assignable_v<Record&, const O&> &&
    !std::is_assignable_v<Record&, O&&>;

static_assert(kNoSlicing<DynArray<double>, OwnedArray<double>>);
static_assert(kNoSlicing<Array<double>, OwnedExactArray<double>>);
static_assert(kNoSlicing<DynArray<Plain>, OwnedRecordArray<Plain>>);
static_assert(kNoSlicing<DynArray<Plain*>, OwnedPointerArray<Plain>>);
static_assert(kNoSlicing<DynArray<List>, OwnedListArrayOf<DynArray<List>>>);
static_assert(kNoSlicing<List, OwnedGroupedList<List>>);

// ... while the owner is still read and filled as the record (a reference),
// and the record is still copied from a plain record and from its view.
static_assert(std::is_convertible_v<OwnedArray<double>&, DynArray<double>&>);
static_assert(std::is_convertible_v<const OwnedExactArray<double>&, const Array<double>&>);
static_assert(std::is_copy_constructible_v<DynArray<double>> && std::is_trivially_copyable_v<DynArray<double>>);
static_assert(std::is_trivially_copyable_v<Array<double>> && std::is_trivially_copyable_v<List>);
static_assert(std::is_constructible_v<DynArray<double>, DynArray<double>&>);

// A record that derives from an array without owning it (a plain record with
// functions of its own) still copies into the array.
struct Segments : DynArray<double> {};
static_assert(std::is_constructible_v<DynArray<double>, const Segments&>);

// An object moves into an owner of its base, never the other way round.
static_assert(std::is_constructible_v<Owned<Base>, Owned<Derived>&&>);
static_assert(!std::is_constructible_v<Owned<Derived>, Owned<Base>&&>);

} // namespace
} // namespace KVS
