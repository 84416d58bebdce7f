/*
 * Checks the sample grid and hands TraceLevelLines a function that turns a grid index into a world
 * point with its value.
 */
#include "engine_gen1/meshes/SubFieldLevelLines.h"

#include "base/Exceptions.h"
#include "engine_gen1/contours/LevelLineWalk.h"

namespace KVG {

KVS::DynArray<Polyline> TraceSubFieldLevelLines(const TSRO::SubFieldSamples& samples, float level)
{
    const RowTable<float>& t = samples.values;
    // A zero count returns before the checks below, so an empty grid needs no row table.
    if (t.rowCount == 0 || t.colCount == 0)
        return KVS::DynArray<Polyline>{};
    if (t.rowCount < 0 || t.colCount < 0 || !t.rows)
        throw KVS::ERange();
    for (int32_t i = 0; i < t.rowCount; ++i)
        if (!t.rows[i])
            throw KVS::ERange();
    const auto corners = [&samples](int32_t i, int32_t j) {
        const float fi = float(i), fj = float(j);
        // With a = 0, b = 1, h = 10 and x0 = y0 = 100, sample (2, 3) lands at (120, 70).
        return CornerSample{samples.a * (fj * samples.h) + samples.b * (fi * samples.h) + samples.x0,
                            samples.a * (fi * samples.h) - samples.b * (fj * samples.h) + samples.y0,
                            samples.values.rows[i][j]};
    };
    return TraceLevelLines(corners, t.rowCount, t.colCount, level);
}

} // namespace KVG
