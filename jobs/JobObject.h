// The job-control object `RemoteJobControl`: each object lives in a
// single-threaded apartment of its own, queues the job a client hands in
// with the program's scheduler, runs it in its turn and forwards its
// progress to the client's callback.
#pragma once

#include "platform/com/Com.h"

// Creates an object in a new thread and apartment and hands out its
// interface riid to the calling apartment. The object's thread ends when
// the object's last reference goes. Answers the creation's failure code, or
// E_FAIL when the thread ended without one.
HRESULT StartJobObject(REFIID riid, void** ppv) noexcept;

// Waits until every object's thread has ended, the last of its steps
// included. Called by the server once it has stopped: no object is left
// then, and their threads only leave their apartments.
void WaitForJobThreads() noexcept;
