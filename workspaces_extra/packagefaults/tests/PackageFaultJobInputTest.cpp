// The package-with-faults job's input check: a definition the package fit
// would refuse is refused before the job runs, with what is wrong, and the
// fit itself refuses every one of them (the check says no more than it).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "base/Array.h"
#include "engine/progress/StageProgress.h"
#include "workspaces_extra/packagefaults/PackageFaultTask.h"
#include "workspaces_extra/packagefaults/PackageFaultWorkspace.h"

using namespace PackageFaults;

namespace {

KVG::TsroGridMetricHolder Metric()
{
    return KVG::TsroGridMetricHolder::Create(KVG::GridCounts{4, 4}, 10.0f, {0, 0, 0}, 100.0f, nullptr);
}

// One value layer of 25 marks, every 10 units up to and including both edges of the grid. The
// value depends on x alone, so Plane(30, 0.1) runs from 30 at x = 0 to 34 at x = 40.
SurfaceLayer Plane(float z0, float slope)
{
    ZValueLayer layer;
    for (int y = 0; y <= 40; y += 10)
        for (int x = 0; x <= 40; x += 10)
            layer.points.push_back(FaultPanels::ZPoint{0, float(x), float(y), z0 + slope * float(x), 0, 1.0f});
    return MakeZLayer(std::move(layer));
}

PackageItem Surface(const char16_t* name, float z0, float slope)
{
    PackageSurface s;
    s.name = name;
    s.layers.push_back(Plane(z0, slope));
    return PackageItem::Of(std::move(s));
}

// Root: surface 0, stratum 1, surface 2, nested package 3 (surface 0).
KVS::Owned<TSRO::TsroPackage> Definition(const KVG::TsroGridMetricHolder& metric)
{
    // The depths keep the surfaces apart over the whole grid: upper 30 to 34, lower 60 to 62, deep
    // 80 down to 76. The unspoiled definition has to be solvable, as the accepted cases run the
    // fit on it.
    NestedPackage root;
    root.members.push_back(Surface(u"upper", 30.0f, 0.1f));
    root.members.push_back(MakeStratum(u"between"));
    root.members.push_back(Surface(u"lower", 60.0f, 0.05f));
    NestedPackage nested;
    nested.members.push_back(Surface(u"deep", 80.0f, -0.1f));
    root.members.push_back(PackageItem::Of(std::move(nested)));
    const TSRO::TsroSurfacePart base = WholeGridBase(metric, {});
    return BuildPackageDefinition(base, root, PackageParams{});
}

// Adds the link straight to the definition, past the tree and its candidate lists, so a test can
// set targets those lists would not offer. Level counts packages outward from the surface's own;
// target is a member index there.
void Link(TSRO::TsroPackageSurface& s, int32_t level, int32_t target)
{
    KVS::Append(s.similarities, TSRO::SimilarityLink{level, target, 0.75f});
}

} // namespace

TEST(PackageFaultJobInput, ADefinitionTheFitWouldRefuseIsRefusedByTheCheck)
{
    // Compared with Check() letter for letter, so a reworded message has to be changed here too.
    const char16_t* const kLink = u"Связь подобия поверхности должна указывать на поверхность пакета.";
    const char16_t* const kGap = u"Зазоры между поверхностями пакета должны быть конечными числами.";
    const char16_t* const kCount = u"В одном пакете может быть не больше 31 поверхности.";
    struct Case {
        const char* name;
        std::function<void(TSRO::TsroPackage&)> spoil;
        const char16_t* refusal; // null: accepted
    };
    // The root has members 0 to 3, so target 4 is the first index past the end. From the surface
    // in package 3, level 1 is the root and level 2 lies beyond it; from a root surface level 1 is
    // already outside.
    const Case cases[] = {
        {"as built", [](TSRO::TsroPackage&) {}, nullptr},
        {"a link to a surface of its own package",
         [](TSRO::TsroPackage& d) { Link(d.SurfaceAt(0), 0, 2); }, nullptr},
        {"a nested surface's link to a surface of the enclosing package",
         [](TSRO::TsroPackage& d) { Link(d.NestedAt(3).SurfaceAt(0), 1, 2); }, nullptr},
        {"a link to the stratum", [](TSRO::TsroPackage& d) { Link(d.SurfaceAt(0), 0, 1); }, kLink},
        {"a link past the last member", [](TSRO::TsroPackage& d) { Link(d.SurfaceAt(2), 0, 4); }, kLink},
        {"a negative target", [](TSRO::TsroPackage& d) { Link(d.SurfaceAt(2), 0, -1); }, kLink},
        {"a link out of the root package", [](TSRO::TsroPackage& d) { Link(d.SurfaceAt(0), 1, 0); }, kLink},
        {"a nested link to the enclosing stratum",
         [](TSRO::TsroPackage& d) { Link(d.NestedAt(3).SurfaceAt(0), 1, 1); }, kLink},
        {"a nested link two packages out",
         [](TSRO::TsroPackage& d) { Link(d.NestedAt(3).SurfaceAt(0), 2, 0); }, kLink},
        {"a gap that is not a number",
         [](TSRO::TsroPackage& d) { d.SurfaceAt(2).previousGap = std::numeric_limits<float>::quiet_NaN(); }, kGap},
        {"a nested gap that is infinite",
         [](TSRO::TsroPackage& d) { d.NestedAt(3).SurfaceAt(0).nextGap = std::numeric_limits<float>::infinity(); },
         kGap},
        {"32 surfaces in one level",
         [](TSRO::TsroPackage& d) {
             // The root's two surfaces and these 30 make 32, one over the limit.
             for (int k = 0; k < 30; ++k)
                 d.AddSurface(0.5f, 1.0f, 0.5f, 0, 0, 0.0f, 0.0f);
         },
         kCount},
    };
    const KVG::TsroGridMetricHolder metric = Metric();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a definition of its own, because spoil changes it in place.
        PackageFaultJobInput input{Definition(metric)};
        c.spoil(*input.definition);
        EXPECT_EQ(input.Check(), c.refusal ? std::u16string(c.refusal) : std::u16string());
        SilentStageProgress progress;
        if (c.refusal) {
            // Any exception will do: the type and text the fit refuses with are not compared.
            EXPECT_ANY_THROW(SolvePackage(*input.definition, progress)) << "the fit takes what the check refuses";
        } else {
            EXPECT_NO_THROW(SolvePackage(*input.definition, progress));
        }
    }
    // Check() has to cope with an input that holds no definition and answer with a message of its
    // own.
    EXPECT_EQ(PackageFaultJobInput{}.Check(), u"Пакет поверхностей не задан.");
}

// 31 surfaces is the most a level holds, and the check lets them through.
TEST(PackageFaultJobInput, ThirtyOneSurfacesAreALevel)
{
    const KVG::TsroGridMetricHolder metric = Metric();
    PackageFaultJobInput input{Definition(metric)};
    // 2 + 29 = 31 in the root. The surface inside the nested package would make 32 if it counted,
    // so this also shows that the limit is per level.
    for (int k = 0; k < 29; ++k)
        input.definition->AddSurface(0.5f, 1.0f, 0.5f, 0, 0, 0.0f, 0.0f);
    EXPECT_EQ(input.Check(), u"");
}
