// The registry layer's key and value calls. The input is a program of Reg*
// calls run on a fresh database: each call is one opcode byte and its
// arguments (handles from a small table of the roots and the keys opened so
// far, names as UTF-16 units, buffer sizes, value data).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/registry/Registry.h"

namespace {

// Path of the database file, set once in LLVMFuzzerInitialize and used by FreshDatabase to delete
// the files between inputs.
std::string g_path;

// The input read front to back; past its end every value is 0.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Cannot wrap, because both Take and TakeBytes clamp their length to it and so keep position_
    // at or below size_.
    size_t Left() const { return size_ - position_; }
    template <class T>
    T Take()
    {
        // The zero start fills in for missing bytes: with the single byte 0x34 left, a uint16_t
        // becomes 0x0034 on a little-endian machine. memcpy also allows reads at unaligned
        // positions.
        T value{};
        const size_t n = sizeof(T) < Left() ? sizeof(T) : Left();
        std::memcpy(&value, data_ + position_, n);
        position_ += n;
        return value;
    }
    std::vector<uint8_t> TakeBytes(size_t n)
    {
        // The result may be shorter than asked for, so callers must go by its size() and not by n.
        n = n < Left() ? n : Left();
        std::vector<uint8_t> out(data_ + position_, data_ + position_ + n);
        position_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// Handles: the three roots, then the keys the program opened (closed ones
// stay in the table, so stale handles are tried too).
struct Program {
    ByteReader& in;
    // Entries are only ever appended. The roots therefore stay at indexes 0 to 2, which the
    // closing loop at the end of a run relies on, and the table is never empty for the modulus in
    // Handle.
    std::vector<HKEY> handles{HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE};

    HKEY Handle()
    {
        const uint8_t pick = in.Take<uint8_t>();
        // 0xFF takes the next four bytes as a raw handle value that need not belong to an open
        // key. Other picks wrap around the table: with 5 handles, pick 7 gives index 2,
        // HKEY_LOCAL_MACHINE.
        if (pick == 0xFF)
            return reinterpret_cast<HKEY>(static_cast<uintptr_t>(in.Take<uint32_t>()));
        return handles[pick % handles.size()];
    }

    // A name, or null; the text stops at its first NUL as the callee sees it.
    struct Name {
        std::u16string text;
        bool null = false;
        // The pointer refers to this object's own text, so the Name must outlive the call it is
        // passed to.
        const WCHAR* Get() const { return null ? nullptr : text.c_str(); }
    };
    Name TakeName()
    {
        Name n;
        // 0xFFFF means a null name and is tested before the high bit, which it also has set. With
        // that bit the low 15 bits are the length, otherwise the low 5 bits: 0x8123 gives 291
        // units, 0x0123 gives 3.
        const uint16_t length = in.Take<uint16_t>();
        if (length == 0xFFFF) {
            n.null = true;
            return n;
        }
        // Mostly short names, sometimes around the limits.
        size_t units = length & 0x8000 ? length & 0x7FFF : length & 0x1F;
        // Stops when no whole unit is left, so a large length near the end of the input does not
        // pad the name with zeros. An odd last byte remains for the next argument.
        while (units-- > 0 && in.Left() >= 2)
            n.text.push_back(static_cast<WCHAR>(in.Take<uint16_t>()));
        return n;
    }

    // Every successful open or create must pass through here; a key missing from the table would
    // not be closed at the end and would show up in the open handle count.
    void Keep(LONG err, HKEY key)
    {
        if (err == ERROR_SUCCESS)
            handles.push_back(key);
    }

    void Step()
    {
        // Arguments are read into locals one statement at a time, because C++ does not fix the
        // order in which call arguments are evaluated and an input must replay as the same calls.
        switch (in.Take<uint8_t>() % 11) {
        case 0: {
            const HKEY parent = Handle();
            const Name name = TakeName();
            const REGSAM access = in.Take<uint32_t>();
            HKEY key = nullptr;
            Keep(RegOpenKeyExW(parent, name.Get(), 0, access, &key), key);
            break;
        }
        case 1: {
            const HKEY parent = Handle();
            const Name name = TakeName();
            const DWORD options = in.Take<uint8_t>() & 7;
            const REGSAM access = in.Take<uint32_t>();
            HKEY key = nullptr;
            DWORD disposition = 0;
            const LONG err = RegCreateKeyExW(parent, name.Get(), 0, nullptr, options, access, nullptr, &key,
                                             (in.Take<uint8_t>() & 1) ? &disposition : nullptr);
            // 0 is accepted because the call may have been given no disposition pointer, which
            // leaves the variable as it was.
            if (err == ERROR_SUCCESS && disposition != 0 && disposition != REG_CREATED_NEW_KEY &&
                disposition != REG_OPENED_EXISTING_KEY)
                fuzz::Broken("RegCreateKeyExW gave an unknown disposition");
            Keep(err, key);
            break;
        }
        case 2: {
            const HKEY key = Handle();
            const Name name = TakeName();
            // Gives 0 to 12, one past REG_QWORD (11), so an undefined type is tried as well.
            const DWORD type = in.Take<uint8_t>() % 13;
            const std::vector<uint8_t> data = in.TakeBytes(in.Take<uint8_t>());
            RegSetValueExW(key, name.Get(), 0, type, data.empty() ? nullptr : data.data(),
                           static_cast<DWORD>(data.size()));
            break;
        }
        case 3: {
            const HKEY key = Handle();
            const Name name = TakeName();
            // Bit 0 passes the type pointer, bit 1 the data buffer, bit 2 the size pointer.
            const uint8_t shape = in.Take<uint8_t>();
            const DWORD capacity = in.Take<uint8_t>();
            // One byte more than announced, so even a 0-byte buffer is a real
            // pointer (a null one asks for the size).
            std::vector<uint8_t> buffer(capacity + 1);
            DWORD type = 0, size = capacity;
            const LONG err = RegQueryValueExW(key, name.Get(), nullptr, shape & 1 ? &type : nullptr,
                                              shape & 2 ? buffer.data() : nullptr, shape & 4 ? &size : nullptr);
            // Checked only with both buffer and size passed: without a buffer, success reports the
            // size needed, which may exceed capacity.
            if (err == ERROR_SUCCESS && (shape & 6) == 6 && size > capacity)
                fuzz::Broken("RegQueryValueExW claims more than its buffer");
            break;
        }
        case 4: {
            const HKEY key = Handle();
            const DWORD index = in.Take<uint8_t>();
            const DWORD capacity = in.Take<uint16_t>() % 301u;
            // Filled with a nonzero unit so that a missing terminator is noticed; a zeroed buffer
            // would hide it.
            std::u16string name(capacity, u'\xFFFF');
            DWORD length = capacity;
            FILETIME* noTime = nullptr;
            const LONG err = RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, noTime);
            // The returned length excludes the terminator, so "ab" fits a capacity of 3 (length 2,
            // name[2] is 0) but not 2. The length test comes first and keeps the index inside the
            // buffer.
            if (err == ERROR_SUCCESS && (length >= capacity || name[length] != 0))
                fuzz::Broken("RegEnumKeyExW gave a name that does not fit its buffer");
            break;
        }
        case 5: {
            const HKEY key = Handle();
            const DWORD index = in.Take<uint8_t>();
            const DWORD nameCapacity = in.Take<uint16_t>() % 300u + 1;
            const DWORD dataCapacity = in.Take<uint8_t>();
            std::u16string name(nameCapacity, u'\xFFFF');
            std::vector<uint8_t> data(dataCapacity + 1);
            DWORD length = nameCapacity, size = dataCapacity, type = 0;
            const bool withData = (in.Take<uint8_t>() & 1);
            const LONG err = RegEnumValueW(key, index, name.data(), &length, nullptr, &type,
                                           withData ? data.data() : nullptr, &size);
            if (err == ERROR_SUCCESS && (length >= nameCapacity || name[length] != 0))
                fuzz::Broken("RegEnumValueW gave a name that does not fit its buffer");
            if (err == ERROR_SUCCESS && withData && size > dataCapacity)
                fuzz::Broken("RegEnumValueW claims more than its buffer");
            break;
        }
        case 6: {
            const HKEY key = Handle();
            const Name name = TakeName();
            RegDeleteKeyW(key, name.Get());
            break;
        }
        case 7: {
            const HKEY key = Handle();
            const Name name = TakeName();
            RegDeleteValueW(key, name.Get());
            break;
        }
        case 8:
            RegFlushKey(Handle());
            break;
        case 9:
            // The handle is not taken out of the table, so later steps can use it or close it
            // again.
            RegCloseKey(Handle());
            break;
        case 10:
            // The next call opens the database again; handles stay valid.
            tessaro_registry::CloseDatabase();
            break;
        }
    }
};

// Closes the database before unlinking its files, and removes the side files too, so that nothing
// written by the previous input reaches this one. A file that does not exist is ignored.
void FreshDatabase()
{
    tessaro_registry::CloseDatabase();
    for (const char* suffix : {"", "-wal", "-shm"})
        unlink((g_path + suffix).c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UsePrivateRegistry();
    // TESSARO_REGISTRY must be set by now, since a std::string cannot be assigned a null pointer.
    g_path = std::getenv("TESSARO_REGISTRY");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FreshDatabase();
    ByteReader in(data, size);
    Program program{in};
    // Each step consumes at least its opcode byte; the cap of 64 bounds the work for long inputs.
    for (int steps = 0; in.Left() > 0 && steps < 64; ++steps)
        program.Step();
    // Skips the three roots. Keys the program already closed are closed once more, and the result
    // is ignored.
    for (size_t i = 3; i < program.handles.size(); ++i)
        RegCloseKey(program.handles[i]);
    if (tessaro_registry::OpenHandleCount() != 0)
        fuzz::Broken("closing every handle left handles open");
    return 0;
}
