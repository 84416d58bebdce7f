/*
 * Exports the module's entry, which passes the arguments and StartScreen::RunProgram to
 * ProgramMain.
 */
#include "app/ProgramEntry.h"
#include "app/main/StartScreenModule.h"
#include "app/start/StartScreen.h"

extern "C" __attribute__((visibility("default"))) int TessaroStartScreenMain(int argc, char** argv)
{
    return ProgramMain(argc, argv, &StartScreen::RunProgram);
}
