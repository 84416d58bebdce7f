// The by-value form of the rifted package record, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/package/tests/PackageTestSupport.h"
#include "server/package/PackageTaskWire.h"
#include "server/common/tests/WireTestSupport.h"

using namespace wiretest;

namespace {

#define F0 "00000000 "
#define F1 "0000803f "
#define F2 "00000040 "
#define F3 "00004040 "
#define F4 "00008040 "
#define F7 "0000e040 "
#define FH "0000003f "
#define FQ "0000803e "
#define F15 "0000c03f "
#define F25 "00002040 "
#define F30 "0000f041 "
#define FM1 "000080bf "
#define FNINF "000080ff "
#define FINF "0000807f "
#define I0 "00000000 "
#define I1 "01000000 "
#define I2 "02000000 "
#define I3 "03000000 "
#define PAD3 "000000 "

// Origin (1, 2), step 0.5, 30 degrees, cells [0, 0] to [2, 3), one rift of
// one segment; the root holds a surface, an interlayer and a nested package
// whose one member is an empty entry; one coherence weight.
const char* const kGoldenF =
    F1 F2 FH F30                      // origin, step, angle
    I0 I0 I2 I3                       // window low, high
    I1 I1 FH F0 F15 F2                // one rift of one segment
    F0 F1 FH F4 F1 F0                 // root: weights, anisotropy
    FNINF FINF FQ "01" "00"           //   bounds, precision, cut excess, AVX
    I3                                //   three members
    I1                                //   a surface:
    I1 I1 F15 F25 F7 F2 "01" PAD3     //     one value layer of one exact point
    I0 I0                             //     no normal or point-limit layers
    I1 I1 F0 F0 F1 F0 F0 F1           //     one area limit of one triangle,
    FM1 F2 "01" "00"                  //       lower, upper, invert lower, invert upper
    I0                                //     no area integral
    FQ FH FQ "00" "01" F15 FH         //     link weights, disagreements, offsets
    I1 I0 I2 FH                       //     one similarity link
    I2 I1                             //   an interlayer
    I3                                //   a nested package:
    F0 F1 F2 F4 F0 F1 FNINF FINF FQ "00" "00"
    I1 I0                             //     one empty entry
    I0 I0 I2 I3                       // second window
    I1 F3;                            // coherence weights

template <class Real>
void FillGolden(PackageRecord<Real>& r)
{
    r.record.origin = {Real(1), Real(2)};
    r.record.cellStep = Real(0.5);
    r.record.angle = Real(30);
    r.record.windowHigh = r.record.secondWindowHigh = CellPair{2, 3};
    r.AddRift({RiftSegmentT<Real>{Real(0.5), Real(0), Real(1.5), Real(2)}}, Real(3));
    PackageInputT<Real>& root = r.Root();
    root.weights = {Real(0), Real(1), Real(0.5), Real(4)};
    root.constraintPrecision = Real(0.25);
    root.cutExcess = 1;
    SurfaceSpec<Real> s;
    s.points = {ValuePointT<Real>{Real(1.5), Real(2.5), Real(7), Real(2), 1}};
    s.prevOffset = Real(1.5);
    s.nextOffset = Real(0.5);
    s.nextDisagreement = 1;
    s.links = {SimilarityLinkT<Real>{0, 2, Real(0.5)}};
    PackageSurfaceInputT<Real>* surface = AppendSurface(root, s);
    // Padding that is not zero: the writer must not send it.
    std::memset(reinterpret_cast<uint8_t*>(&surface->valueLayers.items[0].items[0].exact) + 1, 0xAB,
                sizeof(ValuePointT<Real>) - offsetof(ValuePointT<Real>, exact) - 1);
    AreaLimitT<Real> limit{};
    const AreaTriangleT<Real> triangle{0, 0, 1, 0, 0, 1};
    KVS::AssignCopy(limit.triangles, 1, &triangle);
    limit.lower = Real(-1);
    limit.upper = Real(2);
    limit.invertLower = 1;
    KVS::Append(surface->areaLimits, limit);
    AppendInterlayer(root);
    PackageInputT<Real>* nested = AppendNested(root);
    nested->weights = {Real(0), Real(1), Real(2), Real(4)};
    nested->anisotropy = {Real(0), Real(1)};
    nested->constraintPrecision = Real(0.25);
    AppendMember(*nested, kPackageMemberEmpty, nullptr);
}

template <class Record>
std::vector<uint8_t> Written(const Record& record)
{
    TestStream s;
    WriteRiftPackageInput(&s, record);
    WireSize size;
    AddRiftPackageInputSize(size, record);
    EXPECT_EQ(size.total, s.data.size());
    return s.data;
}

class PackageTaskWireTest : public LeakCheckedTest {};

TEST_F(PackageTaskWireTest, GoldenRecordAndBack)
{
    PackageRecord<float> r(1, 1);
    FillGolden(r);
    const std::vector<uint8_t> golden = Hex(kGoldenF);
    EXPECT_EQ(ToHex(Written(r.record)), ToHex(golden));

    TestStream in(golden);
    RiftPackageInputF* back = ReadRiftPackageInputF(&in);
    EXPECT_EQ(back->angle, 30.0f);
    ASSERT_EQ(back->rootPackage.members.count, 3);
    const auto* surface = static_cast<const PackageSurfaceInputF*>(back->rootPackage.members.items[0].payload);
    EXPECT_EQ(surface->areaLimits.items[0].lower, -1.0f);
    EXPECT_EQ(surface->areaLimits.items[0].invertLower, 1);
    EXPECT_EQ(surface->similarityLinks.items[0].target, 2);
    EXPECT_EQ(*static_cast<const int32_t*>(back->rootPackage.members.items[1].payload), 1);
    const auto* nested = static_cast<const PackageInputF*>(back->rootPackage.members.items[2].payload);
    ASSERT_EQ(nested->members.count, 1);
    EXPECT_EQ(nested->members.items[0].kind, kPackageMemberEmpty);
    EXPECT_EQ(nested->members.items[0].payload, nullptr);
    EXPECT_EQ(ToHex(Written(*back)), ToHex(golden));
    RiftPackageInputF::DestroyMembers(back);
    KVS::MemFree(back);
}

TEST_F(PackageTaskWireTest, DoubleRecordTravelsWithWideReals)
{
    PackageRecord<double> r(1, 1);
    FillGolden(r);
    const std::vector<uint8_t> bytes = Written(r.record);
    // Every Real twice as wide; ints, flags and the padding of the point
    // (7 bytes instead of 3) as they were; the link 16 bytes.
    const size_t floatSize = Hex(kGoldenF).size();
    // Reals of the float form: head 4, segment 4, root 9, point 4, triangle
    // 6, area limit 2, link weights and offsets 5, link 1, nested 9,
    // coherence 1.
    const size_t reals = 4 + 4 + 9 + 4 + 6 + 2 + 5 + 1 + 9 + 1;
    EXPECT_EQ(bytes.size(), floatSize + reals * 4 + 4);
    TestStream in(bytes);
    RiftPackageInputD back{};
    ReadRiftPackageInput(&in, back);
    EXPECT_EQ(back.rootPackage.constraintPrecision, 0.25);
    EXPECT_EQ(Written(back), bytes);
    RiftPackageInputD::DestroyMembers(&back);
}

struct BadStream {
    const char* what;
    size_t offset; // of an Int32 replaced, or the length kept when value is unused
    int32_t value;
    bool cut;
    HRESULT code;
};

TEST_F(PackageTaskWireTest, ABadStreamLeavesNoRecord)
{
    const std::vector<uint8_t> golden = Hex(kGoldenF);
    // Head, windows, the rift, the root's scalars: the root's member count.
    const size_t members = 16 + 16 + 24 + 24 + 12 + 2;
    // Kind and surface up to its links: value, normal and point-limit
    // layers, the area limit, no integral, weights, flags and offsets.
    const size_t links = members + 8 + 28 + 4 + 4 + 42 + 4 + 22;
    const BadStream cases[] = {
        {"member kind 4", members + 4, 4, false, KVS::EInternal().code},
        {"nested member kind -1", golden.size() - 24 - 4, -1, false, KVS::EInternal().code},
        {"negative member count", members, -2, false, KVS::ERange().code},
        {"negative link count", links, -1, false, KVS::ERange().code},
        {"cut in the nested package", golden.size() - 34, 0, true, KVS::ERange().code},
        {"cut before the coherence weight", golden.size() - 2, 0, true, KVS::ERange().code},
    };
    for (const BadStream& c : cases) {
        std::vector<uint8_t> bytes = golden;
        if (c.cut)
            bytes.resize(c.offset);
        else
            PutInt32At(bytes, c.offset, c.value);
        TestStream in(bytes);
        RiftPackageInputF read{};
        EXPECT_EQ(CodeOf([&] { ReadRiftPackageInput(&in, read); }), c.code) << c.what;
        EXPECT_EQ(read.rootPackage.members.items, nullptr) << c.what;
        EXPECT_EQ(read.rifts.items, nullptr) << c.what;
    }
}

TEST_F(PackageTaskWireTest, NestingBeyondTheLimitIsRefused)
{
    auto nestedStream = [](int32_t depth) {
        std::string text = F1 F2 FH F30 I0 I0 I2 I3 I0;
        for (int32_t d = 0; d <= depth; ++d)
            text += std::string(F0 F1 FH F4 F1 F0 FNINF FINF FQ "00" "00") + (d < depth ? I1 I3 : I0);
        text += I0 I0 I2 I3 I0;
        return Hex(text);
    };
    {
        TestStream in(nestedStream(kPackageWireDepthLimit));
        RiftPackageInputF read{};
        ReadRiftPackageInput(&in, read);
        EXPECT_EQ(read.rootPackage.members.count, 1);
        RiftPackageInputF::DestroyMembers(&read);
    }
    TestStream in(nestedStream(kPackageWireDepthLimit + 1));
    RiftPackageInputF read{};
    EXPECT_EQ(CodeOf([&] { ReadRiftPackageInput(&in, read); }), KVS::ERange().code);
    EXPECT_EQ(read.rootPackage.members.items, nullptr);
}

} // namespace
