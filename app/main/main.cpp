#include "app/ProgramEntry.h"
#include "app/main/StartScreenModule.h"

// The job-control server and the registration switches run from this
// executable alone; only the start screen brings in the window system, from
// a module of its own, so a server never maps the toolkit's libraries.
int main(int argc, char** argv)
{
    if (ChooseProgramMode(argc, argv) == ProgramMode::StartScreen)
        return RunStartScreenModule(argc, argv);
    return ProgramMain(argc, argv);
}
