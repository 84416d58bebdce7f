/*
 * Fills arrays of point records with random positions and values. Each Fill passes FillArray a
 * lambda that builds one record from its id; FillArray sizes the array, runs the lambda for ids 1
 * to n and empties the array on failure. The lambdas take each random field from Uniform, which
 * uses one draw of the C runtime's generator. That generator is the shared state, so the number
 * and order of draws decide which points a given seed produces.
 */
#include "workspaces/core/RandomPoints.h"

#include "base/Owned.h"
#include "platform/win/Crt.h"

namespace RandomPoints {

namespace {

// Resets the array to n and writes the points in place: the buffer has room
// for all of them, so nothing grows on the way.
template <class P, class Make>
void FillArray(KVS::DynArray<P>& points, int32_t n, Make make)
{
    // Armed before the reset, so the ERange for a negative n also leaves the array empty. It only
    // zeroes the count and frees nothing, so records that own lists must have released them before
    // this call.
    KVS::ScopeGuard emptyOnFailure([&] { points.count = 0; });
    PointArrays::ResetTo(points, n);
    for (int32_t i = 0; i < n; ++i) {
        points.items[i] = make(i + 1);
        // The count grows with the writes, so it covers only finished records.
        points.count = i + 1;
    }
    emptyOnFailure.Dismiss();
}

} // namespace

// A draw of 0 gives lo and 32767 gives hi up to rounding: for lo 10 and hi 20, that is 10 and 20.
// Equal bounds still consume a draw, so a constant range doesn't shift the fields drawn after it.
// Every step has its own float variable; regrouping the arithmetic could change the last bits of
// the results.
float Uniform(float lo, float hi) noexcept
{
    const float r = static_cast<float>(Win::CrtRand());
    const float scaled = r * kDrawScale;
    const float span = hi - lo;
    const float product = span * scaled;
    return product + lo;
}

void Fill(ValuesLayer& layer, int32_t n, const Box& box, Range values)
{
    FillArray(layer.points, n, [&](int32_t id) {
        // The draws are separate statements to fix their order. Written inside the braces they
        // would run left to right, x first, and the same seed would give other points.
        const float value = Uniform(values.from, values.to);
        const float y = Uniform(box.minY, box.maxY);
        const float x = Uniform(box.minX, box.maxX);
        return ValuePoint{id, x, y, NotComputed(), value};
    });
}

void Fill(KVS::DynArray<TableValuePoint>& points, int32_t n, const Box& box, Range values)
{
    FillArray(points, n, [&](int32_t id) {
        const float value = Uniform(values.from, values.to);
        const float y = Uniform(box.minY, box.maxY);
        const float x = Uniform(box.minX, box.maxX);
        return TableValuePoint{id, x, y, value, NotComputed()};
    });
}

void Fill(VariationValuesLayer& layer, int32_t n, const Box& box, Range values)
{
    // The lists go first; the array is then reset as every other one.
    VariationPoints::ResetTo(layer.points, n < 0 ? 0 : n);
    // The array now has capacity n, so the reset inside only zeroes the count. For a negative n
    // the lists are already freed and the ERange comes from here.
    FillArray(layer.points, n, [&](int32_t id) {
        const float value = Uniform(values.from, values.to);
        const float y = Uniform(box.minY, box.maxY);
        const float x = Uniform(box.minX, box.maxX);
        return VariationPoint{id, x, y, KVS::Array<float>{}, value};
    });
}

void Fill(IntervalsLayer& layer, int32_t n, const Box& box, Range lower, Range upper)
{
    Fill(layer.points, n, box, lower, upper);
}

void Fill(KVS::DynArray<IntervalPoint>& points, int32_t n, const Box& box, Range lower, Range upper)
{
    FillArray(points, n, [&](int32_t id) {
        // The bounds are independent draws and are not swapped afterwards, so the two ranges alone
        // decide whether lower stays below upper.
        const float hi = Uniform(upper.from, upper.to);
        const float lo = Uniform(lower.from, lower.to);
        const float y = Uniform(box.minY, box.maxY);
        const float x = Uniform(box.minX, box.maxX);
        return IntervalPoint{id, x, y, lo, hi};
    });
}

void Fill(NormalsLayer& layer, int32_t n, const Box& box, const float (&low)[4], const float (&high)[4])
{
    FillArray(layer.points, n, [&](int32_t id) {
        // Six draws per point; index 3 of low and high is the value, 0 to 2 are the normal's
        // components.
        const float value = Uniform(low[3], high[3]);
        const float nz = Uniform(low[2], high[2]);
        const float ny = Uniform(low[1], high[1]);
        const float nx = Uniform(low[0], high[0]);
        const float y = Uniform(box.minY, box.maxY);
        const float x = Uniform(box.minX, box.maxX);
        return NormalPoint{id, x, y, 0.0f, 0.0f, 0.0f, NotComputed(), nx, ny, nz, value};
    });
}

void Fill(KVS::DynArray<TableVariationPoint>& points, int32_t n, const Box& box, Range values)
{
    // The lists go first; the array is then reset as every other one.
    TablePoints::ResetVariations(points, n < 0 ? 0 : n);
    FillArray(points, n, [&](int32_t id) {
        const float value = Uniform(values.from, values.to);
        const float y = Uniform(box.minY, box.maxY);
        const float x = Uniform(box.minX, box.maxX);
        return TableVariationPoint{id, x, y, value, KVS::Array<float>{}};
    });
}

void Fill(KVS::DynArray<TableNormalPoint>& points, int32_t n, const Box& box, const float (&low)[4],
          const float (&high)[4])
{
    FillArray(points, n, [&](int32_t id) {
        const float value = Uniform(low[3], high[3]);
        const float nz = Uniform(low[2], high[2]);
        const float ny = Uniform(low[1], high[1]);
        const float nx = Uniform(low[0], high[0]);
        const float y = Uniform(box.minY, box.maxY);
        const float x = Uniform(box.minX, box.maxX);
        // Data fields come before fitted ones here, unlike in NormalPoint. The initialiser is
        // positional and these are all floats, so the compiler wouldn't notice a swap.
        return TableNormalPoint{id, x, y, nx, ny, nz, value, 0.0f, 0.0f, 0.0f, NotComputed()};
    });
}

void Fill(KVS::DynArray<ValuePoint3D>& points, int32_t n, const Box3& box, Range values)
{
    FillArray(points, n, [&](int32_t id) {
        const float value = Uniform(values.from, values.to);
        const float z = Uniform(box.minZ, box.maxZ);
        const float y = Uniform(box.minY, box.maxY);
        const float x = Uniform(box.minX, box.maxX);
        return ValuePoint3D{id, x, y, z, value, NotComputed()};
    });
}

} // namespace RandomPoints
