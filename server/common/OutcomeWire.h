// The serialized form of the outcomes' result containers (the containers
// themselves are in interfaces/OutcomeRecords.h).
//
// An outcome is sent as one buffer, sized exactly beforehand with checked
// 64-bit additions and made of whole rows; the receiver pulls it
// through a BufferedStreamReader and rebuilds each container at exactly the
// size it announces. Every count and dimension of the buffer is checked
// before use: a negative one is KVS::ERange, and the blocks behind a count
// grow only as their bytes arrive, so a buffer from another process can
// neither overflow a block nor make the receiver allocate what it does not
// send. A reader that fails frees everything it allocated.
//
// Encodings (each count an Int32, elements in index order, no padding):
//   array      n, then n elements
//   row list   n, then n arrays
//   table      rows, columns, then rows x columns elements (none when
//              either is 0)
//   table list n, then n tables
//   3D table   d0, d1, d2, then for i < d0 and j < d1 (i outer) row (i, j)
//              of d2 elements (none when any is 0)
//   3D list    n, then n 3D tables
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/Array.h"
#include "base/Owned.h"
#include "engine/spline/Containers.h"
#include "interfaces/OutcomeRecords.h"
#include "platform/win/Memory.h"
#include "server/common/ResidentAhead.h"
#include "server/common/StreamPrimitives.h"

// ---------------------------------------------------------------------------
// The buffer an outcome is serialized into, with the read position of the
// sequential stream that serves it. Its bytes are pieces in order: the
// counts, the scalars and blocks under kOutcomeKeptFrom bytes are copied into
// the buffer's own block, the larger blocks (rows, arrays) are read where
// they are, in the results the buffer took over (and frees with itself). So
// an outcome of hundreds of megabytes is never held twice, and nothing of it
// is copied before the receiver asks.
//
// A stream is read once, front to back: each large block of the results is
// freed as soon as the reader has passed its last byte, and its pointer in
// the results nulled (the containers' freeing skips null blocks); the freed
// pages go back to the system every kOutcomeGiveBackBytes. While an outcome
// crosses to a process of the same machine, the two processes together hold
// about one copy of it (what the receiver has, what the sender has yet to
// send) rather than two; a stochastic run's 100 node tables of 2001 x 2001
// nodes are 9.6 GB.

constexpr uint64_t kOutcomeKeptFrom = 4096;
constexpr uint64_t kOutcomeGiveBackBytes = uint64_t(64) << 20;

struct OutcomePiece {
    const uint8_t* at; // null: in the buffer's own block, from `offset`
    uint64_t offset;
    uint64_t size;
    // The pointer of the results that holds the block at `at` (a T*, seen
    // as its bytes), when the block is the buffer's to free once read; null
    // for bytes the buffer does not own.
    void* holder = nullptr;
};

struct OutcomeBuffer {
    std::vector<OutcomePiece> pieces;
    std::vector<uint8_t> own;
    void* results = nullptr; // the containers the pieces point into
    void (*freeResults)(void*) noexcept = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
    size_t piece = 0;       // the piece at the position
    uint64_t pieceRead = 0; // of which this much was read
    // The bytes of the results' large blocks not yet read (and so not yet
    // freed): what the sender still holds of the outcome besides its own
    // block and the records of its containers.
    uint64_t heldBytes = 0;
    // Freed since the heap last gave its pages back.
    uint64_t freedBytes = 0;
};

// The ISequentialStream::Read of a serialized outcome: copies what is left
// of the asked count, stores the count when `read` is not null, and answers
// S_OK for a full read, S_FALSE for a short one (0 bytes at the end). Every
// owned block whose last byte this call copies is freed before it returns.
HRESULT OutcomeBufferRead(OutcomeBuffer& buffer, void* destination, ULONG count, ULONG* read) noexcept;
void FreeOutcomeBuffer(OutcomeBuffer& buffer) noexcept;

// Sequential writing into a buffer whose size was computed beforehand. A
// first pass only counts (the pieces and the bytes copied), so that the
// second one allocates each list once.
class OutcomeWriter {
public:
    OutcomeWriter(OutcomeBuffer& buffer, bool counting) noexcept : buffer_(buffer), counting_(counting) {}

    // The sizes come from the same containers, so the buffer cannot run out;
    // should it, KVS::EInternal rather than a write past its end.
    //
    // `block` is a heap block (MemAlloc) of at least n bytes held by the
    // results the buffer takes over, and put only once: when it is read in
    // place, the buffer frees it once its bytes are read and nulls `block`.
    // It must stay as it is until then.
    template <class T>
    void PutBlock(T*& block, uint64_t n)
    {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T*) == sizeof(void*));
        if (n < kOutcomeKeptFrom) {
            Copy(block, n);
            return;
        }
        lastOwn_ = false;
        if (Take(n)) {
            buffer_.pieces.push_back(OutcomePiece{reinterpret_cast<const uint8_t*>(block), 0, n, &block});
            buffer_.heldBytes += n;
        }
    }
    template <class T>
    void PutScalar(T value)
    {
        static_assert(std::is_arithmetic_v<T>);
        Copy(&value, sizeof(T));
    }
    uint64_t Position() const noexcept { return position_; }
    size_t Pieces() const noexcept { return pieces_; }
    uint64_t OwnBytes() const noexcept { return own_; }

private:
    // Whether the bytes are to be written (not only counted).
    bool Take(uint64_t n)
    {
        if (n > buffer_.size - position_)
            throw KVS::EInternal();
        position_ += n;
        ++pieces_;
        return !counting_;
    }
    void Copy(const void* source, uint64_t n)
    {
        if (n == 0)
            return;
        const bool joined = lastOwn_;
        if (joined)
            --pieces_; // the last piece grows instead
        const uint64_t at = own_;
        own_ += n;
        lastOwn_ = true;
        if (!Take(n))
            return;
        std::vector<uint8_t>& own = buffer_.own;
        own.insert(own.end(), static_cast<const uint8_t*>(source), static_cast<const uint8_t*>(source) + n);
        if (joined)
            buffer_.pieces.back().size += n;
        else
            buffer_.pieces.push_back(OutcomePiece{nullptr, at, n});
    }

    OutcomeBuffer& buffer_;
    bool counting_;
    uint64_t position_ = 0;
    size_t pieces_ = 0;
    uint64_t own_ = 0;
    bool lastOwn_ = false;
};

template <class T>
T ReadWireScalar(BufferedStreamReader& reader)
{
    static_assert(std::is_arithmetic_v<T>);
    T value;
    reader.Read(&value, sizeof(T));
    return value;
}

// ---------------------------------------------------------------------------
// Per container kind: the size twin (which also refuses, with KVS::ERange, a
// container whose counts are negative or whose blocks are missing), the
// writer, and the reader into an empty container (which is set only when
// everything has been read).

namespace OutcomeWireDetail {

template <class T>
inline constexpr bool kIsElement = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>;

inline void CheckDims(int32_t a, int32_t b = 0, int32_t c = 0)
{
    if (a < 0 || b < 0 || c < 0)
        throw KVS::ERange();
}

// rows rows of cols elements each, held by `rows`.
template <class T>
void CheckRows(T* const* rows, int32_t rowCount, int32_t cols)
{
    if (rowCount == 0 || cols == 0)
        return;
    if (!rows)
        throw KVS::ERange();
    for (int32_t i = 0; i < rowCount; ++i)
        if (!rows[i])
            throw KVS::ERange();
}

template <class Reader>
void ReadInto(Reader& reader, void* destination, uint64_t bytes)
{
    reader.Read(destination, bytes);
}

} // namespace OutcomeWireDetail

// Arrays: of elements, or (a list) of containers.
template <class T>
void AddOutcomeSize(WireSize& size, const KVS::Array<T>& array)
{
    CheckHeldBlock(array.items, array.count);
    size.Add(4);
    if constexpr (kIsOutcomeContainer<T>) {
        for (const T& element : array)
            AddOutcomeSize(size, element);
    } else {
        static_assert(OutcomeWireDetail::kIsElement<T>);
        size.AddBlocks(array.count, sizeof(T));
    }
}

template <class T>
void WriteOutcome(OutcomeWriter& writer, KVS::Array<T>& array)
{
    writer.PutScalar<int32_t>(array.count);
    if constexpr (kIsOutcomeContainer<T>) {
        for (T& element : array)
            WriteOutcome(writer, element);
    } else {
        writer.PutBlock(array.items, uint64_t(array.count) * sizeof(T));
    }
}

template <class T>
void ReadOutcome(BufferedStreamReader& reader, KVS::Array<T>& array)
{
    const int32_t count = ReadWireScalar<int32_t>(reader);
    OutcomeWireDetail::CheckDims(count);
    T* items;
    if constexpr (kIsOutcomeContainer<T>) {
        items = ReadElementArray<T>(
            count,
            [&reader](T* slot) {
                *slot = T{};
                ReadOutcome(reader, *slot);
            },
            [](T& element) { FreeContainer(element); });
    } else {
        items = ReadBlockArray<T>(count, [&reader](void* destination, uint64_t bytes) {
            OutcomeWireDetail::ReadInto(reader, destination, bytes);
        });
    }
    array.items = items;
    array.count = count;
}

// Tables.
template <class T>
void AddOutcomeSize(WireSize& size, const RowTable<T>& table)
{
    static_assert(OutcomeWireDetail::kIsElement<T>);
    OutcomeWireDetail::CheckDims(table.rowCount, table.colCount);
    OutcomeWireDetail::CheckRows(table.rows, table.rowCount, table.colCount);
    size.Add(8);
    if (table.rowCount > 0 && table.colCount > 0) {
        WireSize row;
        row.AddBlocks(table.colCount, sizeof(T));
        size.AddBlocks(table.rowCount, row.total);
    }
}

template <class T>
void WriteOutcome(OutcomeWriter& writer, RowTable<T>& table)
{
    writer.PutScalar<int32_t>(table.rowCount);
    writer.PutScalar<int32_t>(table.colCount);
    if (table.rowCount > 0 && table.colCount > 0)
        for (int32_t i = 0; i < table.rowCount; ++i)
            writer.PutBlock(table.rows[i], uint64_t(table.colCount) * sizeof(T));
}

namespace OutcomeWireDetail {

// Rows allocated ahead of the reader while it fills them: at most this many
// bytes past the row being read, so a stream that announces more than it
// holds has made little more than that before it runs dry. Only for tables
// of rows up to a quarter of that and of at most kRowsAheadMaxRows rows,
// whose row pointers are made at once; any other table grows as its bytes
// arrive.
constexpr uint64_t kRowsAheadBytes = uint64_t(16) << 20;
constexpr int32_t kRowsAheadMaxRows = 65536;

// rowCount rows of cols elements; the block of row pointers is returned.
template <class T>
T** ReadRows(BufferedStreamReader& reader, int32_t rowCount, int32_t cols)
{
    const uint64_t rowBytes = uint64_t(cols) * sizeof(T);
    if (rowCount > 1 && rowCount <= kRowsAheadMaxRows && cols > 0 && rowBytes <= kRowsAheadBytes / 4 &&
        rowBytes * uint64_t(rowCount) >= ResidentAhead::kWorthIt) {
        KVS::OwnedBlock<T*> block(rowCount);
        T** const rows = block.Get();
        // Rows this process made ahead for such a table, while it was being
        // computed, come first.
        int32_t made = Win::BlocksAhead::Take(size_t(rowBytes), rowCount, reinterpret_cast<void**>(rows));
        KVS::AdoptBlocks(made);
        KVS::ScopeGuard undo([&] {
            for (int32_t i = made; i-- > 0;)
                KVS::MemFree(rows[i]);
        });
        {
            // Joined before the rows can go.
            ResidentAhead ahead(rowCount, size_t(rowBytes), made);
            const int32_t window = int32_t(std::max<uint64_t>(1, std::min<uint64_t>(kRowsAheadBytes / rowBytes,
                                                                                      uint64_t(rowCount))));
            for (int32_t k = 0; k < rowCount; ++k) {
                if (made <= k || (made < rowCount && made - k < window / 2)) {
                    const int32_t until = int32_t(std::min<int64_t>(int64_t(k) + window, rowCount));
                    for (; made < until; ++made)
                        rows[made] = static_cast<T*>(KVS::MemAllocArray(size_t(cols), sizeof(T)));
                    ahead.Offer(reinterpret_cast<void* const*>(rows), made);
                }
                ahead.Claim(k);
                ReadInto(reader, rows[k], rowBytes);
            }
        }
        undo.Dismiss();
        return block.Release();
    }
    return ReadElementArray<T*>(
        rowCount,
        [&reader, cols](T** slot) {
            *slot = ReadBlockArray<T>(
                cols, [&reader](void* destination, uint64_t bytes) { ReadInto(reader, destination, bytes); });
        },
        [](T*& row) { KVS::MemFree(row); });
}

} // namespace OutcomeWireDetail

template <class T>
void ReadOutcome(BufferedStreamReader& reader, RowTable<T>& table)
{
    const int32_t rows = ReadWireScalar<int32_t>(reader);
    const int32_t cols = ReadWireScalar<int32_t>(reader);
    OutcomeWireDetail::CheckDims(rows, cols);
    if (rows == 0 || cols == 0)
        return;
    table.rows = OutcomeWireDetail::ReadRows<T>(reader, rows, cols);
    table.rowCount = rows;
    table.colCount = cols;
}

// 3D tables.
template <class T>
void AddOutcomeSize(WireSize& size, const RowTable3D<T>& table)
{
    static_assert(OutcomeWireDetail::kIsElement<T>);
    OutcomeWireDetail::CheckDims(table.d0, table.d1, table.d2);
    size.Add(12);
    if (table.d0 == 0 || table.d1 == 0 || table.d2 == 0)
        return;
    if (!table.tables)
        throw KVS::ERange();
    for (int32_t k = 0; k < table.d0; ++k) {
        if (!table.tables[k])
            throw KVS::ERange();
        OutcomeWireDetail::CheckRows(table.tables[k], table.d1, table.d2);
    }
    WireSize row;
    row.AddBlocks(table.d2, sizeof(T));
    WireSize plane;
    plane.AddBlocks(table.d1, row.total);
    size.AddBlocks(table.d0, plane.total);
}

template <class T>
void WriteOutcome(OutcomeWriter& writer, RowTable3D<T>& table)
{
    writer.PutScalar<int32_t>(table.d0);
    writer.PutScalar<int32_t>(table.d1);
    writer.PutScalar<int32_t>(table.d2);
    if (table.d0 == 0 || table.d1 == 0 || table.d2 == 0)
        return;
    for (int32_t k = 0; k < table.d0; ++k)
        for (int32_t i = 0; i < table.d1; ++i)
            writer.PutBlock(table.tables[k][i], uint64_t(table.d2) * sizeof(T));
}

template <class T>
void ReadOutcome(BufferedStreamReader& reader, RowTable3D<T>& table)
{
    const int32_t d0 = ReadWireScalar<int32_t>(reader);
    const int32_t d1 = ReadWireScalar<int32_t>(reader);
    const int32_t d2 = ReadWireScalar<int32_t>(reader);
    OutcomeWireDetail::CheckDims(d0, d1, d2);
    if (d0 == 0 || d1 == 0 || d2 == 0)
        return;
    table.tables = ReadElementArray<T**>(
        d0, [&reader, d1, d2](T*** slot) { *slot = OutcomeWireDetail::ReadRows<T>(reader, d1, d2); },
        [d1](T**& rows) { FreeRows(rows, d1); });
    table.d0 = d0;
    table.d1 = d1;
    table.d2 = d2;
}

// Meshes: vertex count V, index rows R, index columns C, then the V
// vertices whatever R and C are, then R rows of C quads only when both are
// positive. A quad naming a vertex the mesh does not have is refused on
// reading (KVS::ERange), so a client can index the vertices it is given.
template <class Real>
void AddOutcomeSize(WireSize& size, const SurfaceMeshT<Real>& mesh)
{
    CheckHeldBlock(mesh.vertices, mesh.vertexCount);
    OutcomeWireDetail::CheckDims(mesh.quads.rowCount, mesh.quads.colCount);
    OutcomeWireDetail::CheckRows(mesh.quads.rows, mesh.quads.rowCount, mesh.quads.colCount);
    size.Add(12);
    size.AddBlocks(mesh.vertexCount, sizeof(SurfaceNodeT<Real>));
    if (mesh.quads.rowCount > 0 && mesh.quads.colCount > 0) {
        WireSize row;
        row.AddBlocks(mesh.quads.colCount, sizeof(QuadIndices));
        size.AddBlocks(mesh.quads.rowCount, row.total);
    }
}

template <class Real>
void WriteOutcome(OutcomeWriter& writer, SurfaceMeshT<Real>& mesh)
{
    writer.PutScalar<int32_t>(mesh.vertexCount);
    writer.PutScalar<int32_t>(mesh.quads.rowCount);
    writer.PutScalar<int32_t>(mesh.quads.colCount);
    writer.PutBlock(mesh.vertices, uint64_t(mesh.vertexCount) * sizeof(SurfaceNodeT<Real>));
    if (mesh.quads.rowCount > 0 && mesh.quads.colCount > 0)
        for (int32_t i = 0; i < mesh.quads.rowCount; ++i)
            writer.PutBlock(mesh.quads.rows[i], uint64_t(mesh.quads.colCount) * sizeof(QuadIndices));
}

template <class Real>
void ReadOutcome(BufferedStreamReader& reader, SurfaceMeshT<Real>& mesh)
{
    using Node = SurfaceNodeT<Real>;
    const int32_t vertexCount = ReadWireScalar<int32_t>(reader);
    const int32_t rows = ReadWireScalar<int32_t>(reader);
    const int32_t cols = ReadWireScalar<int32_t>(reader);
    OutcomeWireDetail::CheckDims(vertexCount, rows, cols);
    SurfaceMeshT<Real> read;
    KVS::ScopeGuard undo([&] { FreeContainer(read); });
    read.vertices = ReadBlockArray<Node>(vertexCount, [&reader](void* destination, uint64_t bytes) {
        OutcomeWireDetail::ReadInto(reader, destination, bytes);
    });
    read.vertexCount = vertexCount;
    if (rows > 0 && cols > 0) {
        read.quads.rows = OutcomeWireDetail::ReadRows<QuadIndices>(reader, rows, cols);
        read.quads.rowCount = rows;
        read.quads.colCount = cols;
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j) {
                const QuadIndices& q = read.quads.rows[i][j];
                for (int32_t index : {q.a, q.b, q.c, q.d})
                    if (index < 0 || index >= vertexCount)
                        throw KVS::ERange();
            }
    }
    undo.Dismiss();
    mesh = read;
}
