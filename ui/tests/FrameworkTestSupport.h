// Shared pieces of the window-framework tests: a backend whose system
// controls keep the state a test needs to look at (items, selections, check
// marks, texts) and send the notifications Win32 sends; a record of the
// graphics calls; and a fixture that attaches a window table, a creation
// stack and the creation hook.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/UiBackend.h"
#include "platform/ui/CommCtrl.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/D2D.h"
#include "ui/Dialog.h"
#include "ui/Control.h"

namespace FwTest {

struct Sent {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

struct ListState {
    int columns = 0;
    std::vector<UINT> states; // one per row
    int selectionMark = -1;
    bool lieAboutSelection = false;
};

struct TreeItem {
    HTREEITEM parent;
    std::u16string text;
    bool expanded = false;
};

// System controls with enough behaviour for the framework's protocol.
class ControlsBackend : public Ui::NullUiBackend {
public:
    LRESULT ControlMessage(Ui::SystemClass kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    bool CreatePeer(const Ui::PeerDescription& p) override
    {
        if (refuseDialogs && p.kind == Ui::SystemClass::Dialog) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        return true;
    }

    // Messages the control procedures received, in order.
    std::vector<Sent> log;
    std::vector<Sent> Of(HWND hwnd, UINT msg) const;

    std::map<HWND, ListState> lists;
    std::map<HWND, std::vector<std::u16string>> combos;
    std::map<HWND, int> comboSelection;
    std::map<HWND, std::vector<std::u16string>> tabs;
    std::map<HWND, int> tabSelection;
    std::map<HTREEITEM, TreeItem> treeItems;
    bool refuseDialogs = false;
    bool refuseTabs = false;

private:
    uintptr_t nextTreeItem_ = 0x1000;
};

// Graphics calls as the fake graphics layer of the tests saw them.
struct GdiRecord {
    struct Invalidation {
        HWND hwnd;
        bool erase;
        bool whole;
    };
    std::vector<Invalidation> invalidations;
    std::map<HDC, COLORREF> textColor;
    std::map<HDC, COLORREF> bkColor;
    std::map<HBRUSH, COLORREF> brushes; // live solid brushes
    std::vector<HFONT> fonts;           // live fonts
    std::vector<int> fontHeights;
    HCURSOR cursor = nullptr;
    void Clear() { *this = GdiRecord(); }
};
GdiRecord& Gdi();

struct FactoryRecord {
    int created = 0;
    int released = 0;
    bool fail = false;
};
FactoryRecord& Factories();
int InvalidationsOf(HWND hwnd, bool erase);

// A table, a stack and the hook for one test, and the controls backend.
class Framework : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The quit code left in the queue, or -1 for none; empties the queue.
    static int TakeQuit();
    // Sends a child's notification the way its control does.
    static void Click(KVW::Control& c) { SendMessageW(c.GetHandle(), BM_CLICK, 0, 0); }
    static void Type(KVW::Control& c, const char16_t* text) { SetWindowTextW(c.GetHandle(), text); }
    static LRESULT Notify(KVW::Control& c, UINT code, NMHDR* header);
    // The dialog's WM_DRAWITEM of an owner-drawn static for the item
    // rectangle {0, 0, w, h}; the answer is the one the control gave.
    static LRESULT PaintItem(KVW::Control& c, int w, int h);

    KVW::WindowTable table_;
    KVW::CreationStack stack_;
    ControlsBackend backend_;
};

// A layout dialog whose script runs at the end of its initialisation; the
// script ends the dialog (or leaves it to the message loop).
class ScriptDialog : public KVW::LayoutDialog {
public:
    ScriptDialog(int kind, std::initializer_list<KVW::LayoutItem*> items, int16_t margin = 4)
        : LayoutDialog(margin, margin, margin, margin, kind, items)
    {
    }
    std::function<void(ScriptDialog&)> script;
    int closes = 0;
    int cancels = 0;
    int accepts = 0;

    bool OnInitDialog(KVW::Window* focus) override
    {
        LayoutDialog::OnInitDialog(focus);
        if (script)
            script(*this);
        return true;
    }
    void OnOK() override
    {
        ++accepts;
        LayoutDialog::OnOK();
    }
    void OnCancel() override
    {
        ++cancels;
        LayoutDialog::OnCancel();
    }
};

// Counts OnClose calls of the layout it sits in.
class CloseCounter : public KVW::LayoutItem {
public:
    int inits = 0;
    int closes = 0;
    void Measure() override {}
    void Place(KVW::TemplateList&, KVW::LayoutPoint, KVW::LayoutPoint, bool) override {}
    void OnInit(KVW::Dialog*) override { ++inits; }
    void OnClose(KVW::Dialog*) override { ++closes; }
    void SetHidden(bool) override {}
    void OnDisplayChange() override {}
};

// A fixed-size item that records where it was placed.
class FixedItem : public KVW::LayoutItem {
public:
    FixedItem(int16_t w, int16_t h, int16_t margin = 0, bool sx = false, bool sy = false)
    {
        geometry[0] = KVW::AxisGeometry{w, margin, margin, sx};
        geometry[1] = KVW::AxisGeometry{h, margin, margin, sy};
    }
    FixedItem& Margins(int16_t l, int16_t r, int16_t t, int16_t b)
    {
        geometry[0].before = l;
        geometry[0].after = r;
        geometry[1].before = t;
        geometry[1].after = b;
        return *this;
    }
    void Measure() override { ++measures; }
    void Place(KVW::TemplateList&, KVW::LayoutPoint a, KVW::LayoutPoint b, bool h) override
    {
        topLeft = a;
        bottomRight = b;
        hidden = h;
        ++places;
    }
    void OnInit(KVW::Dialog*) override {}
    void OnClose(KVW::Dialog*) override {}
    void SetHidden(bool h) override { hiddenCalls.push_back(h); }
    void OnDisplayChange() override {}

    int Left() const { return topLeft.x; }
    int Top() const { return topLeft.y; }
    int Width() const { return bottomRight.x - topLeft.x; }
    int Height() const { return bottomRight.y - topLeft.y; }

    KVW::LayoutPoint topLeft{-1, -1}, bottomRight{-1, -1};
    bool hidden = false;
    int measures = 0, places = 0;
    std::vector<bool> hiddenCalls;
};

} // namespace FwTest
