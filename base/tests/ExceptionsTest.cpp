/*
 * Checks that failures carry an HRESULT, the place of the throw and an optional reason, and that
 * these survive up to the catch site. Exceptions are thrown and caught through their base, or
 * passed through GuardedCall, which turns whatever the body throws into a code. FailureLine
 * composes the text from a code and a note, and LogCurrentFailure writes it to stderr from inside
 * a handler. Several tests compare exact source lines, so the statement recording __LINE__ must
 * stay directly above the one that fails.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "base/Exceptions.h"

namespace {

// Unrelated to KVS::Exception and to std::exception, so it stands for a type the catch site knows
// nothing about.
struct NotInFamily {};

// Throws a default-constructed E and reads the code through a reference to the base, which also
// proves that E derives from KVS::Exception. Any other type would escape to the test.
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
    // HRESULT is signed, while literals such as 0x85210001 exceed INT32_MAX, so the expected codes
    // are kept unsigned and the comparison casts.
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
        // The top bit marks failure in an HRESULT, which makes the signed value negative.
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

// The mapping under test: a normal return of a void body gives S_OK, a member of the family gives
// its own code, std::bad_alloc gives E_OUTOFMEMORY and anything else gives E_FAIL.
TEST(Exceptions, CatchSiteRule)
{
    EXPECT_EQ(KVS::GuardedCall([] {}), S_OK);
    EXPECT_EQ(KVS::GuardedCall([] { throw KVS::ERange(); }), static_cast<HRESULT>(0x85210007u));
    EXPECT_EQ(KVS::GuardedCall([] { throw NotInFamily(); }), E_FAIL);
    EXPECT_EQ(KVS::GuardedCall([] { KVS::ThrowInternalError(); }), static_cast<HRESULT>(0x85210002u));
    EXPECT_EQ(KVS::GuardedCall([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    // std::bad_array_new_length derives from std::bad_alloc, so it has to give the same answer.
    EXPECT_EQ(KVS::GuardedCall([] { throw std::bad_array_new_length(); }), E_OUTOFMEMORY);
    // A body that answers a code has it passed through, failures and successes alike.
    EXPECT_EQ(KVS::GuardedCall([] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(KVS::GuardedCall([] { return E_INVALIDARG; }), E_INVALIDARG);
    // The return type is spelled out because a lambda that only throws would deduce void and not
    // exercise the form that returns a code.
    EXPECT_EQ(KVS::GuardedCall([]() -> HRESULT { throw KVS::EParam(); }), static_cast<HRESULT>(0x8521000Bu));
    KVS::EFileFormat ff(42);
    EXPECT_EQ(ff.line, 42);
}

TEST(Exceptions, ThrowIfFailedKeepsTheCode)
{
    EXPECT_NO_THROW(KVS::ThrowIfFailed(S_OK));
    // S_FALSE is 1, and success covers each non-negative value up to 0x7FFFFFFF, so testing
    // against S_OK alone would be wrong.
    EXPECT_NO_THROW(KVS::ThrowIfFailed(S_FALSE));
    EXPECT_NO_THROW(KVS::ThrowIfFailed(0x7FFFFFFF));
    // A failure from outside the family's own range of codes must come back unchanged.
    const HRESULT hr = static_cast<HRESULT>(0x80070005u);
    EXPECT_EQ(KVS::GuardedCall([&] { KVS::ThrowIfFailed(hr); }), hr);
}

} // namespace

namespace {

int throwLine = 0;

[[noreturn]] void ThrowBare()
{
    // The + 1 names the throw on the following line; anything inserted between the two breaks the
    // comparison in the test.
    throwLine = __LINE__ + 1;
    throw KVS::EInternal();
}

} // namespace

// A throw site gets its place without saying it; the log line names it from
// the tree's root, with the reason and, for a failure at an unknown, its
// cell. Nothing unknown is written.
TEST(Exceptions, TheLogLineNamesThePlaceTheReasonAndTheCell)
{
    std::string bare;
    try {
        ThrowBare();
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(e.code, KVS::EInternal().code);
        EXPECT_EQ(e.where.line(), unsigned(throwLine));
        EXPECT_EQ(e.reason, nullptr);
        bare = KVS::FailureLine(e.code, e);
    }
    EXPECT_EQ(bare, "failed with 0x85210002 [base/tests/ExceptionsTest.cpp:" + std::to_string(throwLine) + "]");

    // An empty note adds neither a reason nor a place, so just the code is printed.
    KVS::FailureNote note{};
    EXPECT_EQ(KVS::FailureLine(E_FAIL, note), "failed with 0x80004005");
    note.reason = "dependent rows from row";
    note.index = 17;
    EXPECT_EQ(KVS::FailureLine(E_FAIL, note), "failed with 0x80004005: dependent rows from row 17");
    // -1 means no index, so the 17 disappears from the text. A negative row in a cell, by
    // contrast, is printed as it stands.
    note.index = -1;
    note.place = KVS::CellPlace{-2, 30, 0};
    EXPECT_EQ(KVS::FailureLine(E_FAIL, note),
              "failed with 0x80004005: dependent rows from row at cell (row -2, col 30), layer 0");

    // The shared tail and ThrowIfFailed are placed at their callers.
    int line = 0;
    try {
        // The line recorded is that of the call, which must be reported instead of a line inside
        // the helper.
        line = __LINE__ + 1;
        KVS::ThrowInternalError("no entry for the key");
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(e.where.line(), unsigned(line));
        EXPECT_STREQ(e.reason, "no entry for the key");
    }
    try {
        line = __LINE__ + 1;
        KVS::ThrowIfFailed(E_POINTER);
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(e.code, E_POINTER);
        EXPECT_EQ(e.where.line(), unsigned(line));
    }

    // The log line itself, on stderr: one line, the caller's words first.
    testing::internal::CaptureStderr();
    try {
        line = __LINE__ + 1;
        throw KVS::ERange("a count below 0");
    } catch (...) {
        // It is given no exception object, so it has to be called while the handler is active.
        KVS::LogCurrentFailure("the test");
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "tessaro: the test failed with 0x85210007: a count below 0 [base/tests/ExceptionsTest.cpp:" +
                       std::to_string(line) + "]\n");
}

// An uncoded failure keeps out of the family's handlers and reports E_FAIL,
// with a note all the same.
TEST(Exceptions, AnUncodedFailureHasANoteButNoCode)
{
    int line = 0;
    TESSARO_DECLARE_UNCODED_FAILURE(ELocalFailure);
    // The family's handler comes first on purpose: if the type derived from KVS::Exception, it
    // would be caught there and recorded as a failure.
    try {
        line = __LINE__ + 1;
        throw ELocalFailure("what went wrong");
    } catch (const KVS::Exception&) {
        ADD_FAILURE() << "caught as a member of the family";
    } catch (const KVS::UncodedFailure& e) {
        EXPECT_EQ(e.code, E_FAIL);
        EXPECT_EQ(e.where.line(), unsigned(line));
        EXPECT_STREQ(e.reason, "what went wrong");
        EXPECT_EQ(e.refusal, nullptr);
    }
    EXPECT_EQ(KVS::GuardedCall([] { throw ELocalFailure(); }), E_FAIL);
}
