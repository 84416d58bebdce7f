// The "-embedding" mode of the program: the job-control server.
#pragma once

#include "platform/win/WinTypes.h"

// The description under which the class is registered.
inline constexpr WCHAR kRemoteJobControlDescription[] = u"Tessaro.RemoteJobControl Class";

// How long a freshly started server waits for its first client.
constexpr DWORD kServerGraceMs = 30000;

// The "-embedding" mode after the program globals exist: COM, security, the
// class object, the scheduler loop until the server stop event is set.
// Until a client has taken its first object, the server-process count going
// back to 0 does not stop it; once graceMs pass without any client, it stops
// when nothing holds it. Returns the exit code: 0, or -1.
int RunJobControlServer(DWORD graceMs = kServerGraceMs);
