// tessaro_ui_demo [--screenshot <file.png>]: shows the window framework's
// controls and an OpenGL scene. With --screenshot it saves a picture of the
// dialog once it is painted and exits: 0 when the picture was written and
// the scene drew something, 1 otherwise.
#include <cstdio>
#include <cstring>

#include "platform/ui/qt/QtUi.h"
#include "ui/WindowSystem.h"
#include "ui/WindowTable.h"
#include "app/demo/DemoDialog.h"

int main(int argc, char** argv)
{
    const char* screenshot = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
            screenshot = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--screenshot <file.png>]\n", argv[0]);
            return 2;
        }
    }
    KVW::WindowTable windows;
    KVW::CreationStack creations;
    KVW::AttachWindowRegistry(&windows, &creations);
    int result = 1;
    try {
        if (!Ui::StartQtUi()) {
            std::fprintf(stderr, "the window system cannot start\n");
            KVW::AttachWindowRegistry(nullptr, nullptr);
            return 1;
        }
        KVW::InitWindowSystem();
        {
            UiDemo::DemoDialog dialog(screenshot);
            dialog.RunModal(u"Тессаро: окна и сцена", nullptr);
            if (!screenshot)
                result = 0;
            else if (!dialog.Saved())
                std::fprintf(stderr, "the screenshot was not written to %s\n", screenshot);
            else if (dialog.ScenePixels() == 0)
                std::fprintf(stderr, "the scene drew nothing\n");
            else {
                std::printf("screenshot: %s (%d lit scene pixels)\n", screenshot, dialog.ScenePixels());
                result = 0;
            }
        }
        KVW::ShutdownWindowSystem();
        Ui::StopQtUi();
    } catch (const KVS::Exception& e) {
        std::fprintf(stderr, "failed with code 0x%08X\n", static_cast<unsigned>(e.code));
        result = 1;
    }
    KVW::AttachWindowRegistry(nullptr, nullptr);
    return result;
}
