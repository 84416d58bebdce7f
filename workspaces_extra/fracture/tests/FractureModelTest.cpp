/*
 * Checks how a cube and its inclined faults become a FractureJobInput, what that input refuses,
 * and what a full calculation returns. The first two tests stop at the input record and the
 * settings view laid over it, while the last one carries a small box through RunFracture and
 * measures the grids and traces. Expected numbers are chosen so that swapped axes or corners show
 * up.
 */
#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <limits>
#include <string>

#include "base/Exceptions.h"
#include "platform/ui/CommCtrl.h"
#include "engine/spline/EngineExceptions.h"
#include "workspaces_extra/fracture/FractureModel.h"

namespace {

using namespace Fracture;

// A calculation's input refuses what the box refused, read back from the
// input's own record: axes of distinct ranges, each made flat in turn.
TEST(CubeCounts, AJobInputRefusesWhatItsBoxRefuses)
{
    // The fields run columns, rows, x0, y0, x1, y1, z0, z1, so this is x 0 to 10, y 20 to 30 and z
    // 40 to 50.
    const CubeDomain ok{7, 3, 0, 20, 10, 30, 40, 50};
    EXPECT_EQ(BuildJobInput(ok, {}).Check(), u"");
    CubeDomain cells = ok;
    cells.columns = 0;
    EXPECT_EQ(BuildJobInput(cells, {}).Check(), BoxProblem(cells));
    for (int axis = 0; axis < 3; ++axis) {
        CubeDomain flat = ok;
        // The pointers aim into this pass's copy, so flattening one axis never carries over into
        // the next pass.
        float* ends[3][2] = {{&flat.x0, &flat.x1}, {&flat.y0, &flat.y1}, {&flat.z0, &flat.z1}};
        *ends[axis][1] = *ends[axis][0];
        EXPECT_EQ(BuildJobInput(flat, {}).Check(), u"Начало каждой области куба должно быть меньше ее конца.") << axis;
    }
}

TEST(JobInput, TheBoxUnitWeightsAndACopyOfEveryFaultsPanelsInListOrder)
{
    CubeDomain d{8, 6, 1, 2, 9, 8, -3, 4};
    std::vector<InclinedFault> faults;
    EXPECT_TRUE(BuildJobInput(d, faults).faults.empty());
    faults.push_back(MakeFault(u"a", {FaultQuad{{1, 1}, {2, 2}, {3, 3}, {4, 4}}}, true));
    faults.push_back(MakeFault(u"b", {}, false));
    faults.push_back(MakeFault(u"c", {FaultQuad{{5, 5}, {6, 6}, {7, 7}, {8, 8}}, FaultQuad{}}, true));
    const FractureJobInput in = BuildJobInput(d, faults);
    EXPECT_EQ(in.rows, 6);
    EXPECT_EQ(in.columns, 8);
    const float box[6] = {1, 2, -3, 9, 8, 4};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(in.box[i], box[i]) << i;
    for (float w : in.weights)
        EXPECT_EQ(w, 1.0f);
    // Fault "b" has no panels but keeps its empty slot, so a fault's index in the input equals its
    // index in the list.
    ASSERT_EQ(in.faults.size(), 3u);
    EXPECT_EQ(in.faults[0].size(), 1u);
    EXPECT_EQ(in.faults[1].size(), 0u);
    EXPECT_EQ(in.faults[2].size(), 2u);
    EXPECT_EQ(in.faults[2][0].b0.x, 6);
    // Different addresses prove the panels were copied, so later edits to the fault list cannot
    // reach the job.
    EXPECT_NE(in.faults[0].data(), faults[0].panels.data());

    FitSettingsView view;
    MakeFitSettings(in, view);
    EXPECT_EQ(view.settings.rows, 6);
    EXPECT_EQ(view.settings.cols, 8);
    EXPECT_EQ(view.settings.box[2], -3);
    EXPECT_EQ(view.settings.dataWeight, 1.0f);
    ASSERT_EQ(view.settings.faultLines.count, 3);
    // The view, by contrast, only points at the input's panels, so the input has to outlive it.
    EXPECT_EQ(view.settings.faultLines.items[2].quads, in.faults[2].data());
    EXPECT_EQ(view.settings.faultLines.items[2].count, 2);
}

TEST(Calculation, AnInclinedFaultGivesBothGridsAndItsTracesAndABadBoxThrowsTheMetricFailure)
{
    CubeDomain d{10, 10, 0, 0, 100, 100, 0, 100};
    // A fault across the box, leaning by 10 in x from bottom to top.
    const std::vector<PickPolyline> picked = {{{30, 10, 40, 10}, {30, 50, 40, 50}, {30, 90, 40, 90}}};
    std::vector<InclinedFault> faults = {MakeFault(kPickedFaultName, PanelsOf(picked), true)};
    SilentStageProgress silent;
    FractureResults r;
    RunFracture(BuildJobInput(d, faults), silent, r);
    // Ten cells, each split kGridRefinement times, need one more node than cells along each side.
    EXPECT_EQ(r.bottom.rows, 10 * kGridRefinement + 1);
    EXPECT_EQ(r.bottom.columns, 10 * kGridRefinement + 1);
    EXPECT_EQ(r.top.rows, r.bottom.rows);
    EXPECT_FLOAT_EQ(r.bottom.At(0, 0).z, 0.0f);
    EXPECT_FLOAT_EQ(r.top.At(0, 0).z, 100.0f);
    ASSERT_EQ(r.traces.size(), 1u);
    ASSERT_FALSE(r.traces[0].empty());
    for (const InProcess::FaultStick& s : r.traces[0]) {
        EXPECT_EQ(s.z0, 0.0f);
        EXPECT_EQ(s.z1, 100.0f);
        // The trace runs from the fault's line at the bottom to that at the top.
        EXPECT_NEAR(s.x0, 30.0f, 1.0f);
        EXPECT_NEAR(s.x1, 40.0f, 1.0f);
    }
    // The bottom grid is moved towards the fault's bottom line, the top one
    // towards its top line: they differ.
    bool differ = false;
    for (size_t i = 0; i < r.bottom.points.size(); ++i)
        differ |= std::fabs(r.bottom.points[i].x - r.top.points[i].x) > 0.1f;
    EXPECT_TRUE(differ);

    // This copy gives the sizes to compare with after the failing run, which must leave the
    // earlier results in place.
    FractureResults kept = r;
    CubeDomain bad = d;
    // Zero height makes the box degenerate while rows, columns and faults stay valid, so the
    // exception can only come from the box.
    bad.z1 = bad.z0;
    EXPECT_THROW(RunFracture(BuildJobInput(bad, faults), silent, r), GTSR::GRID::EInvalidMetric);
    EXPECT_EQ(r.bottom.points.size(), kept.bottom.points.size());
    EXPECT_EQ(r.traces.size(), 1u);
}

} // namespace
