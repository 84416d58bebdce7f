// The node tables of the display meshes: the surface checked against its
// window, the quadratic weights and slopes of the sub-nodes of a cell, and
// the vertices of one cell's (a + 1) x (a + 1) sub-nodes for one block of
// nine coefficient values, moved by the layout and then by the fit.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/Exceptions.h"
#include "engine/rift/SubCellGrid.h"
#include "engine/spline/BasisTable.h"
#include "engine_inproc/displaymesh/SurfaceQuadMesh.h"
#include "geometry/ExactContainers3D.h"

namespace InProcess::DisplayMeshDetail {

// What the display meshes share: the surface checked against its window, the
// basis tables of the sub-nodes and the node table of one cell for one
// coefficient block.
class CellNodes {
public:
    CellNodes(const FittedFaultSurface& s, int32_t a) : CellNodes(static_cast<const FaultSurface&>(s), a, s.values)
    {
    }
    // The surface's values, or only their count (the interlayers keep their
    // own layers).
    CellNodes(const FaultSurface& s, int32_t a, const SharedFloatArray& values)
        : s_(s), a_(a), values(values), valueCount_(values.count)
    {
        RequireSubcellGridRatio(a);
        if (!s.metric)
            throw KVS::EInvalidPtr();
        if (values.count != s.coefficientCount || values.count < 0 || (values.count > 0 && !values.items))
            throw KVS::EInternal();
        const CellWindow& w = s.window;
        J_ = w.upper.row - w.lower.row;
        K_ = w.upper.col - w.lower.col;
        if (J_ < 1 || K_ < 1 || s.cells.rowCount != J_ || s.cells.colCount != K_ || s.nodes.rowCount != J_ + 2 ||
            s.nodes.colCount != K_ + 2)
            throw KVS::EInternal();
        for (int32_t i = 0; i < J_; ++i)
            for (int32_t j = 0; j < K_; ++j) {
                const CutCellRange r = s.cells.rows[i][j];
                if (r.first < 0 || r.first > r.end || r.end > s.cutCells.count)
                    throw KVS::EInternal();
            }
        values_.resize(size_t(a + 1));
        slopes_.resize(size_t(a + 1));
        for (int32_t i = 0; i <= a; ++i) {
            const double t = double(i) / a;
            BSplineWeights::QuadValues(t, values_[size_t(i)].w);
            slopes_[size_t(i)].w[0] = t - 1.0;
            slopes_[size_t(i)].w[1] = 1.0 - 2.0 * t;
            slopes_[size_t(i)].w[2] = t;
        }
        OwnedTable2D<MeshVertex> table(AllocTable2D12<MeshVertex>(a + 1, a + 1), a + 1, a + 1);
        table_.Swap(table);
    }

    int32_t CellRows() const noexcept { return J_; }
    int32_t CellCols() const noexcept { return K_; }

    // The node table of window cell (i, j) on cut cell `cut`, or on the
    // plain coefficients of the cell's nodes.
    void Fill(int32_t i, int32_t j, const CutCell* cut, const Table2D<SubcellShift>& moves)
    {
        int32_t index[3][3];
        BlockIndices(i, j, cut, index);
        double B[3][3];
        for (int k = 0; k < 3; ++k)
            for (int l = 0; l < 3; ++l)
                B[k][l] = values.items[index[k][l]];
        FillBlock(i, j, B, moves);
    }

    // The coefficient numbers the cell uses, checked against the values.
    void BlockIndices(int32_t i, int32_t j, const CutCell* cut, int32_t index[3][3]) const
    {
        for (int k = 0; k < 3; ++k)
            for (int l = 0; l < 3; ++l) {
                const int32_t n = cut ? cut->coef[k][l] : s_.nodes.rows[i + k][j + l].first;
                if (n < 0 || n >= valueCount_)
                    throw KVS::EInternal();
                index[k][l] = n;
            }
    }

    void FillBlock(int32_t i, int32_t j, const double B[3][3], const Table2D<SubcellShift>& moves)
    {
        const BlockNodes nodes{*this, i, j, B, moves};
        KVG::Table2D12::FillFromSource(table_, nodes);
    }

    // The three quadratic weights of sub-node p of a cell.
    const double* Weights(int32_t p) const noexcept { return values_[size_t(p)].w; }

    const MeshVertex& At(int32_t p, int32_t q) const noexcept { return table_.rows[p][q]; }

private:
    struct Row {
        double w[3];
    };
    // The vertices of one cell's sub-nodes for one coefficient block.
    struct BlockNodes {
        const CellNodes& n;
        int32_t i, j;
        const double (*B)[3];
        const Table2D<SubcellShift>& moves;
        void FillPair12(MeshVertex& vertex, int32_t p, int32_t q) const { vertex = n.Node(i, j, B, moves, p, q); }
    };

    MeshVertex Node(int32_t i, int32_t j, const double B[3][3], const Table2D<SubcellShift>& moves, int32_t p,
                    int32_t q) const
    {
        const CellWindow& w = s_.window;
        const double* wr = values_[size_t(p)].w;
        const double* wc = values_[size_t(q)].w;
        const double* vr = slopes_[size_t(p)].w;
        const double* vc = slopes_[size_t(q)].w;
        double z0 = 0.0, sc = 0.0, sr = 0.0;
        for (int k = 0; k < 3; ++k)
            for (int l = 0; l < 3; ++l) {
                z0 += wr[k] * B[k][l] * wc[l];
                sc += wr[k] * B[k][l] * vc[l];
                sr += vr[k] * B[k][l] * wc[l];
            }
        SubcellShift m = moves.rows[a_ * i + p][a_ * j + q];
        // A relaxation that lost a node leaves it where the lattice has it
        // rather than spreading the loss into the mesh.
        if (!std::isfinite(m.du) || !std::isfinite(m.dv))
            m = SubcellShift{0.0, 0.0};
        const double gx = (double(a_) * (w.lower.col + j) + q + m.du) / a_;
        const double gy = (double(a_) * (w.lower.row + i) + p + m.dv) / a_;
        const double z = z0 + (sc * m.du + sr * m.dv) / a_;
        double x, y;
        s_.metric->GridToWorld(gx, gy, x, y);
        if (s_.fit) {
            const MappedPoint d = FitResult::MapPoint(*s_.fit, x, y, z);
            x = d.x;
            y = d.y;
        }
        return MeshVertex{float(x), float(y), float(z)};
    }

    const FaultSurface& s_;
    int32_t a_;

public:
    const SharedFloatArray& values;

private:
    int32_t valueCount_;
    int32_t J_ = 0, K_ = 0;
    std::vector<Row> values_, slopes_;
    // The (a + 1) x (a + 1) sub-node vertices of the cell last filled.
    OwnedTable2D<MeshVertex> table_;
};

} // namespace InProcess::DisplayMeshDetail
