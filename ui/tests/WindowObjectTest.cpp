/*
 * Tests how window objects are tied to system windows and how messages travel through them. An
 * object is pushed on stack_ under a key; a window created with that key takes the entry and is
 * listed in table_. From then on its messages run through the linked handlers and end in the
 * object's own Handle. Further tests cover exceptions thrown by delegates, which must end the
 * message loop with a code that TakeQuit returns, and misuse of the table.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/tests/FrameworkTestSupport.h"

namespace {

using FwTest::Framework;

// A window that logs its messages and answers a custom one.
class LoggingWindow : public KVW::Window {
public:
    // Message numbers in order of arrival; clearing it isolates the messages of one exchange.
    std::vector<UINT> seen;
    int destroys = 0;
    LPCWSTR ClassName() override { return u"Static"; }
    LRESULT Handle(KVW::Window* w, KVW::Message* m) override
    {
        seen.push_back(m->msg);
        // Answered without DefaultHandle, so 77 proves that the message came through this object.
        // Without the object the same message gives 0.
        if (m->msg == WM_APP + 50)
            return 77;
        return DefaultHandle(m);
    }
    void OnDestroy() override { ++destroys; }
};

// A chain node that consumes one message and passes on the rest.
class Node : public KVW::Handler {
public:
    // The name goes into trace for WM_APP + 40 alone, whether or not the node consumes it. deaths
    // may be null; otherwise it counts destructions, which shows whether a linked node was deleted
    // along with its window.
    Node(UINT consumes, std::vector<std::string>* trace, const char* name, int* deaths = nullptr)
        : consumes_(consumes), trace_(trace), name_(name), deaths_(deaths)
    {
    }
    ~Node() override
    {
        if (deaths_)
            ++*deaths_;
    }
    LRESULT Handle(KVW::Window* w, KVW::Message* m) override
    {
        if (m->msg == WM_APP + 40)
            trace_->push_back(name_);
        if (m->msg == consumes_)
            return 5;
        return PassOn(w, m);
    }

private:
    UINT consumes_;
    std::vector<std::string>* trace_;
    const char* name_;
    int* deaths_;
};

// The key travels as the creation parameter, where the creation hook can compare it with the keys
// on stack_. Without a parent the window is a top-level one.
HWND CreateWithKey(uint64_t key, HWND parent = nullptr)
{
    return CreateWindowExW(0, u"Static", u"", parent ? WS_CHILD : 0, 0, 0, 10, 10, parent, nullptr, nullptr,
                           reinterpret_cast<LPVOID>(key));
}

TEST_F(Framework, HookBindsBeforeTheFirstMessageAndNcDestroyEndsTheBinding)
{
    LoggingWindow w;
    // The push has to come before the creation, because the first messages arrive while
    // CreateWindowExW is still running.
    stack_.Push(0x1234, &w);
    HWND h = CreateWithKey(0x1234);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(stack_.Count(), 0) << "the matched entry leaves the stack";
    EXPECT_EQ(w.GetHandle(), h);
    ASSERT_FALSE(w.seen.empty());
    // The creation messages, the very first included, went through the object.
    EXPECT_TRUE(w.seen.front() == WM_GETMINMAXINFO || w.seen.front() == WM_NCCREATE) << w.seen.front();
    EXPECT_NE(std::find(w.seen.begin(), w.seen.end(), WM_NCCREATE), w.seen.end());
    EXPECT_NE(std::find(w.seen.begin(), w.seen.end(), WM_CREATE), w.seen.end());
    EXPECT_EQ(SendMessageW(h, WM_APP + 50, 0, 0), 77);

    DestroyWindow(h);
    // WM_NCDESTROY is the last message a window receives, so the handle, the previous procedure
    // and the table entry can be dropped there and not earlier.
    EXPECT_EQ(w.seen.back(), WM_NCDESTROY);
    EXPECT_EQ(w.destroys, 1);
    EXPECT_EQ(w.GetHandle(), nullptr);
    EXPECT_EQ(w.PreviousProc(), nullptr);
    EXPECT_EQ(table_.Count(), 0);
    // The object outlives its window and is destroyed later without
    // touching the dead handle (its destructor runs at scope end).
}

TEST_F(Framework, ChainRunsFrontToBackAndEndsInTheWindow)
{
    LoggingWindow w;
    stack_.Push(1, &w);
    HWND h = CreateWithKey(1);
    std::vector<std::string> trace;
    int deaths = 0;
    auto* back = new Node(WM_APP + 41, &trace, "back", &deaths);
    auto* front = new Node(WM_APP + 42, &trace, "front", &deaths);
    // Link puts a handler in front of those already there: linking back and then front gives the
    // order front, back.
    w.Link(back);
    w.Link(front);

    // Drops the creation messages, so that the counts below cover the sent messages alone.
    w.seen.clear();
    SendMessageW(h, WM_APP + 40, 0, 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"front", "back"}));
    EXPECT_EQ(w.seen, std::vector<UINT>{WM_APP + 40}) << "passed on to the window last";

    EXPECT_EQ(SendMessageW(h, WM_APP + 41, 0, 0), 5);
    EXPECT_EQ(w.seen.size(), 1u) << "a consumed message never reaches the window or the previous procedure";

    // After a successful Unlink the node belongs to the caller, who deletes it. A second Unlink
    // finds nothing and answers false.
    ASSERT_TRUE(w.Unlink(back));
    EXPECT_FALSE(w.Unlink(back));
    delete back;
    EXPECT_EQ(SendMessageW(h, WM_APP + 41, 0, 0), 0) << "the unlinked node no longer consumes";
    DestroyWindow(h);
    { // the window's destructor destroys the nodes still linked
        LoggingWindow other;
        other.Link(new Node(0, &trace, "x", &deaths));
        other.Link(new Node(0, &trace, "y", &deaths));
    }
    // One node deleted by hand and two by the destructor of other: 1 + 2 = 3. The node front is
    // still linked to w and goes later.
    EXPECT_EQ(deaths, 3);
}

TEST_F(Framework, WindowsWithDifferentKeysBindToTheirOwnObjects)
{
    LoggingWindow a, b;
    // Both entries wait on the stack together, so creating the windows in reverse shows that the
    // match goes by key and not by position.
    stack_.Push(0xA, &a);
    stack_.Push(0xB, &b);
    HWND hb = CreateWithKey(0xB); // created in the other order
    HWND ha = CreateWithKey(0xA);
    EXPECT_EQ(a.GetHandle(), ha);
    EXPECT_EQ(b.GetHandle(), hb);
    EXPECT_EQ(table_.Find(ha), &a);
    EXPECT_EQ(table_.Find(hb), &b);
    // A window whose key matches nothing stays unbound.
    HWND stray = CreateWithKey(0xC);
    // FindOrNull is used because Find throws for a handle that is not listed.
    EXPECT_EQ(table_.FindOrNull(stray), nullptr);
    DestroyWindow(ha);
    DestroyWindow(hb);
    DestroyWindow(stray);
}

TEST_F(Framework, DestroyedObjectGivesTheWindowBackToItsProcedure)
{
    HWND h;
    {
        LoggingWindow w;
        stack_.Push(3, &w);
        h = CreateWithKey(3);
        ASSERT_EQ(w.GetHandle(), h);
    }
    // The destructor has taken the entry out of the table and replaced CommonWindowProc, so
    // messages sent from here on go to the window's own procedure. TakeQuit gives -1 when no quit
    // was posted.
    EXPECT_EQ(table_.Count(), 0);
    EXPECT_NE(GetWindowLongPtrW(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&KVW::CommonWindowProc));
    EXPECT_EQ(SendMessageW(h, WM_APP + 50, 0, 0), 0);
    EXPECT_EQ(TakeQuit(), -1);
    DestroyWindow(h);
}

TEST_F(Framework, UnknownHandleInTheCommonProcedureEndsTheLoopAsFatal)
{
    LoggingWindow w;
    stack_.Push(4, &w);
    HWND h = CreateWithKey(4);
    table_.Remove(h); // as if the object had gone without unbinding
    // The common procedure finds no object for the handle, so it answers 0 and asks the loop to
    // end.
    EXPECT_EQ(SendMessageW(h, WM_APP + 50, 0, 0), 0);
    EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210001u));
    // The entry goes back in, so that the window and the object can still part in the regular way.
    table_.Insert(h, &w);
    DestroyWindow(h);
}

// Delegates: family exceptions end the loop with their own code and the
// dispatch answers its fixed result; others reach the common procedure.
struct Thrower : KVW::HitTestHandler, KVW::SetCursorHandler, KVW::TimerHandler, KVW::DlgCodeHandler {
    bool family = true;
    // Marked noreturn so that the overrides below that have a result need no return statement.
    [[noreturn]] void Throw()
    {
        if (family)
            throw KVS::ERange();
        throw 42;
    }
    LRESULT OnHitTest(KVW::Window*, int, int) override { Throw(); }
    bool OnSetCursor(KVW::Window*, WPARAM, UINT, UINT) override { Throw(); }
    void OnTimer(KVW::Window*, UINT_PTR) override { Throw(); }
    LRESULT OnGetDlgCode(KVW::Window*, KVW::Message*) override { Throw(); }
};

class DelegateWindow : public LoggingWindow {
public:
    Thrower thrower;
    LRESULT Handle(KVW::Window* w, KVW::Message* m) override
    {
        // Four messages go to the thrower. The rest, creation and destruction among them, must
        // take the base path, or the window could not be built and torn down.
        switch (m->msg) {
        case WM_NCHITTEST:
            return KVW::HitTestHandler::Dispatch(&thrower, this, m);
        case WM_SETCURSOR:
            return KVW::SetCursorHandler::Dispatch(&thrower, this, m);
        case WM_TIMER:
            return KVW::TimerHandler::Dispatch(&thrower, this, m);
        case WM_GETDLGCODE:
            return KVW::DlgCodeHandler::Dispatch(&thrower, this, m);
        default:
            return LoggingWindow::Handle(w, m);
        }
    }
};

TEST_F(Framework, DelegateFailuresEndTheLoop)
{
    DelegateWindow w;
    stack_.Push(5, &w);
    HWND h = CreateWithKey(5);
    // The answer each dispatch gives when its delegate throws a family exception. With the int
    // exception the answer is 0 in all four cases, since the common procedure gives it.
    const struct {
        UINT msg;
        LRESULT answer;
    } cases[] = {{WM_NCHITTEST, -2}, {WM_SETCURSOR, 1}, {WM_TIMER, 0}, {WM_GETDLGCODE, 0x100}};
    for (const auto& c : cases) {
        w.thrower.family = true;
        EXPECT_EQ(SendMessageW(h, c.msg, 0, 0), c.answer) << c.msg;
        // A family exception ends the loop with its own code, here 0x85210007 of ERange. The int
        // has no code, so the general 0x85210001 is used, the same as for an unknown handle.
        EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210007u)) << c.msg;
        w.thrower.family = false;
        EXPECT_EQ(SendMessageW(h, c.msg, 0, 0), 0) << c.msg;
        EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210001u)) << c.msg;
    }
    DestroyWindow(h);
}

TEST_F(Framework, MessageCarriesTheNotificationCode)
{
    NMHDR header{nullptr, 0, static_cast<UINT>(-3)};
    // The code depends on the message: the high word of wParam for WM_APP, the code field of the
    // NMHDR behind lParam for WM_APP + 1, and 0 for WM_COMMAND itself, although its wParam is the
    // same as in the first case.
    EXPECT_EQ(KVW::MakeMessage(WM_APP, MAKEWPARAM(7, 0x0300), 0).code, 0x0300u);
    EXPECT_EQ(KVW::MakeMessage(WM_APP + 1, 7, reinterpret_cast<LPARAM>(&header)).code, static_cast<UINT>(-3));
    EXPECT_EQ(KVW::MakeMessage(WM_COMMAND, MAKEWPARAM(7, 0x0300), 0).code, 0u);
}

TEST(WindowTableChecks, InsertAtAndRemoveReportMisuse)
{
    KVW::WindowTable t;
    // In an empty table 0 is the one valid index: 1 lies past the end and -1 before the start.
    EXPECT_THROW(t.InsertAt(1, {reinterpret_cast<HWND>(8), nullptr}), KVS::ERange);
    EXPECT_THROW(t.InsertAt(-1, {reinterpret_cast<HWND>(8), nullptr}), KVS::ERange);
    t.InsertAt(0, {reinterpret_cast<HWND>(8), nullptr});
    // Removing handle 9 while only 8 is listed is an error and not a silent no-op.
    EXPECT_THROW(t.Remove(reinterpret_cast<HWND>(9), nullptr), KVS::EInternal);
    t.Remove(reinterpret_cast<HWND>(8), nullptr);
    EXPECT_EQ(t.Count(), 0);
    EXPECT_THROW(KVW::Windows(), KVS::EInternal) << "no registry attached outside the fixture";
}

} // namespace
