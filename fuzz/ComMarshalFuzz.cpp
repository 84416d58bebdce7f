// The envelope of marshalled interface data (CoUnmarshalInterface and
// CoReleaseMarshalData), as it arrives from another process inside a call.
// Input: one byte (bit 0: release instead of unmarshal; bits 1-2: the
// interface asked for), then the envelope. A standard reference whose
// process token is 0 is given this process's token, and an object id of 0
// the id of an object this process exports, so the paths of references that
// come home are reached too.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzCom.h"
#include "platform/com/Internal.h"

namespace {

fuzz::ByValueFactory* g_factory = nullptr;

constexpr size_t kTokenAt = 4 + 1 + 16;      // magic, kind, interface
constexpr size_t kEndpointAt = kTokenAt + 8 + 2; // token, endpoint length

// Marshals the exported object once more and returns the envelope.
std::vector<uint8_t> ExportOnce()
{
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(CoMarshalInterface(stream, IID_IClassFactory, g_factory, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL)))
        fuzz::Broken("cannot export the class object");
    std::vector<uint8_t> bytes;
    if (FAILED(Com::Detail::StreamBytes(stream, &bytes)))
        fuzz::Broken("cannot read the exported envelope");
    stream->Release();
    return bytes;
}

void ReleaseExport(const std::vector<uint8_t>& bytes)
{
    IStream* stream = fuzz::StreamOver(bytes.data(), bytes.size());
    CoReleaseMarshalData(stream);
    stream->Release();
}

// A standard envelope's fields that name this process, filled in.
void PointHome(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& exported)
{
    if (bytes.size() < kEndpointAt || bytes[4] != 1)
        return;
    static const uint8_t zeros[8] = {};
    if (std::memcmp(bytes.data() + kTokenAt, zeros, 8) == 0)
        std::memcpy(bytes.data() + kTokenAt, exported.data() + kTokenAt, 8);
    uint16_t length;
    std::memcpy(&length, bytes.data() + kEndpointAt - 2, 2);
    const size_t oidAt = kEndpointAt + length + 4;
    uint16_t exportedLength;
    std::memcpy(&exportedLength, exported.data() + kEndpointAt - 2, 2);
    const size_t exportedOidAt = kEndpointAt + exportedLength + 4;
    if (bytes.size() >= oidAt + 8 && std::memcmp(bytes.data() + oidAt, zeros, 8) == 0)
        std::memcpy(bytes.data() + oidAt, exported.data() + exportedOidAt, 8);
}

const IID* const kAsked[] = {&IID_IUnknown, &IID_IClassFactory, &IID_IMarshal, &IID_ISequentialStream};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartComProcess(COINIT_APARTMENTTHREADED);
    g_factory = fuzz::RegisterByValueClass(&fuzz::MakePlainByValue);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<uint8_t> exported = ExportOnce();
    std::vector<uint8_t> bytes(data + 1, data + size);
    PointHome(bytes, exported);
    IStream* stream = fuzz::StreamOver(bytes.data(), bytes.size());
    if (data[0] & 1) {
        CoReleaseMarshalData(stream);
    } else {
        void* object = reinterpret_cast<void*>(1);
        const HRESULT hr = CoUnmarshalInterface(stream, *kAsked[(data[0] >> 1) & 3], &object);
        if (SUCCEEDED(hr) != (object != nullptr))
            fuzz::Broken("CoUnmarshalInterface's result and pointer disagree");
        if (object)
            static_cast<IUnknown*>(object)->Release();
    }
    stream->Release();
    ReleaseExport(exported);
    return 0;
}
