// The task's settings besides the record, apart from the dialog so that
// what only reads the document links without any window code.
#include "workspaces/package/PackageCalc.h"

namespace Package {

CalcRequest MakeCalcRequest(const CellsInfo& cells, const RiftSettings& adoption, int32_t threadLimit)
{
    CalcRequest r;
    r.mode = cells.basePower;
    r.cellRatio = cells.cellsMul;
    r.threadLimit = threadLimit;
    const float block[6] = {adoption.smoothS, 1.0f, 1.0f, 1.0f, adoption.smoothP, adoption.smoothK};
    for (int i = 0; i < 6; ++i)
        r.resampling.item[i] = block[i];
    r.resamplingSwitch = adoption.use ? adoption.calcEps : 0.0f;
    return r;
}

std::vector<Rift> RiftsOf(const RiftList& list)
{
    std::vector<Rift> out;
    out.reserve(size_t(list.Count() > 0 ? list.Count() : 0));
    for (int32_t i = 0; i < list.Count(); ++i) {
        const ::Rift& r = list[i];
        Rift copy;
        copy.coherence = r.coherence;
        const int32_t n = r.edges.items ? r.edges.count : 0;
        copy.segments.reserve(size_t(n > 0 ? n : 0));
        for (int32_t k = 0; k < n; ++k)
            copy.segments.push_back(RiftSegmentF{r.edges[k].ax, r.edges[k].ay, r.edges[k].bx, r.edges[k].by});
        out.push_back(std::move(copy));
    }
    return out;
}

} // namespace Package
