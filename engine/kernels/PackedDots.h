// Blocks of dots between rows, formed with one side packed: up to
// kPackedColumns rows of that side, a segment of at most kPackedSegment
// elements, laid out element by element (PackDotColumns), so the products
// run as broadcasts of the other side against whole vectors of the packed
// one, at the fused multiply-add rate of the machine, up to kPackedTileRows
// rows of the other side at a time.
//
// Every dot is one chain of fused multiply-adds, element after element from
// zero, whatever the tile's shape and whichever vector width the processor
// runs it in (AVX-512 where usable, else AVX2), so callers may cut their
// rows and columns into tiles any way they like and get the same bits.
#pragma once

#include <cstdint>

constexpr int32_t kPackedColumns = 16;
constexpr int32_t kPackedSegment = 256;
constexpr int32_t kPackedTileRows = 12;

// True when the processor has AVX2 and FMA and the system saves their
// registers; the functions below may be called only then.
bool IsPackedDotsUsable();
// True when the tiles run in AVX-512 (for the tests that compare the two).
bool IsPackedDotsAvx512();

// dst[k * kPackedColumns + c] = y[c][k] for k < len, c < ny; zero for c in
// [ny, kPackedColumns). ny <= kPackedColumns; any len.
void PackDotColumns(const double* const* y, int32_t ny, int32_t len, double* dst) noexcept;

// For r < nx and c < nc, with s = sum_{k < len} x[r][k] *
// packed[k * kPackedColumns + c]: NegatedPackedDots sets out[r * ld + c] to
// -s, AddPackedDots adds s to it. nx <= kPackedTileRows, nc <= kPackedColumns.
void NegatedPackedDots(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                       int32_t ld) noexcept;
void AddPackedDots(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                   int32_t ld) noexcept;
// NegatedPackedDots going on over later elements: out[r * ld + c] holds the
// -s of a call over the elements before these and gets the -s of both, the
// chain taken up where it stopped, so a dot cut into pieces this way has
// the bits of one call over all its elements.
void ContinueNegatedPackedDots(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len,
                               double* out, int32_t ld) noexcept;

// The dots' negations added into their targets where a caller would add
// them from a buffer: targets[r][c] += -s for r < nx, c < nc, with -s the
// chain of NegatedPackedDots over these elements or, with `from`, the chain
// of ContinueNegatedPackedDots taken up from from[r * ld + c] (which is only
// read). Each target gets the bits that forming -s into a buffer and adding
// it there gives, without the buffer's round trip. One build: the AVX2 one,
// which gives the AVX-512 build's chains, runs wherever the tiles do.
void AddNegatedPackedDotsToRows(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len,
                                double* const* targets, const double* from, int32_t ld) noexcept;
void AddNegatedPackedDotsToRowsAvx2(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len,
                                    double* const* targets, const double* from, int32_t ld) noexcept;

// The two builds themselves, for the tests (the AVX-512 one only where
// IsPackedDotsAvx512).
void NegatedPackedDotsAvx2(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                           int32_t ld) noexcept;
void AddPackedDotsAvx2(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                       int32_t ld) noexcept;
void ContinueNegatedPackedDotsAvx2(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len,
                                   double* out, int32_t ld) noexcept;
void NegatedPackedDotsAvx512(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len,
                             double* out, int32_t ld) noexcept;
void AddPackedDotsAvx512(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                         int32_t ld) noexcept;
void ContinueNegatedPackedDotsAvx512(const double* const* x, int32_t nx, const double* packed, int32_t nc,
                                     int32_t len, double* out, int32_t ld) noexcept;

// The triangular solve that follows the products of a panel: for rows x[r]
// (r < nx <= kPackedSolveRows) and the columns j < w <= kPackedSolveColumns
// of a lower-triangular block (l[j] its row j, from the block's first
// column), in ascending j where live[j]:
//   x[r][j] = (x[r][j] - sum_{i < j} x[r][i] l[j][i]) * (1 / l[j][j]).
// Columns that are not live keep their values and still take part. Each
// entry is formed alike whatever nx and the rows solved with it.
//
// The columns go kPackedSolveBlock at a time: a block's sums over the
// columns before it run in the packed tiles (NegatedPackedDots, the
// block's rows of l against the solved columns with the rows in the lanes),
// and only the block's own triangle runs column after column. A block of at
// most kPackedSolveBlock columns is thus solved as one triangle.
constexpr int32_t kPackedSolveRows = 16;
constexpr int32_t kPackedSolveColumns = 64;
constexpr int32_t kPackedSolveBlock = kPackedTileRows;
static_assert(kPackedSolveRows == kPackedColumns, "the solve's lanes are the tiles' packed columns");
void SolveRowsAgainstLower(double* const* x, int32_t nx, const double* const* l, const uint8_t* live,
                           int32_t w) noexcept;
