// Whether the vector instructions a calculation may be told to use can run
// here: the solver pages offer them and the workspaces ask before a task
// is sent.
#pragma once

// Whether the operating system saves the AVX register state.
bool IsAvxStateEnabled();
