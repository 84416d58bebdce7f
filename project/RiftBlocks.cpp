/*
 * Stores the rift settings as one Rifts block and loads them back. The block opens with a
 * MeshAdoption element carrying the use flag and four limited floats, then has one Rift2D per rift
 * with its Edge2D elements. Reader and writer go through the elements in the same order, so a
 * change to one has to be made at the same place in the other.
 */
#include <utility>

#include "base/Owned.h"
#include "engine_gen1/contours/ContourContainers.h"
#include "project/ProjectBlocks.h"
#include "project/ValueLimits.h"

FormatWriter& WriteRifts(FormatWriter& w, const RiftSettings& settings)
{
    w.Open("Rifts");
    // The flag is written in both states, so a file with rifts switched off still says use
    // "false".
    w.OpenWithAttribute("MeshAdoption", "use", settings.use ? "true" : "false");
    // The file order, not the order of the settings.
    WriteLimitedFloat(w, "smoothK", settings.smoothK);
    WriteLimitedFloat(w, "smoothP", settings.smoothP);
    WriteLimitedFloat(w, "smoothS", settings.smoothS);
    WriteLimitedFloat(w, "calcEps", settings.calcEps);
    w.Close("MeshAdoption");
    for (const Rift& rift : settings.rifts.rifts)
        WriteRift2D(w, rift);
    w.Close("Rifts");
    return w;
}

FormatWriter& WriteRift2D(FormatWriter& w, const Rift& rift)
{
    w.Open("Rift2D");
    w.WriteText("name", rift.name.Text());
    WriteLimitedFloat(w, "coherence", rift.coherence);
    for (const RiftEdge& e : rift.edges) {
        w.Open("Edge2D");
        w.WriteFloat("ax", e.ax);
        w.WriteFloat("ay", e.ay);
        w.WriteFloat("bx", e.bx);
        w.WriteFloat("by", e.by);
        w.Close("Edge2D");
    }
    w.Close("Rift2D");
    return w;
}

TextReader& ReadRifts(TextReader& r, RiftSettings& settings)
{
    r.ExpectOpen("Rifts");
    settings.use = r.ExpectOpen("MeshAdoption").Flag("use");
    ReadLimitedFloat(r, "smoothK", settings.smoothK);
    ReadLimitedFloat(r, "smoothP", settings.smoothP);
    ReadLimitedFloat(r, "smoothS", settings.smoothS);
    ReadLimitedFloat(r, "calcEps", settings.calcEps);
    r.ExpectClose("MeshAdoption");
    for (;;) {
        FormatToken tag = r.ReadTag();
        if (tag.IsClosing("Rifts"))
            return r;
        // Any tag but the closing one goes back to the reader, because ReadRift2D expects the
        // opening tag itself.
        r.PushBackTag(std::move(tag));
        // The record is in the list before it is read, so what was read of it
        // stays there when reading fails.
        const int32_t index = settings.rifts.AppendEmpty();
        ReadRift2D(r, settings.rifts[index]);
    }
}

TextReader& ReadRift2D(TextReader& r, Rift& rift)
{
    r.ExpectOpen("Rift2D");
    r.ReadName("name", rift.name);
    ReadLimitedFloat(r, "coherence", rift.coherence);
    // Edges are gathered here and reach the rift only after its closing tag, so an exception in
    // the loop leaves rift.edges untouched, though name and coherence are already set.
    KVS::OwnedArray<PointPair> edges;
    for (;;) {
        FormatToken tag = r.ReadTag();
        if (tag.IsClosing("Rift2D"))
            break;
        r.PushBackTag(std::move(tag));
        r.ExpectOpen("Edge2D");
        float ax, ay, bx, by;
        r.ReadFloat("ax", ax);
        r.ReadFloat("ay", ay);
        r.ReadFloat("bx", bx);
        r.ReadFloat("by", by);
        PointPairArray::Append(edges, {ax, ay}, {bx, by});
        r.ExpectClose("Edge2D");
    }
    // Order is kept, edge i coming from pair i: the points {1, 2} and {3, 4} become RiftEdge{1, 2,
    // 3, 4}.
    KVS::AssignGenerated(rift.edges, edges.count, [&edges](RiftEdge* slot, int32_t i) {
        const PointPair& p = edges[i];
        *slot = RiftEdge{p.first.x, p.first.y, p.second.x, p.second.y};
    });
    return r;
}
