// Per-thread message queues: posted messages, the quit request, and work that
// another thread hands to this one and waits for (the way a message sent from
// another thread is handled: run inside the receiver's GetMessageW /
// PeekMessageW, never returned to its caller). COM apartments and windows
// share these queues.
//
// A thread gets its queue on its first call of GetMessageW, PeekMessageW,
// MsgWaitForMultipleObjects(Ex), PostQuitMessage or Win::EnsureMessageQueue.
// Posting to a thread that has none fails with ERROR_INVALID_THREAD_ID. When
// the thread ends its queue goes; work still waiting in it is cancelled.
#pragma once

#include <functional>

#include "platform/win/Kernel.h"

struct HWND__;
using HWND = HWND__*;

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
// Here, not with the window messages: the queue hands timer ticks out last.
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

constexpr DWORD QS_KEY = 0x0001;
constexpr DWORD QS_MOUSEMOVE = 0x0002;
constexpr DWORD QS_MOUSEBUTTON = 0x0004;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_PAINT = 0x0020;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_HOTKEY = 0x0080;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_RAWINPUT = 0x0400;
constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY | QS_RAWINPUT;
constexpr DWORD QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
constexpr DWORD QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;

constexpr DWORD MWMO_WAITALL = 0x0001;
constexpr DWORD MWMO_ALERTABLE = 0x0002;
constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;

constexpr LONG ERROR_INVALID_THREAD_ID = 1444;
constexpr LONG ERROR_NOT_ENOUGH_QUOTA = 1816;

// Posted messages a queue holds at most; further posts fail with
// ERROR_NOT_ENOUGH_QUOTA.
constexpr size_t kMessageQueueLimit = 10000;

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// 0 for WM_QUIT, -1 on a bad argument, otherwise nonzero. hwnd null: every
// message; (HWND)-1: only messages without a window; else that window's.
// WM_QUIT matches every range; the quit request of PostQuitMessage comes
// once no posted message matches.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
void PostQuitMessage(int exitCode);
// Waits for the objects or for input of the kinds in wakeMask that arrived
// since the thread last looked at its queue (GetMessageW / PeekMessageW);
// WAIT_OBJECT_0 + count means input. Work handed over by other threads always
// wakes the wait when QS_SENDMESSAGE is in the mask.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);
// flags: MWMO_WAITALL, MWMO_INPUTAVAILABLE (any queued input counts, not only
// new input). MWMO_ALERTABLE is accepted; there are no APCs.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags);

namespace Win {

// Gives the calling thread its queue; false (last error set) when it cannot
// be allocated.
bool EnsureMessageQueue();

// Posts a message (with its window) to a thread's queue.
BOOL PostMessageToThread(DWORD threadId, const MSG& msg);

// Hands work to a thread: it runs on that thread inside its next
// GetMessageW / PeekMessageW / MsgWaitForMultipleObjects(Ex) that includes
// QS_SENDMESSAGE... (the wait returns, the next queue look runs it) or
// RunSentWork. cancel runs (on whichever thread ends the queue) instead when
// the thread ends first. false (last error set) when the thread has no queue
// or memory runs out; neither callable has run then.
bool SendWorkToThread(DWORD threadId, std::function<void()> work, std::function<void()> cancel);

// Runs the work handed to the calling thread so far; returns how many ran.
size_t RunSentWork();

// True when the calling thread has a queue and work is waiting in it.
bool HasSentWork();

} // namespace Win
