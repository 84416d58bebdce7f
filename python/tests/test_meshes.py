"""Mesh types and PlainField2D: grids, node positions, node tables, errors."""
import sys

import pytest

import tessarix as t

NAN = float("nan")
INF = float("inf")
OSERROR_RATIO = 0x852102D0 - (1 << 32)


@pytest.mark.parametrize(
    "make, cells, nodes, ratio, step",
    [
        (lambda: t.PlainMesh2D(10, 20, 5, 4, 3), (3, 4), (7, 9), 2, 5.0),
        (lambda: t.PlainMesh2D(0, 0, 0.5, 1, 6, 3, 45), (6, 1), (19, 4), 3, 0.5),
        (lambda: t.PlainMesh2D(0, 0, 1, 0, 0), (0, 0), (1, 1), 2, 1.0),
        (lambda: t.PlainMesh2D(xshift=0, yshift=0, model_step=1, xcells=2, ycells=2, cell_ratio=5), (2, 2), (11, 11), 5,
         1.0),
        (lambda: t.PlainMesh2D.__new__(t.PlainMesh2D), (0, 0), (0, 0), 0, 1.0),
        (lambda: t.RectangleMesh(0, 0, 10, 6, 5, 3), (3, 5), (7, 11), 2, 2.0),
        (lambda: t.RectangleMesh(0, 0, 10, 4, 5, 1, 1), (1, 5), (2, 6), 1, 3.0),
        (lambda: t.PlainField2D(t.PlainMesh2D(0, 0, 1, 4, 3, 3)), (3, 4), (10, 13), 3, 1.0),
    ],
)
def test_construction_and_attributes(make, cells, nodes, ratio, step):
    m = make()
    assert m.cells == cells and m.nodes == nodes and m.cell_ratio == ratio and m.model_step == step
    assert type(m.cells) is t.I2D and type(m.nodes) is t.I2D


# Node (x, y) of a grid with shift (10, 20), step 5, ratio 2: the shift is
# given in the rotated frame.
@pytest.mark.parametrize(
    "angle, node, position",
    [
        (0, (0, 0), (10, 20)),
        (0, (8, 6), (30, 35)),
        (0, (1, 0), (12.5, 20)),
        (0, (0, 1), (10, 22.5)),
        (90, (0, 0), (20, -10)),
        (90, (2, 0), (20, -15)),
        (90, (0, 2), (25, -10)),
        (90, (8, 6), (35, -30)),
    ],
)
def test_node_positions(angle, node, position):
    m = t.PlainMesh2D(10, 20, 5, 4, 3, angle=angle)
    p = m.node_pos(*node)
    assert type(p) is t.P2D
    assert tuple(p) == pytest.approx(position, abs=1e-12)


def test_rectangle_mesh_nodes():
    m = t.RectangleMesh(1, 2, 11, 8, 5, 3)
    assert m.node_pos(0, 0) == (1.0, 2.0)
    assert m.node_pos(10, 6) == (11.0, 8.0)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: t.PlainMesh2D(0, 0, 1, 4), TypeError),
        (lambda: t.PlainMesh2D(0, 0, 1, 4.5, 3), TypeError),
        (lambda: t.PlainMesh2D(0, 0, 1, 2**31, 3), OverflowError),
        (lambda: t.PlainMesh2D(0, 0, 0, 4, 3), RuntimeError),
        (lambda: t.PlainMesh2D(0, 0, NAN, 4, 3), RuntimeError),
        (lambda: t.PlainMesh2D(0, 0, INF, 4, 3), RuntimeError),
        (lambda: t.PlainMesh2D(NAN, 0, 1, 4, 3), ValueError),
        (lambda: t.PlainMesh2D(0, INF, 1, 4, 3), ValueError),
        (lambda: t.PlainMesh2D(0, 0, 1, 4, 3, 2, NAN), ValueError),
        (lambda: t.PlainMesh2D(0, 0, 1, -2, 3, 1), IndexError),  # refused before any field is made on it
        (lambda: t.PlainMesh2D(0, 0, 1, 4, -1), IndexError),
        (lambda: t.PlainMesh2D(0, 0, 1, 2**30, 3), OverflowError),
        (lambda: t.PlainMesh2D(0, 0, 1, 3, 2**30, 2), OverflowError),
        (lambda: t.PlainMesh2D(0, 0, 1, 2147483647, 3, 1), OverflowError),  # the node count leaves 32 bits
        (lambda: t.RectangleMesh(0, 0, 0, 6, 5, 3), ValueError),
        (lambda: t.RectangleMesh(0, 0, 10, 6, 5, 0), ValueError),
        (lambda: t.RectangleMesh(0, 0, 10, 6, -1, 3), ValueError),
        (lambda: t.RectangleMesh(0, NAN, 10, 6, 5, 3), ValueError),
        (lambda: t.RectangleMesh(0, 0, INF, 6, 5, 3), ValueError),
        (lambda: t.RectangleMesh(0, 0, 10, 6, 2**30, 3), OverflowError),
    ],
)
def test_construction_errors(call, error):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error


@pytest.mark.parametrize(
    "make, args",
    [
        (lambda: t.PlainMesh2D(7, 8, 2, 5, 6, 3), (0, 0, 1, 4, 3)),
        (lambda: t.RectangleMesh(7, 8, 17, 20, 5, 6, 3), (0, 0, 4, 3, 4, 3)),
    ],
)
@pytest.mark.parametrize("ratio", [0, -1])
def test_bad_ratio_is_oserror_and_keeps_the_grid(make, args, ratio):
    m = make()
    with pytest.raises(OSError) as info:
        m.__init__(*args, ratio)
    assert info.value.winerror == OSERROR_RATIO
    assert (m.cells, m.nodes, m.cell_ratio, m.model_step, m.node_pos(0, 0)) == ((6, 5), (19, 16), 3, 2.0, (7, 8))


@pytest.mark.parametrize("node, error", [((9, 0), IndexError), ((0, 7), IndexError), ((-1, 0), IndexError),
                                         ((0, -1), IndexError), ((2**40, 0), OverflowError), (("0", 0), TypeError),
                                         ((0,), TypeError)])
def test_node_pos_errors(node, error):
    with pytest.raises(error):
        t.PlainMesh2D(10, 20, 5, 4, 3).node_pos(*node)


class _Index:
    """Not an int, but usable as one."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


_NODE_ARGS = [
    # (arguments, error type or None, words of the message)
    ((_Index(3), True), None, None),
    ((2, _Index(1)), None, None),
    ((2**31 - 1, 0), IndexError, "node (2147483647, 0) is outside"),
    ((0, -2**31), IndexError, "node (0, -2147483648) is outside"),
    ((2**31, 0), OverflowError, "signed integer is greater than maximum"),
    ((0, -2**31 - 1), OverflowError, "signed integer is less than minimum"),
    ((2**70, 0), OverflowError, "Python int too large to convert to C long"),
    ((1.0, 2), TypeError, "'float' object cannot be interpreted as an integer"),
    ((1, "2"), TypeError, "'str' object cannot be interpreted as an integer"),
    ((None, 1), TypeError, "'NoneType' object cannot be interpreted as an integer"),
    ((_Index(2**31), 0), OverflowError, "signed integer is greater than maximum"),
    ((1,), TypeError, "function takes exactly 2 arguments (1 given)"),
    ((1, 2, 3), TypeError, "function takes exactly 2 arguments (3 given)"),
    ((), TypeError, "function takes exactly 2 arguments (0 given)"),
]


@pytest.mark.parametrize("method", ["value", "normal", "node_pos"])
@pytest.mark.parametrize("args, error, words", _NODE_ARGS)
def test_node_index_arguments(method, args, error, words):
    m = t.PlainMesh2D(10, 20, 5, 4, 3)
    f = t.PlainField2D(m, 2.5)
    call = getattr(m if method == "node_pos" else f, method)
    if error is None:
        # The same node as its plain ints name.
        x, y = (int(a) for a in args)
        got, plain = call(*args), call(x, y)
        assert (got if method == "value" else tuple(got)) == (plain if method == "value" else tuple(plain))
        assert tuple(m.node_pos(*args)) != tuple(m.node_pos(y, x))
        return
    with pytest.raises(error) as info:
        call(*args)
    assert type(info.value) is error
    assert words in str(info.value)


def test_node_index_takes_no_keywords():
    f = t.PlainField2D(t.PlainMesh2D(10, 20, 5, 4, 3), 2.5)
    for call in (f.value, f.normal):
        with pytest.raises(TypeError, match="takes no keyword arguments"):
            call(x=1, y=2)


def test_field_is_flat_at_its_value():
    f = t.PlainField2D(t.PlainMesh2D(0, 0, 1, 4, 3), 1.5)
    assert f.nodes == (7, 9) and f.cells == (3, 4)
    for y in range(7):
        for x in range(9):
            assert f.value(x, y) == 1.5 and f[x, y] == 1.5
            assert f.normal(x, y) == (0.0, 0.0, 1.0) and type(f.normal(x, y)) is t.V3D
    assert f[8, 6] == f.value(8, 6)
    assert f.node_pos(8, 6) == (4.0, 3.0)


@pytest.mark.parametrize(
    "key, error",
    [((9, 0), IndexError), ((0, 7), IndexError), ((-1, 0), IndexError), ((1.0, 0), TypeError),
     ([1, 1], TypeError), (1, TypeError), ("ab", TypeError), ((1, 2, 3), TypeError)],
)
def test_field_index_errors(key, error):
    f = t.PlainField2D(t.PlainMesh2D(0, 0, 1, 4, 3), 1.5)
    with pytest.raises(error):
        f[key]
    if isinstance(key, tuple) and len(key) == 2:
        with pytest.raises(error):
            f.value(*key)
        with pytest.raises(error):
            f.normal(*key)


def test_field_on_a_mesh_never_initialised_has_one_node():
    f = t.PlainField2D(t.PlainMesh2D.__new__(t.PlainMesh2D), 2)
    assert f.nodes == (1, 1) and f[0, 0] == 2.0
    with pytest.raises(IndexError):
        f[1, 0]


def test_field_reinitialised_with_another_mesh():
    f = t.PlainField2D(t.RectangleMesh(0, 0, 4, 3, 4, 3), 1)
    f.__init__(t.PlainMesh2D(5, 5, 2, 1, 1, 1), value=-3)
    assert f.nodes == (2, 2) and f.model_step == 2.0 and f[1, 1] == -3.0
    with pytest.raises(IndexError):
        f[2, 0]
    f.__init__(f, 4)  # its own mesh
    assert f.nodes == (2, 2) and f[1, 1] == 4.0 and f.node_pos(1, 1) == (7.0, 7.0)


def test_field_from_a_field_and_errors():
    f = t.PlainField2D(t.PlainMesh2D(0, 0, 1, 2, 2), 1)
    g = t.PlainField2D(f)
    assert g.nodes == f.nodes and g[4, 4] == 0.0
    with pytest.raises(TypeError):
        t.PlainField2D(t.Area())
    with pytest.raises(ValueError):
        t.PlainField2D(f, float("nan"))
    assert f[4, 4] == 1.0


def test_field_outlives_its_mesh():
    m = t.PlainMesh2D(1, 2, 3, 2, 2, angle=30)
    f = t.PlainField2D(m)
    expected = m.node_pos(4, 4)
    del m
    assert f.node_pos(4, 4) == expected and f.model_step == 3.0


def test_failed_calls_leak_no_references():
    m = t.PlainMesh2D(0, 0, 1, 2, 2)
    f = t.PlainField2D(m)
    key = (9, 9)
    before = sys.getrefcount(m), sys.getrefcount(key)
    for _ in range(100):
        with pytest.raises(IndexError):
            f[key]
        with pytest.raises(OSError):
            m.__init__(0, 0, 1, 2, 2, 0)
        with pytest.raises(ValueError):
            t.PlainField2D(m, float("inf"))
    assert (sys.getrefcount(m), sys.getrefcount(key)) == before
