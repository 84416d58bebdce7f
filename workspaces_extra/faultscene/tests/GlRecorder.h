// A recording stand-in for the OpenGL calls of the fault scenes: the
// primitives each drawing emits, with the colour current at each vertex.
#pragma once

#include <array>
#include <vector>

#include "workspaces_extra/faultscene/SceneGl.h"

namespace FaultSceneTest {

// One recorded primitive. For GL_LINES and GL_TRIANGLES it holds a single segment or triangle; for
// other modes it holds the whole Begin/End block. The colour is that of its first vertex, so a
// colour change inside a primitive isn't seen.
struct Prim {
    GLenum mode;
    std::array<float, 3> colour;
    std::vector<std::array<float, 3>> points;
};

class GlRecorder final : public FaultScenes::SceneGl {
public:
    void Enable(GLenum) override {}
    void Disable(GLenum) override {}
    void DepthFunc(GLenum) override {}
    void DepthRange(double, double) override {}
    void ClearDepth(double) override {}
    void ClearColor(float, float, float, float) override {}
    void Clear(GLbitfield) override { ++clears; }
    void MatrixMode(GLenum) override {}
    void LoadIdentity() override {}
    void Rotate(float, float, float, float) override {}
    void Scale(float, float, float) override {}
    void Translate(float, float, float) override {}
    void Light(GLenum, GLenum, const float*) override {}
    void Begin(GLenum mode) override
    {
        inBlock_ = true;
        mode_ = mode;
        block_.clear();
    }
    void End() override
    {
        inBlock_ = false;
        Flush();
    }
    // Each vertex stores its point and the colour current at that moment, keeping block_ and
    // colours_ in step within a block; a later Color call doesn't alter vertices already given.
    void Vertex(float x, float y, float z) override
    {
        block_.push_back({x, y, z});
        colours_.push_back(colour_);
    }
    void Color(float r, float g, float b) override { colour_ = {r, g, b}; }
    void Normal(float, float, float) override {}

    int clears = 0;
    std::vector<Prim> prims;

    // Segments of GL_LINES blocks (strips and loops counted by their edges) of one colour.
    int Lines(std::array<float, 3> c) const { return Count(c, true); }
    // Counts GL_TRIANGLES only; strips, fans, quads and polygons add nothing here, though Of can
    // still find them by mode. Colours are compared exactly, so pass the same float literals the
    // drawing uses.
    int Triangles(std::array<float, 3> c) const { return Count(c, false); }
    std::vector<Prim> Of(GLenum mode, std::array<float, 3> c) const
    {
        std::vector<Prim> out;
        for (const Prim& p : prims)
            if (p.mode == mode && p.colour == c)
                out.push_back(p);
        return out;
    }

private:
    // Cuts the finished block into prims, then empties both buffers for the next one.
    void Flush()
    {
        const size_t step = mode_ == GL_LINES ? 2 : mode_ == GL_TRIANGLES ? 3 : 0;
        if (step) {
            // Five GL_LINES vertices give segments at i = 0 and i = 2; at i = 4 the test 4 + 2 <=
            // 5 fails and the odd vertex is dropped, as OpenGL does with incomplete primitives.
            // The colour index counts back from the end of colours_, because Begin clears only
            // block_.
            for (size_t i = 0; i + step <= block_.size(); i += step)
                prims.push_back(Prim{mode_, colours_[colours_.size() - block_.size() + i],
                                     {block_.begin() + long(i), block_.begin() + long(i + step)}});
        } else {
            // An empty block is still recorded, with the current colour since it has no vertex to
            // take one from.
            prims.push_back(Prim{mode_, block_.empty() ? colour_ : colours_[colours_.size() - block_.size()], block_});
        }
        colours_.clear();
        block_.clear();
    }
    int Count(std::array<float, 3> c, bool lines) const
    {
        int n = 0;
        for (const Prim& p : prims) {
            if (p.colour != c)
                continue;
            // Separate segments were already split by Flush, so each counts one. A strip of 4
            // points adds 3 and a loop of 4 adds 4, its closing edge included.
            if (lines && p.mode == GL_LINES)
                ++n;
            else if (lines && p.mode == GL_LINE_STRIP && p.points.size() > 1)
                n += int(p.points.size()) - 1;
            else if (lines && p.mode == GL_LINE_LOOP)
                n += int(p.points.size());
            else if (!lines && p.mode == GL_TRIANGLES)
                ++n;
        }
        return n;
    }

    bool inBlock_ = false;
    GLenum mode_ = 0;
    std::array<float, 3> colour_{1, 1, 1};
    std::vector<std::array<float, 3>> block_;
    std::vector<std::array<float, 3>> colours_;
};

} // namespace FaultSceneTest
