// The program's entry: the command line chooses between the job-control
// server, self-registration and the start screen.
#pragma once

// Returns the process exit code, 0 or -1. argv[1..] are joined with single
// spaces into one command line, which is compared whole and without regard to
// case with "-embedding", "/regserver" and "/unregserver".
int ProgramMain(int argc, char** argv);

enum class ProgramMode { StartScreen, Embedding, RegServer, UnregServer };

ProgramMode ChooseProgramMode(int argc, char** argv);
