/*
 * Turns the workspace's box and faults into a self-contained job input, and runs the fit on it.
 * BuildJobInput copies the values, Check tests the box alone, and RunFracture lays a settings view
 * over the input, fits the surface and converts the fit to the fault space. The view borrows the
 * input's fault panels, so the input must stay alive and unchanged while the fit runs.
 */
#include "workspaces_extra/fracture/FractureModel.h"
#include "jobs/InProcessJobDialog.h"

namespace Fracture {

FractureJobInput BuildJobInput(const CubeDomain& d, const std::vector<InclinedFault>& faults)
{
    FractureJobInput in;
    in.rows = d.rows;
    in.columns = d.columns;
    const float box[6] = {d.x0, d.y0, d.z0, d.x1, d.y1, d.z1};
    for (int i = 0; i < 6; ++i)
        in.box[i] = box[i];
    for (float& w : in.weights)
        w = 1.0f;
    in.faults.reserve(faults.size());
    for (const InclinedFault& f : faults)
        in.faults.push_back(f.panels);
    return in;
}

std::u16string FractureJobInput::Check() const
{
    // The stored order x0, y0, z0, x1, y1, z1 is regrouped here: both x, y corners come first,
    // then the two heights, and columns go before rows.
    const CubeDomain d{columns, rows, box[0], box[1], box[3], box[4], box[2], box[5]};
    const char16_t* problem = BoxProblem(d);
    return problem ? problem : u"";
}

void MakeFitSettings(const FractureJobInput& input, FitSettingsView& out)
{
    out.settings = InProcess::FitSettings3{};
    out.settings.rows = input.rows;
    out.settings.cols = input.columns;
    for (int i = 0; i < 6; ++i)
        out.settings.box[i] = input.box[i];
    for (int i = 0; i < 4; ++i)
        out.settings.fitWeights[i] = input.weights[i];
    out.settings.dataWeight = input.weights[4];
    out.lines.clear();
    for (const std::vector<FaultQuad>& f : input.faults)
        out.lines.push_back(InProcess::FaultLine{const_cast<FaultQuad*>(f.data()), static_cast<int32_t>(f.size())});
    const int32_t n = static_cast<int32_t>(out.lines.size());
    // The array pointer is taken only after the last push_back, since growing lines could move its
    // storage.
    out.settings.faultLines = KVS::DynArray<InProcess::FaultLine>{out.lines.data(), n, n};
}

void RunFracture(const FractureJobInput& input, StageProgress& progress, FractureResults& out)
{
    FitSettingsView view;
    MakeFitSettings(input, view);
    ShareStageProgress bar(progress, 0.0, kCalcBarRange);
    InProcess::FitResultRef fit(InProcess::FitSurface3(view.settings, bar));
    out = FaultSpaceOf(*fit, false);
}

} // namespace Fracture
