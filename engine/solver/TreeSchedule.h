// The parallel schedule of a nested-dissection tree, the same for the 2D
// and the 3D direct solvers: the tree is cut into subtrees light enough for
// one worker each (taken whole, largest first, so the last claims are small)
// and the nodes above them, which go a depth at a time: deepest first when
// factorising (a node's descendants are all done by then), shallowest first
// when substituting (its ancestors are). No node of a depth is another's
// ancestor, so the nodes of a depth may go side by side.
//
// Access tells the schedule about a node: static Weight(n) (what the cut
// weighs), Depth(n), Child(n, side) for side 0 and 1 (null when none), and
// MarkAbove(n, above), told for every node the cut reaches.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "base/Array.h"
#include "base/Owned.h"

template <class Node, class Access>
class TreeCut {
public:
    // Subtrees of at most `limit` weight (and leaves); with rootAbove the
    // root stays above the cut however light it is.
    TreeCut(Node& root, uint64_t limit, bool rootAbove)
    {
        Cut(root, limit, rootAbove);
        // Ties keep the tree's order.
        std::stable_sort(subtrees.items, subtrees.items + subtrees.count,
                         [](const Node* a, const Node* b) { return Access::Weight(*a) > Access::Weight(*b); });
    }
    TreeCut(const TreeCut&) = delete;
    TreeCut& operator=(const TreeCut&) = delete;

    // The nodes above the cut, children before parents.
    OwnedArray<Node*> above;
    // The roots of the subtrees, heaviest first.
    OwnedArray<Node*> subtrees;

    // f(level, count, levelWeight) for the nodes above the cut of each depth
    // (in the order of `above`), deepest first or shallowest first.
    template <class F>
    void ForEachDepth(bool deepestFirst, F&& f) const
    {
        if (above.count == 0)
            return;
        int32_t deepest = 0, shallowest = INT32_MAX;
        for (int32_t k = 0; k < above.count; ++k) {
            deepest = std::max(deepest, Access::Depth(*above.items[k]));
            shallowest = std::min(shallowest, Access::Depth(*above.items[k]));
        }
        OwnedArray<Node*> level;
        for (int32_t step = 0; step <= deepest - shallowest; ++step) {
            const int32_t depth = deepestFirst ? deepest - step : shallowest + step;
            level.count = 0;
            for (int32_t k = 0; k < above.count; ++k)
                if (Access::Depth(*above.items[k]) == depth)
                    KVS::Append(level, above.items[k]);
            if (level.count > 0)
                f(static_cast<Node* const*>(level.items), level.count);
        }
    }

private:
    void Cut(Node& t, uint64_t limit, bool keepAbove)
    {
        Node* const left = Access::Child(t, 0);
        Node* const right = Access::Child(t, 1);
        const bool isAbove = keepAbove || ((left || right) && Access::Weight(t) > limit);
        Access::MarkAbove(t, isAbove);
        if (!isAbove) {
            KVS::Append(subtrees, &t);
            return;
        }
        if (left)
            Cut(*left, limit, false);
        if (right)
            Cut(*right, limit, false);
        KVS::Append(above, &t);
    }
};
