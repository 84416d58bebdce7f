// The life of the job-control server process: the server-process count, and
// when its falling to 0 stops the server.
#pragma once

namespace JobServer {
// The server-process count, up and down; a release to 0 sets the stop event
// once a client was served or the grace time is over.
void AddRef() noexcept;
void Release() noexcept;
// For a new run of the server in this process (tests): no client seen yet.
void ResetLife() noexcept;
// A reference for a new object, unless the server is already stopping
// (false): the check and the reference are one step with a release's stop.
bool AddRefUnlessStopping() noexcept;
// A client was served, or the grace time is over: from now on the count
// falling to 0 stops the server.
void AllowStop() noexcept;
} // namespace JobServer
