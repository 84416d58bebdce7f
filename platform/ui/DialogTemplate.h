// Reading of classic in-memory dialog templates: a DLGTEMPLATE header, then
// menu, class and title (each 0x0000, 0xFFFF with an ordinal, or a string
// with its terminating 0), the font (point size and face) when DS_SETFONT is
// set, and on the next 4-byte boundary the items. Each item is a
// DLGITEMTEMPLATE, its class and title in the same forms, then its creation
// data: a size word followed by that many bytes. Items start on 4-byte
// boundaries counted from the start of the template.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/ui/User.h"

namespace Ui {

// A menu, class or title field: absent, an ordinal, or a name.
struct TemplateName {
    bool present = false;
    WORD ordinal = 0; // nonzero for the ordinal form
    std::u16string text;
};

struct DialogItemTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    WORD id = 0;
    TemplateName className;
    TemplateName title;
    // Address of the creation-data size word inside the template; null when
    // the size is 0 (no creation data).
    const WORD* creationData = nullptr;
    WORD creationSize = 0;
    size_t offset = 0; // of the item from the template start
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    TemplateName menu;
    TemplateName className;
    TemplateName title;
    WORD fontPoints = 0; // with DS_SETFONT
    std::u16string fontFace;
    std::vector<DialogItemTemplate> items;
    size_t size = 0; // bytes up to the end of the last item's creation data
};

// Reads a template of at most `size` bytes. False (last error
// ERROR_INVALID_DATA) when it is cut short or malformed, ERROR_NOT_SUPPORTED
// for the extended form; KVS::EOutOfMemory when memory runs out.
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplate& out);

// The class name an item's class ordinal stands for, null for an unknown one.
LPCWSTR ItemClassNameOfOrdinal(WORD ordinal);

} // namespace Ui
