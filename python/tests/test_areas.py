"""Area types: triangles, orientation, polygon triangulation on a grid, errors."""
import math
import sys
import threading
import time

import pytest

import tessarix as t

NAN = float("nan")
INF = float("inf")
TRI = ((0, 0), (0, 1), (1, 0))  # clockwise


def triangles(area):
    return [tuple(tuple(p) for p in area[i]) for i in range(len(area))]


def signed(tri):
    (ax, ay), (bx, by), (cx, cy) = tri
    return ((bx - ax) * (cy - ay) - (cx - ax) * (by - ay)) / 2


def covered(area):
    return sum(abs(signed(tri)) for tri in triangles(area))


def ring_area(ring):
    return abs(sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(ring, ring[1:] + ring[:1]))) / 2


@pytest.mark.parametrize(
    "make, count, invert",
    [
        (lambda: t.Area(), 0, True),
        (lambda: t.Area([TRI, ((1, 1), (2, 2), (3, 1))], False), 2, False),
        (lambda: t.Area(triangles=[([0, 0], [0, 1], [1, 0])], invert=0), 1, False),
        (lambda: t.RectangleArea(0, 0, 1, 1), 2, False),
        (lambda: t.RectangleArea(0, 0, 1, 1, True), 2, True),
        (lambda: t.AboveLimitAreaValue(1), 0, True),
        (lambda: t.BelowLimitAreaValue(1), 0, True),
        (lambda: t.IntegralAreaValue(2, t.RectangleArea(0, 0, 2, 3)), 2, False),
        (lambda: t.PolygonalArea(t.PlainMesh2D(0, 0, 1, 4, 4), []), 0, False),
        (lambda: t.PolygonalArea(t.PlainMesh2D(0, 0, 1, 4, 4), [(), ()], True), 0, True),
    ],
)
def test_construction_and_defaults(make, count, invert):
    a = make()
    assert len(a) == count and a.invert is invert


def test_rectangle_triangles_and_value():
    r = t.RectangleArea(1, 2, 4, 6)
    assert triangles(r) == [((1, 2), (1, 6), (4, 2)), ((4, 6), (4, 2), (1, 6))]
    v = t.IntegralAreaValue(7.5, r)
    assert v.value == 7.5 and triangles(v) == triangles(r)
    v.value = -1
    assert v.value == -1.0


@pytest.mark.parametrize(
    "cls, given, stored",
    [
        (t.AboveLimitAreaValue, TRI, ((0, 0), (1, 0), (0, 1))),
        (t.AboveLimitAreaValue, ((0, 0), (1, 0), (0, 1)), ((0, 0), (1, 0), (0, 1))),
        (t.AboveLimitAreaValue, ((0, 0), (1, 1), (2, 2)), ((0, 0), (1, 1), (2, 2))),  # degenerate kept
        (t.BelowLimitAreaValue, ((0, 0), (1, 0), (0, 1)), ((0, 0), (0, 1), (1, 0))),
        (t.BelowLimitAreaValue, TRI, TRI),
        (t.BelowLimitAreaValue, ((0, 0), (1, 1), (2, 2)), ((0, 0), (2, 2), (1, 1))),  # degenerate swapped
        (t.IntegralAreaValue, TRI, TRI),
    ],
)
def test_value_areas_orient_their_copies(cls, given, stored):
    source = t.Area([given], invert=False)
    v = cls(3, source)
    assert triangles(v) == [stored] and v.invert is False and v.value == 3.0
    assert triangles(source) == [given]


def test_value_area_given_itself():
    v = t.BelowLimitAreaValue(1, t.Area([((0, 0), (1, 0), (0, 1))]))
    v.__init__(2, v)
    assert triangles(v) == [((0, 0), (0, 1), (1, 0))] and v.value == 2.0
    i = t.IntegralAreaValue(1, t.RectangleArea(0, 0, 1, 1))
    i.__init__(5, i)
    assert len(i) == 2 and i.value == 5.0


@pytest.mark.parametrize("key, error", [(2, IndexError), (-1, IndexError), (2**80, IndexError), ("0", TypeError),
                                        (0.0, TypeError), ((0,), TypeError)])
def test_subscript_errors(key, error):
    with pytest.raises(error):
        t.RectangleArea(0, 0, 1, 1)[key]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: t.Area((TRI,)), TypeError),  # a tuple, not a list
        (lambda: t.Area([[(0, 0), (0, 1), (1, 0)]]), TypeError),  # an item that is not a tuple
        (lambda: t.Area([((0, 0), (0, 1))]), TypeError),
        (lambda: t.Area([((0, 0), (0, 1), (1, "a"))]), TypeError),
        (lambda: t.Area([((0, 0), (0, NAN), (1, 0))]), ValueError),
        (lambda: t.RectangleArea(0, 0, INF, 1), ValueError),
        (lambda: t.AboveLimitAreaValue(NAN), ValueError),
        (lambda: t.IntegralAreaValue(1, [TRI]), TypeError),
        (lambda: t.PolygonalArea(t.Area(), []), TypeError),
        (lambda: t.PolygonalArea(t.PlainMesh2D(0, 0, 1, 4, 4), [[(0, 0), (1, 0), (0, 1)]]), ValueError),
        (lambda: t.PolygonalArea(t.PlainMesh2D(0, 0, 1, 4, 4), [((0, 0), [1, 0], (0, 1))]), TypeError),
        (lambda: t.PolygonalArea(t.PlainMesh2D(0, 0, 1, 4, 4), [((0, 0), (1,), (0, 1))]), TypeError),
        (lambda: t.PolygonalArea(t.PlainMesh2D(0, 0, 1, 4, 4), [((0, 0), (1, INF), (0, 1))]), ValueError),
    ],
)
def test_construction_errors(call, error):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error


def test_failed_construction_keeps_triangles():
    a = t.Area([TRI], invert=False)
    with pytest.raises(TypeError):
        a.__init__([TRI, "no"], True)
    assert triangles(a) == [TRI] and a.invert is False


def test_list_changed_by_number_conversion_is_read_safely():
    items = []

    class Shrinking:
        def __float__(self):
            items.clear()
            return 0.5

    items.extend([((Shrinking(), 0), (0, 1), (1, 0)), TRI, TRI])
    assert len(t.Area(items)) == 3


SQUARE = [(0, 0), (4, 0), (4, 3), (0, 3)]
TRIANGLE = [(1, 1), (7, 2), (3, 6)]
L_SHAPE = [(0, 0), (6, 0), (6, 2), (2, 2), (2, 5), (0, 5)]
STAR = [(math.cos(k * math.pi / 5) * (3 if k % 2 == 0 else 1.2) + 5,
         math.sin(k * math.pi / 5) * (3 if k % 2 == 0 else 1.2) + 5) for k in range(10)]


# Vertices on the fine grid are kept exactly; others move by at most half a
# fine unit (step / 30720) per coordinate, which bounds the area error by
# the perimeter times step / 15360.
@pytest.mark.parametrize(
    "mesh, polygons, expected, tolerance",
    [
        (t.PlainMesh2D(0, 0, 1, 10, 10), [SQUARE], 12, 1e-9),
        (t.PlainMesh2D(0, 0, 1, 10, 10), [SQUARE[::-1]], 12, 1e-9),
        (t.PlainMesh2D(-3, 2, 0.5, 10, 10), [L_SHAPE], 18, 1e-9),
        (t.PlainMesh2D(0, 0, 1, 10, 10), [[(0, 0), (10, 0), (10, 10), (0, 10)], [(2, 2), (5, 2), (5, 5), (2, 5)]],
         91, 1e-9),
        (t.PlainMesh2D(0, 0, 1, 10, 10), [SQUARE, [(x + 5, y + 5) for x, y in L_SHAPE]], 30, 1e-9),
        (t.PlainMesh2D(1, 1, 0.7, 20, 20, angle=30), [STAR], ring_area(STAR), 30 * 0.7 / 15360),
        (t.PlainMesh2D(5, -2, 2, 10, 10, angle=90), [L_SHAPE], 18, 1e-9),
        (t.RectangleMesh(0, 0, 10, 10, 10, 10), [[(0, 0), (1, 0)], [(3, 3)]], 0, 0),  # degenerate rings
        # Rings that overlap one another: the common part is left out...
        (t.PlainMesh2D(0, 0, 1, 10, 10), [SQUARE, [(x + 2, y + 1) for x, y in SQUARE]], 12 + 12 - 2 * 4, 1e-9),
        # ...but an edge counts once however many copies lie on it.
        (t.PlainMesh2D(0, 0, 1, 10, 10), [TRIANGLE] * 9 + [TRIANGLE[::-1]] * 4, ring_area(TRIANGLE), 1e-9),
        # Two lobes that touch at a vertex bound two areas.
        (t.PlainMesh2D(0, 0, 1, 10, 10), [[(0, 0), (2, 2), (4, 0), (4, 4), (2, 2), (0, 4)]], 8, 1e-9),
    ],
)
def test_polygon_triangles_sum_to_polygon_area(mesh, polygons, expected, tolerance):
    a = t.PolygonalArea(mesh, [tuple(p) for p in polygons])
    assert a.invert is False
    assert covered(a) == pytest.approx(expected, abs=tolerance)
    assert all(abs(signed(tri)) > 0 for tri in triangles(a))


def test_polygon_triangles_lie_on_the_polygon_vertices():
    a = t.PolygonalArea(t.PlainMesh2D(0, 0, 1, 10, 10), [tuple(SQUARE)], invert=True)
    assert a.invert is True and len(a) == 2
    assert {p for tri in triangles(a) for p in tri} == {(float(x), float(y)) for x, y in SQUARE}


BOW_TIE = [(0, 0), (4, 3), (4, 0), (0, 3)]
PENTAGRAM = [(5 + 3 * math.cos(4 * math.pi * k / 5), 5 + 3 * math.sin(4 * math.pi * k / 5)) for k in range(5)]
FIGURE_EIGHT = [(0, 0), (2, 0), (4, 3), (6, 3), (6, 0), (4, 0), (2, 3), (0, 3)]


@pytest.mark.parametrize(
    "polygons, message",
    [
        ([BOW_TIE], "polygon 0 crosses itself: its edge from vertex 0 to vertex 1 meets the edge from vertex 2 to vertex 3"),
        ([PENTAGRAM], "polygon 0 crosses itself"),
        ([SQUARE, FIGURE_EIGHT], "polygon 1 crosses itself: its edge from vertex 1 to vertex 2 meets the edge from "
                                 "vertex 5 to vertex 6"),
        ([[(0, 0), (6, 0), (6, 4), (3, 0), (0, 4)]], "polygon 0 crosses itself"),  # a vertex on a side
        ([[(0, 0), (6, 0), (6, 4), (6, 2), (0, 4)]], "polygon 0 crosses itself"),  # back along a side
        ([[(0, 0), (2, 2), (4, 4), (4, 0), (2, 2), (0, 4)]], "polygon 0 crosses itself at vertex 1, which it passes "
                                                             "again as vertex 4"),
        ([[(2 + 1.5 * math.cos(0.0003 * k), 2 + 1.5 * math.sin(0.0003 * k)) for k in range(22000)]],
         "polygon 0 crosses itself"),  # a circle run round a second time
    ],
)
def test_polygons_that_cross_themselves_are_refused(polygons, message):
    with pytest.raises(RuntimeError) as info:
        t.PolygonalArea(t.PlainMesh2D(0, 0, 1, 10, 10), [tuple(p) for p in polygons])
    assert type(info.value) is RuntimeError
    assert str(info.value).startswith(message)


def test_other_threads_run_while_a_polygon_is_triangulated():
    ring = tuple((50 + 40 * math.cos(2 * math.pi * k / 4000), 50 + 40 * math.sin(2 * math.pi * k / 4000))
                 for k in range(4000))
    mesh = t.PlainMesh2D(0, 0, 1, 100, 100)
    spins = 0
    done = False

    def spin():
        nonlocal spins
        while not done:
            spins += 1

    interval = sys.getswitchinterval()
    # The spinning thread runs only when the lock is let go, never because
    # the main thread's turn is up.
    sys.setswitchinterval(1.0)
    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        time.sleep(0.01)
        time.sleep(0)  # a fresh turn for this thread
        before = spins
        area = t.PolygonalArea(mesh, [ring])
        during = spins - before
    finally:
        done = True
        spinner.join()
        sys.setswitchinterval(interval)
    assert len(area) == 3998
    assert during > 0


E_FATAL = 0x85210001 - (1 << 32)


@pytest.mark.parametrize(
    "polygon, error, winerror",
    [
        # A vertex beyond the 32-bit fine range of the grid is fatal to the triangulation.
        (((0, 0), (1e6, 0), (0, 1)), OSError, E_FATAL),
        (((-1e300, 0), (1, 0), (0, 1)), OSError, E_FATAL),
        (((-100000, 0), (100000, 0), (0, 1)), OverflowError, None),  # each vertex fits, their spread does not
    ],
)
def test_vertices_beyond_the_kernels_range(polygon, error, winerror):
    with pytest.raises(error) as info:
        t.PolygonalArea(t.PlainMesh2D(0, 0, 1, 10, 10), [polygon])
    assert type(info.value) is error
    assert getattr(info.value, "winerror", None) == winerror


def test_failed_polygonal_calls_leak_no_references():
    mesh = t.PlainMesh2D(0, 0, 1, 10, 10)
    polygon = ((0, 0), (1e6, 0), (0, 1))
    bad = ((0, 0), [1, 0], (0, 1))
    before = sys.getrefcount(mesh), sys.getrefcount(polygon), sys.getrefcount(bad)
    for _ in range(50):
        with pytest.raises(OSError):
            t.PolygonalArea(mesh, [polygon])
        with pytest.raises(TypeError):
            t.PolygonalArea(mesh, [polygon, bad])
    assert (sys.getrefcount(mesh), sys.getrefcount(polygon), sys.getrefcount(bad)) == before
