// The level surfaces of the 3D scene are drawn from arrays made once per
// surface: redrawing, turned or not, makes none again; new surfaces do.
#include <gtest/gtest.h>

#include "base/Array.h"
#include "workspaces/volume/Field3dScene.h"

namespace {

KVS::Array<KVS::Array<SurfaceTriangle>> Surfaces(int32_t count)
{
    KVS::Array<KVS::Array<SurfaceTriangle>> list{};
    KVS::AssignGenerated(list, count, [](KVS::Array<SurfaceTriangle>* s, int32_t i) {
        const SurfaceTriangle t{{0, 0, float(i), 0, 0, 1}, {1, 0, float(i), 0, 0, 1}, {0, 1, float(i), 0, 0, 1}};
        *s = {};
        KVS::AssignCopy(*s, 1, &t);
    });
    return list;
}

TEST(Field3dSceneArrays, EverySurfaceIsMadeOnceUntilTheSurfacesChange)
{
    CubeParams cube;
    Field3dResults results;
    Field3dDisplay display;
    display.mode = Field3dMode::Surfaces;
    KVS::Array<KVS::Array<SurfaceTriangle>> first = Surfaces(2);
    results.TakeSurfaces(first);
    Field3dScene scene(cube, results, display);
    // Without a current context the drawing's OpenGL calls do nothing.
    scene.Render(200, 150);
    scene.Render(200, 150);
    EXPECT_EQ(scene.ArrayBuilds(), 2);
    display.mode = Field3dMode::Level;
    display.level = 2;
    scene.Render(200, 150);
    EXPECT_EQ(scene.ArrayBuilds(), 2) << "the level shown was made already";

    KVS::Array<KVS::Array<SurfaceTriangle>> second = Surfaces(3);
    results.TakeSurfaces(second);
    scene.Render(200, 150);
    EXPECT_EQ(scene.ArrayBuilds(), 1) << "only the level shown, made anew";
}

} // namespace
