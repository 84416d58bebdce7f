#include "app/ProgramEntry.h"
#include "app/start/StartScreen.h"

int main(int argc, char** argv) { return ProgramMain(argc, argv, &StartScreen::RunProgram); }
