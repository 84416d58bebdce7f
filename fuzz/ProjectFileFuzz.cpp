// The 2D-field project file (.tsro), as the program opens it. The input is
// the file. A file that loads without a defect must also save, and what was
// saved must load again without one.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "project/ProjectFile.h"

namespace {

std::string g_input, g_saved;

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UsePrivateRegistry();
    g_input = fuzz::TempPath("project") + ".tsro";
    g_saved = fuzz::TempPath("project-saved") + ".tsro";
    std::atexit([] {
        unlink(g_input.c_str());
        unlink(g_saved.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!WriteFile(g_input, data, size))
        fuzz::Broken("cannot write the input file");
    TemplateStore templates;
    Field2DModel model(&templates);
    try {
        LoadFieldProject(model, Wide(g_input).c_str(), templates);
    } catch (const KVS::Exception&) {
        return 0; // exhausted memory: the defaults are back
    }
    if (!model.errorText.IsEmpty())
        return 0;
    const KVS::NarrowString problem = SaveFieldProject(model, Wide(g_saved).c_str(), 1, 0, templates);
    if (!problem.IsEmpty())
        return 0; // a name that cannot be saved is said so
    Field2DModel again(&templates);
    LoadFieldProject(again, Wide(g_saved).c_str(), templates);
    if (!again.errorText.IsEmpty()) {
        std::fprintf(stderr, "reloading: %s\n", again.errorText.Text());
        fuzz::Broken("a saved project does not load again");
    }
    return 0;
}
