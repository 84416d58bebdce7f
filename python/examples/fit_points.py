# Fits a cubic spline field to points sampled from a surface and prints a few
# of its node values. The computation runs in the job-control server.
import math

import tessarix

# 10 x 10 cells of side 1 from the origin; with the default cell ratio 2 the field has 21 x 21 nodes.
mesh = tessarix.PlainMesh2D(0.0, 0.0, 1.0, 10, 10)
points = [tessarix.ValueDot2D((x, y), math.sin(x / 3) + y / 5) for x in range(11) for y in range(11)]
field = tessarix.PlainField2D(mesh)
field.calculate_cspline(0.1, points)  # 0.1: the weight of the curvature
for x, y in [(0, 0), (10, 10), (15, 5), (20, 20)]:
    p = mesh.node_pos(x, y)
    print(f"node ({x}, {y}) at ({p.x:.1f}, {p.y:.1f}): {field.value(x, y):.3f}")
