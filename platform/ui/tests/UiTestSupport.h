// Helpers of the window-core tests: a template writer in the framework's
// form and a backend that counts live peers.
#pragma once

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/UiBackend.h"

namespace UiTest {

// Writes classic templates word by word the way the window framework does:
// font "MS Shell Dlg" 10, a padding word after an odd-length title, ordinal
// classes for the five standard names, creation data {2, 0}, items on
// 4-byte boundaries.
class TemplateWriter {
public:
    struct Item {
        DWORD style;
        std::u16string cls;
        std::u16string text;
        int16_t x = 0, y = 0, cx = 40, cy = 12;
    };

    TemplateWriter(DWORD style, std::u16string title, int16_t cx = 200, int16_t cy = 100)
        : style_(style), title_(std::move(title)), cx_(cx), cy_(cy)
    {
    }
    TemplateWriter& Add(Item item)
    {
        items_.push_back(std::move(item));
        return *this;
    }

    std::vector<WORD> Build() const
    {
        std::vector<WORD> w;
        auto dword = [&](DWORD v) {
            w.push_back(static_cast<WORD>(v & 0xFFFF));
            w.push_back(static_cast<WORD>(v >> 16));
        };
        auto text = [&](const std::u16string& s) {
            for (char16_t c : s)
                w.push_back(c);
            w.push_back(0);
        };
        dword(style_ | DS_SETFONT);
        dword(0);
        w.push_back(static_cast<WORD>(items_.size()));
        for (int16_t v : {int16_t(10), int16_t(10), cx_, cy_})
            w.push_back(static_cast<WORD>(v));
        w.push_back(0);
        w.push_back(0);
        text(title_);
        w.push_back(10);
        text(u"MS Shell Dlg");
        if (title_.size() % 2)
            w.push_back(0);
        WORD id = 1;
        for (const Item& it : items_) {
            dword(it.style);
            dword(0);
            for (int16_t v : {it.x, it.y, it.cx, it.cy})
                w.push_back(static_cast<WORD>(v));
            w.push_back(id++);
            WORD ordinal = it.cls == u"Button" ? 0x80 : it.cls == u"Edit" ? 0x81 : it.cls == u"Static" ? 0x82
                         : it.cls == u"ListBox" ? 0x83 : it.cls == u"ComboBox" ? 0x85 : 0;
            if (ordinal) {
                w.push_back(0xFFFF);
                w.push_back(ordinal);
            } else {
                text(it.cls);
            }
            text(it.text);
            w.push_back(2);
            w.push_back(0);
            if (w.size() % 2)
                w.push_back(0);
        }
        return w;
    }

private:
    DWORD style_;
    std::u16string title_;
    int16_t cx_, cy_;
    std::vector<Item> items_;
};

inline const DLGTEMPLATE* AsTemplate(const std::vector<WORD>& words)
{
    return reinterpret_cast<const DLGTEMPLATE*>(words.data());
}

// Counts peers so that a test can see that nothing was left behind.
class CountingBackend : public Ui::NullUiBackend {
public:
    std::set<HWND> live;
    std::vector<HWND> destroyed;
    bool refuse = false;
    bool CreatePeer(const Ui::PeerDescription& p) override
    {
        if (refuse) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        live.insert(p.hwnd);
        return true;
    }
    void DestroyPeer(HWND h) override
    {
        live.erase(h);
        destroyed.push_back(h);
    }
};

// Installs a backend for one test.
class BackendScope {
public:
    explicit BackendScope(Ui::UiBackend* b) { Ui::SetUiBackend(b); }
    ~BackendScope() { Ui::SetUiBackend(nullptr); }
};

// Removes every message left in this thread's queue.
inline void DrainQueue()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
}

} // namespace UiTest
