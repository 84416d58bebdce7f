// Containers of the exact 3D code and of the engines that read its pieces:
// the table of per-cell reference arrays, the data point records of cut
// cells, the copy of a grouped list from slices, the arrays and mesh table
// the in-process engine fills from its own sources, and the fillers of its
// row tables (their element records are that engine's; here they are type
// parameters). They follow the base library's array rules: an allocation
// failure throws KVS::EOutOfMemory, a negative count KVS::ERange, and a
// failed assignment leaves the container empty.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/FineKernels.h"
#include "base/Table2D.h"

namespace KVG {

// rows × cols cells, each a growable array of references, empty to start.
template <class T>
struct CellArrayTable {
    KVS::DynArray<T*>** cells = nullptr;
    int32_t rows = 0;
    int32_t cols = 0;

    // Nothing is allocated when either count is zero (both stay 0).
    CellArrayTable(int32_t nRows, int32_t nCols)
    {
        if (nRows < 0 || nCols < 0)
            throw KVS::ERange();
        if (nRows == 0 || nCols == 0)
            return;
        auto** table = static_cast<KVS::DynArray<T*>**>(KVS::MemAllocArray(size_t(nRows), sizeof(void*)));
        int32_t made = 0;
        try {
            for (; made < nRows; ++made) {
                table[made] = static_cast<KVS::DynArray<T*>*>(KVS::MemAllocArray(size_t(nCols), sizeof(KVS::DynArray<T*>)));
                for (int32_t c = 0; c < nCols; ++c)
                    table[made][c] = KVS::DynArray<T*>{};
            }
        } catch (...) {
            while (made > 0)
                KVS::MemFree(table[--made]);
            KVS::MemFree(table);
            throw;
        }
        cells = table;
        rows = nRows;
        cols = nCols;
    }
    CellArrayTable(const CellArrayTable&) = delete;
    CellArrayTable& operator=(const CellArrayTable&) = delete;
    ~CellArrayTable() { Release(); }

    KVS::DynArray<T*>& At(int32_t row, int32_t col) const { return cells[row][col]; }

    // Each cell's buffer, each row, then the row pointers.
    void Release() noexcept
    {
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t c = 0; c < cols; ++c)
                KVS::MemFree(cells[r][c].items);
            KVS::MemFree(cells[r]);
        }
        KVS::MemFree(cells);
        cells = nullptr;
        rows = cols = 0;
    }
};

// One data point that falls into a cut grid cell: its cell and piece, its
// offsets within the cell in cell units, its value and flag.
struct CellDataPoint {
    int32_t row;
    int32_t col;
    int32_t piece;
    double x;
    double y;
    double value;
    uint8_t flag;
};

struct DynArray48 : KVS::DynArray<CellDataPoint> {
    // Appends one record by the growth rule; returns its index.
    int32_t Emplace(int32_t row, int32_t col, int32_t piece, double x, double y, const double& value,
                    const uint8_t& flag);
};

// Replaces both parts of the list with copies of the slices' elements; no
// groups leaves the list empty whatever the item count.
template <class Item, class Group>
void AssignFromSlice(KVS::GroupedList<Item, Group>& list, const KVS::ArraySlice<Item>& items, int32_t itemCount,
                     const KVS::ArraySlice<Group>& groups, int32_t groupCount)
{
    list.Assign(itemCount, groupCount, [&](Item* i, Group* g) {
        KVS::CopySliceRange(i, 0, itemCount, items);
        KVS::CopySliceRange(g, 0, groupCount, groups);
    });
}

// n records written whole by one call of the source:
// source.Fill(Record* buffer, int32_t n).
template <class Record>
struct Array52 : KVS::Array<Record> {
    // Returns n; a source that throws leaves the array empty.
    template <class Source>
    int32_t Assign(Source& source, int32_t n)
    {
        return KVS::AssignFilled(static_cast<KVS::Array<Record>&>(*this), n,
                                 [&source](Record* buffer, int32_t count) { source.Fill(buffer, count); });
    }
    void Clear() noexcept { KVS::DynArrayClear(*this); }
};

// A growable array of arrays that owns the inner buffers.
template <class Record>
struct BufferArray : KVS::DynArray<KVS::Array<Record>> {
    using Element = KVS::Array<Record>;
    using Slice = KVS::ArraySlice<const Element>;

    // Element i of [start, end) becomes a copy of source element
    // source.begin + (i - start). When a copy cannot be made the copies made
    // so far are freed, last first, so the caller only frees the buffer.
    static void CopyRange(Element* destination, int32_t start, int32_t end, const Slice& source)
    {
        int32_t i = start;
        try {
            for (; i < end; ++i) {
                destination[i] = Element{};
                const Element& from = source.items[source.begin + (i - start)];
                KVS::AssignCopy(destination[i], from.count, from.items);
            }
        } catch (...) {
            while (i > start)
                KVS::MemFree(destination[--i].items);
            throw;
        }
    }

    // The old content goes first, so the source must not be this array.
    int32_t Assign(const Slice& source, int32_t n)
    {
        Clear();
        return KVS::AssignFilled(static_cast<KVS::DynArray<Element>&>(*this), n,
                                 [&source](Element* buffer, int32_t count) { CopyRange(buffer, 0, count, source); });
    }

    // Every inner buffer, last first, then the outer one.
    void Clear() noexcept
    {
        KVS::FreeEach(*this, [](Element& e) noexcept { KVS::MemFree(e.items); });
        this->items = nullptr;
        this->count = this->capacity = 0;
    }
};

// The mesh of cut cells: its vertices and a rowCount × colCount row table of
// cell records, both filled by one call of the source:
// int32_t source.Fill(IntPoint3* vertices, int32_t vertexCount, Cell** cells,
//                     int32_t rowCount, int32_t colCount).
template <class Cell>
struct CellMeshTable {
    IntPoint3* vertices = nullptr;
    int32_t vertexCount = 0;
    Cell** cells = nullptr;
    int32_t rowCount = 0;
    int32_t colCount = 0;

    // Returns the source's result, or colCount when the table has no cells
    // (nothing is allocated then, whatever vertexCount is).
    template <class Source>
    int32_t Assign(Source& source, int32_t nVertices, int32_t nRows, int32_t nCols)
    {
        Clear();
        if (nVertices < 0 || nRows < 0 || nCols < 0)
            throw KVS::ERange();
        if (nRows == 0 || nCols == 0)
            return nCols;
        IntPoint3* points = KVS::AllocBlock<IntPoint3>(nVertices);
        Cell** rows = nullptr;
        int32_t made = 0;
        try {
            rows = KVS::AllocBlock<Cell*>(nRows);
            for (; made < nRows; ++made)
                rows[made] = KVS::AllocBlock<Cell>(nCols);
            const int32_t result = source.Fill(points, nVertices, rows, nRows, nCols);
            vertices = points;
            vertexCount = nVertices;
            cells = rows;
            rowCount = nRows;
            colCount = nCols;
            return result;
        } catch (...) {
            ::FreeRows(rows, made);
            KVS::MemFree(points);
            throw;
        }
    }

    CellMeshTable() = default;
    CellMeshTable(const CellMeshTable&) = delete;
    CellMeshTable& operator=(const CellMeshTable&) = delete;
    ~CellMeshTable() { Clear(); }

    void Clear() noexcept
    {
        ::FreeRows(cells, rowCount);
        KVS::MemFree(vertices);
        vertices = nullptr;
        cells = nullptr;
        vertexCount = rowCount = colCount = 0;
    }
};

// Every value (i, j) of a row table whose rows are allocated, rows outer,
// columns inner, written by the source: source.FillPair12(value, i, j) for
// 12-byte values, source.FillPair24(value, i, j) for 24-byte ones. What the
// source throws passes on; the caller frees the table.
struct Table2D12 {
    template <class Value, class Source>
    static void FillFromSource(const Table2D<Value>& table, Source& source)
    {
        static_assert(sizeof(Value) == 12);
        for (int32_t i = 0; i < table.rowCount; ++i)
            for (int32_t j = 0; j < table.colCount; ++j)
                source.FillPair12(table.rows[i][j], i, j);
    }
};
struct Table2D24 {
    template <class Value, class Source>
    static void FillFromSource(const Table2D<Value>& table, Source& source)
    {
        static_assert(sizeof(Value) == 24);
        for (int32_t i = 0; i < table.rowCount; ++i)
            for (int32_t j = 0; j < table.colCount; ++j)
                source.FillPair24(table.rows[i][j], i, j);
    }
};

} // namespace KVG
