/*
 * Decodes a dialog template into a DialogTemplate without creating any window. ParseDialogTemplate
 * walks the block once from front to back through a Reader, which checks each single read against
 * the bytes left before it moves on. A field that does not fit ends the walk through Malformed,
 * and the output may then hold the fields read so far. Text is copied, but creationData points
 * into the caller's block, which must outlive its use. Item class ordinals are not checked here,
 * so the caller has to handle one that ItemClassNameOfOrdinal does not know.
 */
#include "platform/ui/DialogTemplate.h"

#include <cstring>
#include <new>

#include "base/Exceptions.h"

namespace Ui {

namespace {

// Keeps pos_ <= size_, so size_ - pos_ cannot wrap. The checks subtract instead of adding n to
// pos_, because the size may be close to the largest size_t, as CreateFromTemplate passes it.
class Reader {
public:
    Reader(const BYTE* base, size_t size) : base_(base), size_(size) {}

    bool Word(WORD& w)
    {
        if (size_ - pos_ < 2)
            return false;
        std::memcpy(&w, base_ + pos_, 2);
        pos_ += 2;
        return true;
    }
    bool Bytes(void* out, size_t n)
    {
        if (size_ - pos_ < n)
            return false;
        std::memcpy(out, base_ + pos_, n);
        pos_ += n;
        return true;
    }
    bool Skip(size_t n)
    {
        if (size_ - pos_ < n)
            return false;
        pos_ += n;
        return true;
    }
    bool AlignTo4()
    {
        // Rounds the offset, not the address: 5 becomes 8, and 8 stays 8.
        const size_t aligned = (pos_ + 3) & ~size_t{3};
        if (aligned > size_)
            return false;
        pos_ = aligned;
        return true;
    }
    // A string up to and including its terminating 0.
    bool String(std::u16string& out)
    {
        out.clear();
        for (;;) {
            WORD w;
            if (!Word(w))
                return false;
            if (w == 0)
                return true;
            out.push_back(static_cast<char16_t>(w));
        }
    }
    bool Name(TemplateName& name)
    {
        WORD first;
        if (!Word(first))
            return false;
        name = TemplateName{};
        if (first == 0)
            return true;
        name.present = true;
        if (first == 0xFFFF)
            return Word(name.ordinal);
        // The first word has already been consumed to tell the forms apart, so it is put back in
        // front of the rest.
        name.text.push_back(static_cast<char16_t>(first));
        std::u16string rest;
        if (!String(rest))
            return false;
        name.text += rest;
        return true;
    }
    size_t Pos() const { return pos_; }
    const BYTE* At(size_t pos) const { return base_ + pos; }

private:
    const BYTE* base_;
    size_t size_;
    size_t pos_ = 0;
};

bool Malformed()
{
    SetLastError(ERROR_INVALID_DATA);
    return false;
}

} // namespace

LPCWSTR ItemClassNameOfOrdinal(WORD ordinal)
{
    switch (ordinal) {
    case 0x0080: return u"Button";
    case 0x0081: return u"Edit";
    case 0x0082: return u"Static";
    case 0x0083: return u"ListBox";
    case 0x0084: return u"ScrollBar";
    case 0x0085: return u"ComboBox";
    default: return nullptr;
    }
}

bool ParseDialogTemplate(const void* data, size_t size, DialogTemplate& out)
{
    if (!data)
        return Malformed();
    try {
        Reader r(static_cast<const BYTE*>(data), size);
        out = DialogTemplate{};
        WORD signature[2];
        if (size >= 4) {
            std::memcpy(signature, data, 4);
            // Tested before the header is read, since the classic form would take these two words
            // for its style.
            if (signature[0] == 1 && signature[1] == 0xFFFF) {
                SetLastError(ERROR_NOT_SUPPORTED);
                return false;
            }
        }
        DLGTEMPLATE header;
        if (!r.Bytes(&header, sizeof header))
            return Malformed();
        out.style = header.style;
        out.exStyle = header.dwExtendedStyle;
        out.x = header.x;
        out.y = header.y;
        out.cx = header.cx;
        out.cy = header.cy;
        if (!r.Name(out.menu) || !r.Name(out.className))
            return Malformed();
        // The title has no ordinal form; a leading 0xFFFF is a character.
        if (!r.String(out.title.text))
            return Malformed();
        out.title.present = !out.title.text.empty();
        // Without DS_SETFONT the template has no font fields, and reading them would consume bytes
        // of the first item.
        if (out.style & DS_SETFONT) {
            if (!r.Word(out.fontPoints) || !r.String(out.fontFace))
                return Malformed();
        }
        out.items.reserve(header.cdit);
        for (WORD i = 0; i < header.cdit; ++i) {
            // Aligned before each item rather than after it, so the last one needs no padding and
            // out.size ends right behind its data.
            if (!r.AlignTo4())
                return Malformed();
            DialogItemTemplate item;
            item.offset = r.Pos();
            DLGITEMTEMPLATE it;
            if (!r.Bytes(&it, sizeof it))
                return Malformed();
            item.style = it.style;
            item.exStyle = it.dwExtendedStyle;
            item.x = it.x;
            item.y = it.y;
            item.cx = it.cx;
            item.cy = it.cy;
            item.id = it.id;
            // Unlike the dialog itself, an item has no default class, so an absent one is
            // malformed.
            if (!r.Name(item.className) || !item.className.present || !r.Name(item.title))
                return Malformed();
            // Taken before the size word is read, because creationData has to address that word.
            // With the word at offset 40 and a value of 6, reading continues at 48.
            const size_t sizePos = r.Pos();
            if (!r.Word(item.creationSize) || !r.Skip(item.creationSize))
                return Malformed();
            if (item.creationSize != 0)
                item.creationData = reinterpret_cast<const WORD*>(r.At(sizePos));
            out.items.push_back(std::move(item));
        }
        out.size = r.Pos();
        return true;
    } catch (const std::bad_alloc&) {
        throw KVS::EOutOfMemory();
    }
}

} // namespace Ui
