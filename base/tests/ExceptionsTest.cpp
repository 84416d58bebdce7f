#include <gtest/gtest.h>

#include <new>

#include "base/Exceptions.h"

namespace {

struct NotInFamily {};

template <class E>
HRESULT CodeOf()
{
    try {
        throw E();
    } catch (const KVS::Exception& e) {
        return e.code;
    }
}

TEST(Exceptions, EveryClassCarriesItsCode)
{
    struct Row { HRESULT got; uint32_t want; };
    const Row rows[] = {
        {CodeOf<KVS::EFatal>(), 0x85210001}, {CodeOf<KVS::EInternal>(), 0x85210002},
        {CodeOf<KVS::EDebug>(), 0x85210003}, {CodeOf<KVS::EOutOfMemory>(), 0x85210004},
        {CodeOf<KVS::EOutOfResource>(), 0x85210005}, {CodeOf<KVS::EDivisionByZero>(), 0x85210006},
        {CodeOf<KVS::ERange>(), 0x85210007}, {CodeOf<KVS::EOverflow>(), 0x85210008},
        {CodeOf<KVG::EFineOverflow>(), 0x85210008}, {CodeOf<KVS::EInvalidPtr>(), 0x85210009},
        {CodeOf<KVS::EType>(), 0x8521000A}, {CodeOf<KVS::EParam>(), 0x8521000B},
        {CodeOf<KVS::EParse>(), 0x8521000C}, {CodeOf<KVS::EUTF8>(), 0x8521000D},
        {CodeOf<KVS::EFileFormat>(), 0x8521000F}, {CodeOf<KVS::EThread>(), 0x85210011},
        {CodeOf<KVS::EWinFileOp>(), 0x85210013}, {CodeOf<KVS::EWinRegestryOp>(), 0x85210014},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(static_cast<uint32_t>(r.got), r.want);
        EXPECT_LT(r.got, 0) << "system codes are failures";
    }
}

TEST(Exceptions, FineOverflowIsCaughtAsOverflow)
{
    try {
        throw KVG::EFineOverflow();
    } catch (const KVS::EOverflow& e) {
        EXPECT_EQ(static_cast<uint32_t>(e.code), 0x85210008u);
        return;
    }
    FAIL();
}

TEST(Exceptions, CatchSiteRule)
{
    EXPECT_EQ(KVS::GuardedCall([] {}), S_OK);
    EXPECT_EQ(KVS::GuardedCall([] { throw KVS::ERange(); }), static_cast<HRESULT>(0x85210007u));
    EXPECT_EQ(KVS::GuardedCall([] { throw NotInFamily(); }), E_FAIL);
    EXPECT_EQ(KVS::GuardedCall([] { KVS::ThrowInternalError(); }), static_cast<HRESULT>(0x85210002u));
    EXPECT_EQ(KVS::GuardedCall([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(KVS::GuardedCall([] { throw std::bad_array_new_length(); }), E_OUTOFMEMORY);
    // A body that answers a code has it passed through, failures and successes alike.
    EXPECT_EQ(KVS::GuardedCall([] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(KVS::GuardedCall([] { return E_INVALIDARG; }), E_INVALIDARG);
    EXPECT_EQ(KVS::GuardedCall([]() -> HRESULT { throw KVS::EParam(); }), static_cast<HRESULT>(0x8521000Bu));
    KVS::EFileFormat ff(42);
    EXPECT_EQ(ff.line, 42);
}

TEST(Exceptions, ThrowIfFailedKeepsTheCode)
{
    EXPECT_NO_THROW(KVS::ThrowIfFailed(S_OK));
    EXPECT_NO_THROW(KVS::ThrowIfFailed(S_FALSE));
    EXPECT_NO_THROW(KVS::ThrowIfFailed(0x7FFFFFFF));
    const HRESULT hr = static_cast<HRESULT>(0x80070005u);
    EXPECT_EQ(KVS::GuardedCall([&] { KVS::ThrowIfFailed(hr); }), hr);
}

} // namespace
