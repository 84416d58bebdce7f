"""calculate_qspline and calculate_cspline, end to end through a real
job-control server and the computation server it loads."""
import math
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

import tessarix as t

CO_E_SERVER_EXEC_FAILURE = -2146959355  # 0x80080005: the program did not start
METHODS = ["calculate_qspline", "calculate_cspline"]


def _paths():
    names = ("TESSARIX_TEST_PROGRAM", "TESSARIX_TEST_REGSVR", "TESSARIX_TEST_SERVER_MODULE")
    paths = [os.environ.get(n) for n in names]
    missing = [n for n, p in zip(names, paths) if not p or not os.path.exists(p)]
    return paths, missing


def _register(program, regsvr, module, env):
    for command in ([regsvr, module], [program, "/regserver"]):
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            return f"{' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}"
    return None


@pytest.fixture(scope="module")
def server():
    """A registry and socket folder of this module's own, with the computation
    server and the program registered in it; skips when no server can run."""
    (program, regsvr, module), missing = _paths()
    if missing:
        pytest.skip("the server programs are not given: " + ", ".join(missing))
    folder = tempfile.mkdtemp(prefix="tessarix-")
    saved = {n: os.environ.get(n) for n in ("TESSARO_REGISTRY", "XDG_RUNTIME_DIR")}
    os.environ["TESSARO_REGISTRY"] = os.path.join(folder, "registry.sqlite3")
    os.environ["XDG_RUNTIME_DIR"] = folder
    try:
        failure = _register(program, regsvr, module, os.environ.copy())
        if failure:
            pytest.skip("the servers cannot be registered: " + failure)
        probe = t.PlainField2D(t.PlainMesh2D(0, 0, 1, 1, 1))
        try:
            probe.calculate_qspline(1.0, [t.ValueDot2D((0.5, 0.5), 1.0)])
        except OSError as e:
            if e.winerror == CO_E_SERVER_EXEC_FAILURE:
                pytest.skip("the job-control server cannot be started")
            raise
        yield folder
    finally:
        for n, v in saved.items():
            if v is None:
                os.environ.pop(n, None)
            else:
                os.environ[n] = v
        shutil.rmtree(folder, ignore_errors=True)


def nodes(field):
    """(X, Y, value, normal) of every node, in world coordinates."""
    rows, cols = field.nodes
    out = []
    for y in range(rows):
        for x in range(cols):
            p = field.node_pos(x, y)
            out.append((p.x, p.y, field.value(x, y), field.normal(x, y)))
    return out


def world_gradient(field, cx, cy, radius):
    """Least-squares slope (dz/dX, dz/dY) of the nodes within radius of (cx, cy)."""
    pts = [(X - cx, Y - cy, z) for X, Y, z, _ in nodes(field) if math.hypot(X - cx, Y - cy) <= radius]
    sxx = sum(a * a for a, _, _ in pts)
    syy = sum(b * b for _, b, _ in pts)
    sxy = sum(a * b for a, b, _ in pts)
    n = len(pts)
    mz = sum(z for _, _, z in pts) / n
    sxz = sum(a * (z - mz) for a, _, z in pts)
    syz = sum(b * (z - mz) for _, b, z in pts)
    det = sxx * syy - sxy * sxy
    return (sxz * syy - syz * sxy) / det, (syz * sxx - sxz * sxy) / det


# ---------------------------------------------------------------------------
# Refused before anything reaches a server: the field stays as it was.


class SubValueDot(t.ValueDot2D):
    pass


def _refused_normal(normal):
    """A normal dot left holding a vector that its assignment refused."""
    d = t.NormalDot2D((0.5, 0.5))
    try:
        d.normal = normal
    except (RuntimeError, ValueError):
        pass
    return d


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize(
    "args, kwargs, error",
    [
        ((1.0, [t.Dot2D(0, 0)]), {}, TypeError),
        ((1.0, [t.AboveLimitDot2D(1, (0, 0))]), {}, TypeError),
        ((1.0, [SubValueDot((0, 0), 1)]), {}, TypeError),
        ((1.0, []), {"limits": [t.ValueDot2D((0, 0), 1)]}, TypeError),
        ((1.0, []), {"limits": [t.IntegralAreaValue(1, t.RectangleArea(0, 0, 1, 1))]}, TypeError),
        ((1.0, []), {"limits": None}, TypeError),
        ((1.0, (t.ValueDot2D((0, 0), 1),)), {}, TypeError),
        ((), {"values": []}, TypeError),
        ((math.nan, []), {}, ValueError),
        ((math.inf, [t.ValueDot2D((0, 0), 1)]), {}, ValueError),
        ((1.0, [_refused_normal((0.0, 0.0, 0.0))]), {}, ValueError),
        ((1.0, [_refused_normal((math.nan, 0.0, 0.0))]), {}, ValueError),
    ],
)
def test_arguments_refused_leave_the_field(method, args, kwargs, error):
    field = t.PlainField2D(t.PlainMesh2D(0, 0, 1, 2, 2), 7.0)
    with pytest.raises(error):
        getattr(field, method)(*args, **kwargs)
    assert field.value(2, 2) == 7.0 and tuple(field.normal(2, 2)) == (0.0, 0.0, 1.0)


def test_unregistered_servers_raise_program_corrupted():
    # A process of its own: this process's registry may already be open. A
    # short folder: the socket paths under it must fit a socket address.
    folder = tempfile.mkdtemp(prefix="tessarix-")
    script = (
        "import tessarix as t\n"
        "f = t.PlainField2D(t.PlainMesh2D(0, 0, 1, 2, 2), 3.0)\n"
        "try:\n"
        "    f.calculate_cspline(1.0, [t.ValueDot2D((1, 1), 1)])\n"
        "except RuntimeError as e:\n"
        "    print(type(e).__name__, e.args, f.value(1, 1))\n"
    )
    env = dict(os.environ, TESSARO_REGISTRY=os.path.join(folder, "empty.sqlite3"), XDG_RUNTIME_DIR=folder)
    try:
        done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "RuntimeError ('Program corrupted, reinstall plz.',) 3.0"


# ---------------------------------------------------------------------------
# Through the servers


@pytest.mark.parametrize("method", METHODS)
def test_constant_data_gives_flat_nodes_and_upward_normals(server, method):
    field = t.PlainField2D(t.PlainMesh2D(10, 20, 2.0, 4, 3, 2), -1.0)
    values = [t.ValueDot2D((10 + 8 * i / 4, 20 + 6 * j / 3), 2.5) for i in range(5) for j in range(4)]
    assert getattr(field, method)(0.5, values) is None
    assert field.nodes == (7, 9)
    for _, _, z, n in nodes(field):
        assert z == pytest.approx(2.5, abs=1e-6)
        assert tuple(n) == pytest.approx((0.0, 0.0, 1.0), abs=1e-6)
    assert field[8, 6] == field.value(8, 6)
    with pytest.raises(IndexError):
        field.value(9, 0)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("angle", [0.0, 30.0])
def test_points_of_a_smooth_surface_are_fitted(server, method, angle):
    def surface(x, y):
        return 1.0 + 0.3 * x - 0.2 * y + 0.5 * math.sin(0.6 * x) * math.cos(0.5 * y)

    def slope(x, y):
        return (0.3 + 0.3 * math.cos(0.6 * x) * math.cos(0.5 * y), -0.2 - 0.25 * math.sin(0.6 * x) * math.sin(0.5 * y))

    mesh = t.PlainMesh2D(0, 0, 1.0, 10, 8, 2, angle)
    field = t.PlainField2D(mesh)
    samples = []
    for j in range(17):
        for i in range(21):
            p = mesh.node_pos(i, j)
            samples.append(t.ValueDot2D((p.x, p.y), surface(p.x, p.y), 100.0))
    getattr(field, method)(0.01, samples)
    # Every node is a sample point; with the points weighted far above the
    # smoothing the fit stays within 0.005 of a surface whose range is about 6.
    worst = max(abs(z - surface(X, Y)) for X, Y, z, _ in nodes(field))
    assert worst < 0.005
    # The normals are (-dz/dx, -dz/dy, 1) in world axes.
    for X, Y, _, n in nodes(field):
        assert n.z == 1.0
        assert (-n.x, -n.y) == pytest.approx(slope(X, Y), abs=0.05)


@pytest.mark.parametrize("method", METHODS)
def test_interval_points_keep_the_field_on_their_side(server, method):
    mesh = t.PlainMesh2D(0, 0, 1.0, 8, 8, 2)
    values = [t.ValueDot2D(tuple(mesh.node_pos(i, j)), 0.0) for i in range(0, 17, 4) for j in range(0, 17, 4)]
    free = t.PlainField2D(mesh)
    getattr(free, method)(1.0, values)
    above, below = (5, 5), (11, 11)
    assert abs(free.value(*above)) < 0.1 and abs(free.value(*below)) < 0.1
    limits = [
        t.AboveLimitDot2D(1.0, tuple(mesh.node_pos(*above))),
        t.BelowLimitDot2D(-1.0, tuple(mesh.node_pos(*below))),
        # Two limits at one point that the data already satisfy change nothing there.
        t.AboveLimitDot2D(-3.0, tuple(mesh.node_pos(12, 4))),
        t.BelowLimitDot2D(3.0, tuple(mesh.node_pos(12, 4))),
    ]
    field = t.PlainField2D(mesh)
    getattr(field, method)(1.0, values, limits)
    assert field.value(*above) >= 1.0 - 0.002
    assert field.value(*below) <= -1.0 + 0.002
    assert -3.0 < field.value(12, 4) < 3.0


@pytest.mark.parametrize("method", METHODS)
def test_area_limits_bound_the_field_inside_or_outside(server, method):
    mesh = t.PlainMesh2D(0, 0, 1.0, 8, 8, 2)
    values = [t.ValueDot2D(tuple(mesh.node_pos(i, j)), 0.0) for i in range(0, 17, 4) for j in range(0, 17, 4)]
    inside = t.RectangleArea(2.0, 2.0, 6.0, 6.0)
    field = t.PlainField2D(mesh)
    getattr(field, method)(1.0, values, [t.AboveLimitAreaValue(2.0, inside)])
    assert field.value(8, 8) >= 2.0 - 0.01  # the centre of the area
    assert abs(field.value(0, 0)) < 0.5  # far outside it the data still hold

    outside = t.RectangleArea(2.0, 2.0, 6.0, 6.0, True)
    field = t.PlainField2D(mesh)
    getattr(field, method)(1.0, [t.ValueDot2D((4.0, 4.0), 0.0)], [t.BelowLimitAreaValue(-1.0, outside)])
    assert field.value(0, 0) <= -1.0 + 0.01 and field.value(16, 16) <= -1.0 + 0.01


@pytest.mark.parametrize("method", METHODS)
def test_an_area_integral_holds(server, method):
    mesh = t.PlainMesh2D(0, 0, 1.0, 8, 8, 2)
    values = [t.ValueDot2D((1.0, 1.0), 0.0), t.ValueDot2D((7.0, 7.0), 4.0)]
    area = t.RectangleArea(2.0, 2.0, 6.0, 6.0)
    field = t.PlainField2D(mesh)
    getattr(field, method)(1.0, values, [])
    free = trapezoid(field, 4, 12)
    field = t.PlainField2D(mesh)
    getattr(field, method)(1.0, [*values, t.IntegralAreaValue(50.0, area)])
    # The trapezoid rule over the half-cell nodes of the 4 x 4 area.
    assert abs(free - 50.0) > 5.0
    assert trapezoid(field, 4, 12) == pytest.approx(50.0, rel=0.01)


def trapezoid(field, lo, hi, h=0.5):
    total = 0.0
    for y in range(lo, hi + 1):
        for x in range(lo, hi + 1):
            w = (0.5 if x in (lo, hi) else 1.0) * (0.5 if y in (lo, hi) else 1.0)
            total += w * field.value(x, y)
    return total * h * h


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("angle", [0.0, 90.0])
@pytest.mark.parametrize("normal, slope", [((-0.5, 0.0, 1.0), (0.5, 0.0)), ((0.0, 0.6, 1.0), (0.0, -0.6))])
def test_normal_dots_tilt_the_field_as_their_normal_says(server, method, angle, normal, slope):
    # Normals and slopes are in world axes, whatever the grid's angle.
    mesh = t.PlainMesh2D(-4.0, -4.0, 1.0, 8, 8, 2, angle)
    centre = mesh.node_pos(8, 8)
    values = [t.ValueDot2D(tuple(centre), 3.0)]
    grid = [mesh.node_pos(i, j) for i in range(0, 17, 2) for j in range(0, 17, 2)]
    values += [t.NormalDot2D(tuple(p), normal, 10.0) for p in grid]
    field = t.PlainField2D(mesh)
    getattr(field, method)(1.0, values)
    # The normals set the slope, not the value: the value dot keeps its 3.
    assert field.value(8, 8) == pytest.approx(3.0, abs=0.01)
    assert world_gradient(field, centre.x, centre.y, 3.0) == pytest.approx(slope, abs=0.01)
    n = field.normal(8, 8)
    assert (-n.x / n.z, -n.y / n.z) == pytest.approx(slope, abs=0.01)


@pytest.mark.parametrize("method", METHODS)
def test_a_normal_dot_weighs_its_weight_squared_once_against_value_dots(server, method):
    # Value dots on z = X pull the slope at the centre to 1, a normal dot of
    # slope 0 pulls it to 0; the fit is a least-squares balance, where a dot's
    # weight counts squared, once. One normal dot of weight 2 then weighs as
    # four of weight 1 and not as two (a weight used as it stands) or sixteen
    # (a weight squared before it reaches the fit).
    mesh = t.PlainMesh2D(0.0, 0.0, 1.0, 4, 4, 2)
    values = []
    for i in range(0, 9, 2):
        for j in range(0, 9, 2):
            p = mesh.node_pos(i, j)
            values.append(t.ValueDot2D((p.x, p.y), p.x))
    centre = mesh.node_pos(4, 4)

    def fitted(normals):
        field = t.PlainField2D(mesh)
        getattr(field, method)(1.0, values + normals)
        return [z for _, _, z, _ in nodes(field)]

    def normal(weight):
        return t.NormalDot2D((centre.x, centre.y), (0.0, 0.0, 1.0), weight)

    one = fitted([normal(2.0)])
    assert one == pytest.approx(fitted([normal(1.0)] * 4), abs=1e-9)
    for other in (fitted([normal(1.0)] * 2), fitted([normal(1.0)] * 16)):
        assert max(abs(a - b) for a, b in zip(one, other)) > 1e-3


E_CALC_IMPOSSIBLE = 0x852102BD - (1 << 32)


@pytest.mark.parametrize("method", METHODS)
def test_a_system_without_data_gives_the_servers_error_and_keeps_the_field(server, method):
    field = t.PlainField2D(t.PlainMesh2D(0, 0, 1.0, 8, 8, 2), 9.0)
    getattr(field, method)(1.0, [t.ValueDot2D((4.0, 4.0), 4.0)])
    assert field.value(3, 5) == pytest.approx(4.0, abs=1e-9)
    # Nothing pins the field's level: the server cannot solve the system.
    with pytest.raises(OSError) as caught:
        getattr(field, method)(1.0, [])
    assert caught.value.winerror == E_CALC_IMPOSSIBLE
    assert "cannot be solved" in str(caught.value) and "0x852102BD" in str(caught.value)
    assert field.value(3, 5) == pytest.approx(4.0, abs=1e-9)


def test_a_failed_run_leaves_the_field(server):
    # A mesh that was never given a grid has an empty cell window, refused
    # before anything is sent.
    mesh = t.PlainMesh2D.__new__(t.PlainMesh2D)
    field = t.PlainField2D(mesh, 5.0)
    with pytest.raises(RuntimeError, match="0 x 0 spline cells"):
        field.calculate_qspline(1.0, [t.ValueDot2D((0.0, 0.0), 1.0)])
    assert field.nodes == (1, 1) and field.value(0, 0) == 5.0


def _cell_unit_fit(method, step, wdivgrad):
    """Node values of one set of data given in cell units (1,000 dots of
    values in [0, 1]) fitted on a 10 x 10 grid of the given step."""
    mesh = t.PlainMesh2D(0, 0, step, 10, 10)
    dots = []
    for k in range(1000):
        u, v = (k * 0.618034) % 1.0 * 10, (k * 0.754878) % 1.0 * 10
        dots.append(t.ValueDot2D((u * step, v * step), 0.5 + 0.5 * math.sin(0.7 * u + 0.3 * v * v)))
    field = t.PlainField2D(mesh)
    getattr(field, method)(wdivgrad, dots)
    rows, cols = field.nodes
    return [field.value(x, y) for y in range(rows) for x in range(cols)]


@pytest.mark.parametrize("method", METHODS)
def test_a_fit_is_the_same_in_cell_units_whatever_the_step(server, method):
    # Without curvature nothing the fit weighs depends on the step; a
    # curvature weight that follows the step (wdivgrad = 0.5 step, the
    # remaining normalisation below 1e-8) keeps its share as well.
    table = [(0.0, [1e-12, 1e-6, 1.0, 1e5, 1e150]), (0.5, [1e-12, 1e-6, 1e-4])]
    for per_step, steps in table:
        first = _cell_unit_fit(method, steps[0], per_step * steps[0])
        assert -0.1 < min(first) and max(first) < 1.1 and max(first) - min(first) > 0.5
        for step in steps[1:]:
            values = _cell_unit_fit(method, step, per_step * step)
            worst = max(abs(a - b) for a, b in zip(first, values))
            assert worst < 1e-8, (per_step, step, worst)


@pytest.mark.parametrize("method", METHODS)
def test_a_step_too_small_for_the_curvature_weight_is_refused_and_one_above_fitted(server, method):
    with pytest.raises(ValueError, match=r"model_step 1e-06 is out of range .* at least 5\.77e-05"):
        _cell_unit_fit(method, 1e-6, 1.0)
    values = _cell_unit_fit(method, 6e-5, 1.0)
    # Stiff, so smoother than the data, yet a field around their mean of
    # 0.5, not rounding noise near 0.
    assert -0.1 < min(values) and max(values) < 1.1 and max(values) - min(values) > 0.1
    assert 0.4 < sum(values) / len(values) < 0.6


def _edge_fit(method, cells, constraint, far=0.0):
    """Node values of a 1000 x 1000 map of `cells` cells a side, fitted to a
    plane rising to 150 at its far corner, with one constraint made by
    constraint(pos) at three places on the far edges (each moved `far`
    further out), each place fitted on its own; with the node of each place."""
    mesh = t.RectangleMesh(0, 0, 1000, 1000, cells, cells, 1)
    dots = [t.ValueDot2D((100 * i + 37, 100 * j + 41), 80 + 0.04 * (100 * i + 37) + 0.03 * (100 * j + 41))
            for i in range(10) for j in range(10)]
    out = []
    for node in [(cells, cells), (cells, cells // 2), (cells // 2, cells)]:
        p = mesh.node_pos(*node)
        pos = (p.x + far if node[0] == cells else p.x, p.y + far if node[1] == cells else p.y)
        field = t.PlainField2D(mesh)
        values, limits = constraint(pos)
        getattr(field, method)(0.1, dots + values, limits)
        out.append((node, field.value(*node)))
    return out


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("cells", [10, 30, 49])
def test_a_constraint_on_the_far_edge_is_kept_and_one_beyond_it_ignored(server, method, cells):
    # node_pos of the last node gives 1000.0000000000001 at 30 cells, and
    # at 49 cells the exact 1000 maps to cell 49.00000000000001: both are on
    # the edge. Free, the plane is 115 to 150 at these nodes.
    below = lambda pos: ([], [t.BelowLimitDot2D(60.0, pos)])
    exact = lambda pos: ([t.ValueDot2D(pos, 0.0, 1.0, True)], [])
    for node, value in _edge_fit(method, cells, below):
        assert value <= 60.0 + 0.002, (node, value)
    for node, value in _edge_fit(method, cells, exact):
        assert abs(value) < 1e-6, (node, value)
    # A millionth of the map beyond the edge is outside: ignored.
    for node, value in _edge_fit(method, cells, exact, far=1e-3):
        assert value > 100.0, (node, value)
