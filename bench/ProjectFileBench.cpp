// Save and load of a 2D-field project holding 1,000,000 value points.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "project/ProjectFile.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    constexpr int32_t kPoints = 1000000;
    const char* tmp = std::getenv("TMPDIR");
    // The process id in the default name keeps runs going at the same time from writing to one
    // file.
    std::string path = argc > 1 ? argv[1] : std::string(tmp ? tmp : "/tmp") + "/tessaro-bench-" +
                                                std::to_string(getpid()) + ".tsro";
    std::u16string wide(path.begin(), path.end()); // the bench path is ASCII

    TemplateStore store;
    Field2DModel model(&store);
    auto* layer = new ValuesLayer();
    model.settings.sourceLayers.AppendMove(kValuesKind, layer);
    KVS::Reset(layer->points, kPoints); // room for every point, none in use yet
    layer->points.count = 0;
    // Points fill a grid of 1000 columns by 1000 rows, so no two share a position: i = 1234 gives
    // column 234, row 1, hence x = 29.25, y = 0.25, value 14.375 and id 1235.
    for (int32_t i = 0; i < kPoints; ++i) {
        const float x = static_cast<float>(i % 1000) * 0.125f;
        const float y = static_cast<float>(i / 1000) * 0.25f;
        KVS::Append(layer->points, ValuePoint{i + 1, x, y, NotComputed(), x * 0.5f - y});
    }

    auto start = std::chrono::steady_clock::now();
    const KVS::NarrowString error = SaveFieldProject(model, wide.c_str(), 1u << 16, 0, store);
    const double save = Seconds(start);
    if (!error.IsEmpty()) {
        std::fprintf(stderr, "save failed: %s\n", error.Text());
        return 1;
    }

    // Built before the clock restarts, so the load figure covers only the read into an existing
    // model.
    Field2DModel loaded(&store);
    start = std::chrono::steady_clock::now();
    LoadFieldProject(loaded, wide.c_str(), store);
    const double load = Seconds(start);
    // Removed before the result is checked, so a failed load leaves no file behind either; a path
    // given as argument is deleted too.
    unlink(path.c_str());
    // The order matters: refs[0] is read only once exactly one layer is known to exist.
    if (!loaded.errorText.IsEmpty() || loaded.settings.sourceLayers.Count() != 1 ||
        static_cast<ValuesLayer*>(loaded.settings.sourceLayers.refs[0].layer)->points.count != kPoints) {
        std::fprintf(stderr, "load failed: %s (%d layers)\n", loaded.errorText.Text(), loaded.settings.sourceLayers.Count());
        return 1;
    }
    // The target is only printed; a slow run still returns 0.
    std::printf("project with %d value points: save %.3f s, load %.3f s (target: each under 2 s)\n", kPoints, save,
                load);
    return 0;
}
