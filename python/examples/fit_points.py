# Fits a cubic spline field to points sampled from a surface and prints a few
# of its node values. The computation runs in the job-control server.
import math

import tessarix

# 10 x 10 cells of side 1 from the origin; with the default cell ratio 2 the field has 21 x 21 nodes.
mesh = tessarix.PlainMesh2D(0.0, 0.0, 1.0, 10, 10)
points = [tessarix.ValueDot2D((x, y), math.sin(x / 3) + y / 5) for x in range(11) for y in range(11)]
field = tessarix.PlainField2D(mesh)
# 10: the curvature weight wdivgrad, a length in the units of x and y: the fit
# weighs the squared Laplacian by its square against the squared gradient.
# Well below the cell size (0.1 here) the fit is membrane-like, bent at the
# points and flat between them; from a few cells up it is the smooth spline.
# Start at a few cell sizes and choose by the points left out of a fit.
field.calculate_cspline(10.0, points)
for x, y in [(0, 0), (10, 10), (15, 5), (20, 20)]:
    p = mesh.node_pos(x, y)
    print(f"node ({x}, {y}) at ({p.x:.1f}, {p.y:.1f}): {field.value(x, y):.3f}")
