// The program's entry: the command line chooses between the job-control
// server, self-registration and the start screen.
#pragma once

#include <functional>

class TemplateStore;

// Returns the process exit code, 0 or -1. argv[1..] are joined with single
// spaces into one command line, which is compared whole and without regard to
// case with "-embedding", "/regserver" and "/unregserver".
// startScreen runs the start-screen path with the program's template store
// and returns its exit code; without one that path says it is not there and
// answers -1 (the library carries no window system of its own).
using StartScreenEntry = int (*)(TemplateStore& templates);
int ProgramMain(int argc, char** argv, StartScreenEntry startScreen = nullptr);

// The program's globals (ProgramGlobalsScope) with the window framework
// attached to their window table and creation stack, around body, which gets
// the program's template store. Its answer is the result; a failure to build
// the globals, or any exception, gives -1. ProgramMain runs every mode in it;
// other programs built from the same libraries call it the same way.
int WithProgramGlobals(const std::function<int(TemplateStore& templates)>& body);

enum class ProgramMode { StartScreen, Embedding, RegServer, UnregServer };

ProgramMode ChooseProgramMode(int argc, char** argv);
