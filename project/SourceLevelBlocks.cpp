/*
 * Loads and saves the lists of source layers, each list being a SourceLevels element with one
 * block per layer. On loading, a table of the blocks allowed in that list turns the tag name into
 * a kind number, a new layer object and the function that fills it. On saving, the stored kind
 * number selects the cast and the block writer. The readers look one tag ahead and push it back
 * whenever another function has to consume it, so each tag must be either used or returned before
 * the next read.
 */
#include <type_traits>
#include <utility>

#include "base/Owned.h"
#include "project/ProjectBlocks.h"

namespace {

// Throws with the line of the offending tag. Being noreturn, it lets callers carry on without an
// else branch after a failed check.
[[noreturn]] void UnknownBlock(const FormatToken& token)
{
    throw SplineTools::MakeLoadFormatError(token.line, "неизвестный блок ", token.name.Text());
}

// A cleared flag is expressed by leaving the attribute out, so only "true" is ever written here.
void OpenBlock(FormatWriter& w, const char* block, const char* flag, bool set)
{
    if (set)
        w.OpenWithAttribute(block, flag, "true");
    else
        w.Open(block);
}

// ---------------------------------------------------------------------------
// Point blocks: a name, scalars, then one Dot2D per point.

// Reads Dot2D elements until the block's closing tag; readDot reads the
// children of one Dot2D (after its opening tag) and appends the record with
// the id given.
template <class ReadDot>
void ReadDots(TextReader& r, const char* block, ReadDot&& readDot)
{
    // Ids are not in the file; they are the position within the block, starting at 1. Points saved
    // with ids 4 and 9 come back as 1 and 2.
    int32_t n = 0;
    for (;;) {
        FormatToken tag = r.ReadTag();
        // Whatever its name, a closing tag ends the loop; returning it lets ExpectClose compare it
        // with the block's own name.
        if (tag.closing) {
            r.PushBackTag(std::move(tag));
            r.ExpectClose(block);
            return;
        }
        if (!tag.Is("Dot2D"))
            UnknownBlock(tag);
        readDot(n + 1);
        ++n;
        r.ExpectClose("Dot2D");
    }
}

template <class L>
void ReadValuesBlock(TextReader& r, L& layer, const char* block)
{
    layer.interpolate = r.ExpectOpen(block).Flag("interpolate");
    r.ReadName("name", layer.name);
    r.ReadFloat("defWeight", layer.defWeight);
    // Each point goes into the layer as soon as its values are read, so the points before a defect
    // are kept.
    ReadDots(r, block, [&](int32_t id) {
        float x, y, value;
        r.ReadFloat("x", x);
        r.ReadFloat("y", y);
        r.ReadFloat("value", value);
        // The point types differ between the layers, so the choice is made at compile time and the
        // branch not taken is never instantiated. The second branch serves both ApproxValuesLayer
        // and ModelValuesLayer.
        if constexpr (std::is_same_v<L, ValuesLayer>) {
            KVS::Append(layer.points, ValuePoint{id, x, y, NotComputed(), value});
        } else {
            // The empty braces value-initialise the member that has no element in the file.
            VariationPoint p{id, x, y, {}, value};
            VariationPoints::Append(layer.points, p);
        }
    });
}

template <class L>
void WriteValuesBlock(FormatWriter& w, const L& layer, const char* block)
{
    OpenBlock(w, block, "interpolate", layer.interpolate);
    w.WriteText("name", layer.name.Text());
    w.WriteFloat("defWeight", layer.defWeight);
    // Only the position and the given value are saved; the id is rebuilt from the order of the
    // points, which therefore matters.
    for (const auto& p : layer.points) {
        w.Open("Dot2D");
        w.WriteFloat("x", p.x);
        w.WriteFloat("y", p.y);
        w.WriteFloat("value", p.value);
        w.Close("Dot2D");
    }
    w.Close(block);
}

// ---------------------------------------------------------------------------
// Area blocks: a name, scalars, then Polygon2D elements of Vertex elements.

void ReadPolygons(TextReader& r, AreaLayer& layer, const char* block)
{
    // Polygons already in the layer are dropped here, whereas the point blocks append to what
    // their layer holds.
    PolygonList::Clear(layer.polygons);
    KVS::OwnedArray<Point2F> vertices;
    for (;;) {
        FormatToken tag = r.ReadTag();
        if (tag.closing) {
            r.PushBackTag(std::move(tag));
            r.ExpectClose(block);
            break;
        }
        if (!tag.Is("Polygon2D"))
            UnknownBlock(tag);
        // The buffer serves all polygons of the block. Without the reset, a triangle followed by a
        // square would give a second polygon of 7 vertices.
        vertices.count = 0;
        for (;;) {
            FormatToken inner = r.ReadTag();
            if (inner.closing) {
                // A polygon enters the layer only at a closing tag, so a defect in one of its
                // vertices drops that polygon and keeps the earlier ones.
                PolylineList::AppendFromDeque(layer.polygons, {vertices.items, vertices.count});
                r.PushBackTag(std::move(inner));
                r.ExpectClose("Polygon2D");
                break;
            }
            if (!inner.Is("Vertex"))
                UnknownBlock(inner);
            Point2F v;
            r.ReadFloat("x", v.x);
            r.ReadFloat("y", v.y);
            KVS::Append(vertices, v);
            r.ExpectClose("Vertex");
        }
    }
}

// Writes just the polygons; the caller opens the area block before and closes it after, with the
// scalars in between, since ReadPolygons runs up to the block's closing tag.
void WritePolygons(FormatWriter& w, const AreaLayer& layer)
{
    for (const AreaPolygon& polygon : layer.polygons) {
        w.Open("Polygon2D");
        for (const Point2F& v : polygon) {
            w.Open("Vertex");
            w.WriteFloat("x", v.x);
            w.WriteFloat("y", v.y);
            w.Close("Vertex");
        }
        w.Close("Polygon2D");
    }
}

// ---------------------------------------------------------------------------
// The lists

struct BlockKind {
    const char* name;
    // Stored in the list beside the layer; the writers rely on it to know the layer's real type.
    int32_t kind;
    SourceLayer* (*create)();
    // Must be given a layer made by create of the same row, as the cast behind it is unchecked.
    void (*read)(TextReader&, SourceLayer&);
};

// Builds a table row from one layer type, so that create and read cannot disagree about it. Read
// is a template argument rather than a parameter because a lambda converts to a plain function
// pointer only when it captures nothing.
template <class L, TextReader& (*Read)(TextReader&, L&)>
constexpr BlockKind Kind(const char* name, int32_t kind)
{
    return {name, kind, []() -> SourceLayer* { return new L(); },
            [](TextReader& r, SourceLayer& layer) { Read(r, static_cast<L&>(layer)); }};
}

const BlockKind kFieldBlocks[] = {
    Kind<ValuesLayer, ReadDotValues>("DotValues", kValuesKind),
    Kind<NormalsLayer, ReadDotNormals>("DotNormalsAndValues", kNormalsKind),
    Kind<AreaIntegralLayer, ReadAreaIntegral>("AreaIntegral", kAreaIntegralKind),
    Kind<IntervalsLayer, ReadDotIntervals>("DotIntervals", kIntervalsKind),
    Kind<AreaLimitLayer, ReadAreaLimit>("AreaLimit", kAreaLimitKind),
};
// These element names also occur in kFieldBlocks, but here they map to the attribute kinds, so the
// same block gets a different kind number depending on the list it stands in.
const BlockKind kAttributeBlocks[] = {
    Kind<ValuesLayer, ReadDotValues>("DotValues", kAttributeValuesKind),
    Kind<IntervalsLayer, ReadDotIntervals>("DotIntervals", kAttributeIntervalsKind),
};
const BlockKind kStochasticBlocks[] = {
    Kind<ApproxValuesLayer, ReadApproxDotValues>("ApproxDotValues", kApproxValuesKind),
    Kind<ModelValuesLayer, ReadModelDotValues>("ModelDotValues", kModelValuesKind),
};

// Both sizes are deduced: N from the list, B from the table. A new kind of block needs a row in
// the table and a matching case in the list's writer.
template <int32_t N, size_t B>
void ReadLevels(TextReader& r, LayerList<N>& list, const BlockKind (&blocks)[B])
{
    r.ExpectOpen("SourceLevels");
    for (;;) {
        FormatToken tag = r.ReadTag();
        if (tag.closing) {
            r.PushBackTag(std::move(tag));
            r.ExpectClose("SourceLevels");
            return;
        }
        const BlockKind* block = nullptr;
        for (const BlockKind& b : blocks)
            if (tag.Is(b.name))
                block = &b;
        // No row matched, so the name is not allowed in this list, even if another list knows it:
        // AreaLimit is accepted among the field blocks but rejected among the attribute ones.
        if (!block)
            UnknownBlock(tag);
        // The block's reader opens the element itself, and some readers take a flag from that
        // opening tag.
        r.PushBackTag(std::move(tag));
        // The layer joins the list while still unread, so after a defect the list keeps it with
        // the part that was read.
        const int32_t index = list.AppendMove(block->kind, block->create());
        block->read(r, *list.refs[index].layer);
    }
}

} // namespace

// ---------------------------------------------------------------------------

TextReader& ReadDotValues(TextReader& r, ValuesLayer& layer)
{
    ReadValuesBlock(r, layer, "DotValues");
    return r;
}

TextReader& ReadApproxDotValues(TextReader& r, ApproxValuesLayer& layer)
{
    ReadValuesBlock(r, layer, "ApproxDotValues");
    return r;
}

TextReader& ReadModelDotValues(TextReader& r, ModelValuesLayer& layer)
{
    ReadValuesBlock(r, layer, "ModelDotValues");
    return r;
}

TextReader& ReadDotNormals(TextReader& r, NormalsLayer& layer)
{
    r.ExpectOpen("DotNormalsAndValues");
    r.ReadName("name", layer.name);
    r.ReadFloat("defNormalWeight", layer.defNormalWeight);
    r.ReadFloat("defValueWeight", layer.defValueWeight);
    ReadDots(r, "DotNormalsAndValues", [&](int32_t id) {
        // The file supplies x, y, the three normal components and value; every other member keeps
        // the starting value given here.
        NormalPoint p{id, 0, 0, 0, 0, 0, NotComputed(), 0, 0, 0, 0};
        r.ReadFloat("x", p.x);
        r.ReadFloat("y", p.y);
        r.ReadFloat("nx", p.nx);
        r.ReadFloat("ny", p.ny);
        r.ReadFloat("nz", p.nz);
        r.ReadFloat("value", p.value);
        KVS::Append(layer.points, p);
    });
    return r;
}

TextReader& ReadDotIntervals(TextReader& r, IntervalsLayer& layer)
{
    r.ExpectOpen("DotIntervals");
    r.ReadName("name", layer.name);
    ReadDots(r, "DotIntervals", [&](int32_t id) {
        IntervalPoint p{id, 0, 0, 0, 0};
        r.ReadFloat("x", p.x);
        r.ReadFloat("y", p.y);
        // Element and member names differ: below fills lower and above fills upper. In AreaLimit,
        // above is instead a true/false element.
        r.ReadFloat("below", p.lower);
        r.ReadFloat("above", p.upper);
        KVS::Append(layer.points, p);
    });
    return r;
}

TextReader& ReadAreaIntegral(TextReader& r, AreaIntegralLayer& layer)
{
    // The flag belongs to the opening tag, so it has to be taken from the token ExpectOpen
    // returns, before the children are read.
    layer.invert = r.ExpectOpen("AreaIntegral").Flag("invert");
    r.ReadName("name", layer.name);
    r.ReadFloat("integralValue", layer.integralValue);
    ReadPolygons(r, layer, "AreaIntegral");
    return r;
}

TextReader& ReadAreaLimit(TextReader& r, AreaLimitLayer& layer)
{
    layer.invert = r.ExpectOpen("AreaLimit").Flag("invert");
    r.ReadName("name", layer.name);
    r.ReadBool("above", layer.above);
    r.ReadFloat("value", layer.value);
    ReadPolygons(r, layer, "AreaLimit");
    return r;
}

TextReader& ReadSourceLevels(TextReader& r, SourceLayerList& list)
{
    ReadLevels(r, list, kFieldBlocks);
    return r;
}

// The element is called SourceLevels for all three lists, so the tag does not tell them apart; the
// caller must pick the function by the place in the file.
TextReader& ReadAttributeSourceLevels(TextReader& r, AttributeLayerList& list)
{
    ReadLevels(r, list, kAttributeBlocks);
    return r;
}

TextReader& ReadStochasticSourceLevels(TextReader& r, StochasticLayerList& list)
{
    ReadLevels(r, list, kStochasticBlocks);
    return r;
}

// ---------------------------------------------------------------------------

FormatWriter& WriteDotValues(FormatWriter& w, const ValuesLayer& layer)
{
    WriteValuesBlock(w, layer, "DotValues");
    return w;
}

FormatWriter& WriteApproxDotValues(FormatWriter& w, const ApproxValuesLayer& layer)
{
    WriteValuesBlock(w, layer, "ApproxDotValues");
    return w;
}

FormatWriter& WriteModelDotValues(FormatWriter& w, const ModelValuesLayer& layer)
{
    WriteValuesBlock(w, layer, "ModelDotValues");
    return w;
}

FormatWriter& WriteDotNormals(FormatWriter& w, const NormalsLayer& layer)
{
    w.Open("DotNormalsAndValues");
    w.WriteText("name", layer.name.Text());
    w.WriteFloat("defNormalWeight", layer.defNormalWeight);
    w.WriteFloat("defValueWeight", layer.defValueWeight);
    // Members that ReadDotNormals fills with starting values are not saved.
    for (const NormalPoint& p : layer.points) {
        w.Open("Dot2D");
        w.WriteFloat("x", p.x);
        w.WriteFloat("y", p.y);
        w.WriteFloat("nx", p.nx);
        w.WriteFloat("ny", p.ny);
        w.WriteFloat("nz", p.nz);
        w.WriteFloat("value", p.value);
        w.Close("Dot2D");
    }
    w.Close("DotNormalsAndValues");
    return w;
}

FormatWriter& WriteDotIntervals(FormatWriter& w, const IntervalsLayer& layer)
{
    w.Open("DotIntervals");
    w.WriteText("name", layer.name.Text());
    for (const IntervalPoint& p : layer.points) {
        w.Open("Dot2D");
        w.WriteFloat("x", p.x);
        w.WriteFloat("y", p.y);
        w.WriteFloat("below", p.lower);
        w.WriteFloat("above", p.upper);
        w.Close("Dot2D");
    }
    w.Close("DotIntervals");
    return w;
}

FormatWriter& WriteAreaIntegral(FormatWriter& w, const AreaIntegralLayer& layer)
{
    OpenBlock(w, "AreaIntegral", "invert", layer.invert);
    w.WriteText("name", layer.name.Text());
    w.WriteFloat("integralValue", layer.integralValue);
    WritePolygons(w, layer);
    w.Close("AreaIntegral");
    return w;
}

FormatWriter& WriteAreaLimit(FormatWriter& w, const AreaLimitLayer& layer)
{
    OpenBlock(w, "AreaLimit", "invert", layer.invert);
    w.WriteText("name", layer.name.Text());
    // Written in both states as an element of its own, which ReadBool expects at this place,
    // unlike invert, which is an attribute present only when set.
    w.WriteText("above", layer.above ? "true" : "false");
    w.WriteFloat("value", layer.value);
    WritePolygons(w, layer);
    w.Close("AreaLimit");
    return w;
}

FormatWriter& WriteSourceLevels(FormatWriter& w, const SourceLayerList& list)
{
    w.Open("SourceLevels");
    // Blocks follow the list order and ReadLevels appends in file order, so the order of the
    // layers survives a save and a load.
    for (const SourceLayerRef& ref : list.refs) {
        switch (ref.kind) {
        case kValuesKind:
            WriteDotValues(w, static_cast<const ValuesLayer&>(*ref.layer));
            break;
        case kNormalsKind:
            WriteDotNormals(w, static_cast<const NormalsLayer&>(*ref.layer));
            break;
        case kAreaIntegralKind:
            WriteAreaIntegral(w, static_cast<const AreaIntegralLayer&>(*ref.layer));
            break;
        case kIntervalsKind:
            WriteDotIntervals(w, static_cast<const IntervalsLayer&>(*ref.layer));
            break;
        case kAreaLimitKind:
            WriteAreaLimit(w, static_cast<const AreaLimitLayer&>(*ref.layer));
            break;
        // A kind without a case adds nothing to the file.
        default:
            break;
        }
    }
    w.Close("SourceLevels");
    return w;
}

FormatWriter& WriteAttributeSourceLevels(FormatWriter& w, const AttributeLayerList& list)
{
    w.Open("SourceLevels");
    for (const SourceLayerRef& ref : list.refs) {
        // The layer classes and block writers are those of the field list, but the kinds are the
        // attribute ones, so this test cannot be shared with WriteSourceLevels.
        if (ref.kind == kAttributeValuesKind)
            WriteDotValues(w, static_cast<const ValuesLayer&>(*ref.layer));
        else if (ref.kind == kAttributeIntervalsKind)
            WriteDotIntervals(w, static_cast<const IntervalsLayer&>(*ref.layer));
    }
    w.Close("SourceLevels");
    return w;
}

FormatWriter& WriteStochasticSourceLevels(FormatWriter& w, const StochasticLayerList& list)
{
    w.Open("SourceLevels");
    for (const SourceLayerRef& ref : list.refs) {
        // Both layer types write the same elements through WriteValuesBlock; the block name alone
        // tells them apart on loading.
        if (ref.kind == kApproxValuesKind)
            WriteApproxDotValues(w, static_cast<const ApproxValuesLayer&>(*ref.layer));
        else if (ref.kind == kModelValuesKind)
            WriteModelDotValues(w, static_cast<const ModelValuesLayer&>(*ref.layer));
    }
    w.Close("SourceLevels");
    return w;
}
