"""Every error the module raises says what was wrong and with which value;
codes of the system keep their OSError form with winerror. None of these
calls reaches a server: each is refused before anything is sent."""
import math
import re

import pytest

import tessarix as t

NAN = float("nan")
E_INVALID_PARAM = 0x852102D0 - (1 << 32)
E_FATAL = 0x85210001 - (1 << 32)


def mesh():
    return t.PlainMesh2D(0, 0, 1, 4, 3)


def field():
    return t.PlainField2D(mesh(), 1.0)


@pytest.mark.parametrize(
    "call, error, words",
    [
        # Meshes
        (lambda: t.PlainMesh2D(0, 0, 1, -2, 3), IndexError, "xcells must not be negative, got -2"),
        (lambda: t.PlainMesh2D(0, 0, 1, 4, -7), IndexError, "ycells must not be negative, got -7"),
        (lambda: t.PlainMesh2D(0, 0, 0, 4, 3), RuntimeError, "model_step must be a non-zero finite number, got 0"),
        (lambda: t.PlainMesh2D(0, 0, NAN, 4, 3), RuntimeError, "got nan"),
        (lambda: t.PlainMesh2D(0, 0, 1e-160, 4, 3), RuntimeError,
         "model_step 1e-160 is out of range: its square and the inverse of its square must be finite, "
         "a magnitude from about 7.5e-155 to 1.3e+154"),
        (lambda: t.PlainMesh2D(0, 0, -1e200, 4, 3), RuntimeError, "model_step -1e+200 is out of range"),
        (lambda: t.PlainMesh2D(0, 0, 1e-154, 4, 3, 2, 30.0).model_step, None, None),
        (lambda: t.PlainMesh2D(0, 0, 1.3e154, 4, 3).model_step, None, None),
        (lambda: t.RectangleMesh(0, 0, 1e-150, 1e-150, 1000000, 1000000), RuntimeError,
         "the model step of the rectangle 1e-156 is out of range"),
        (lambda: t.PlainMesh2D(NAN, 0, 1, 4, 3), ValueError, "xshift must be a finite number, got nan"),
        (lambda: t.PlainMesh2D(0, 0, 1, 4, 3, 2, math.inf), ValueError, "angle must be a finite number, got inf"),
        (lambda: t.PlainMesh2D(0, 0, 1, 2**30, 3), OverflowError,
         "xcells 1073741824 at cell_ratio 2 gives 2147483649 nodes"),
        (lambda: t.PlainMesh2D(0, 0, 1, 3, 2**29, 4), OverflowError, "ycells 536870912 at cell_ratio 4"),
        (lambda: t.RectangleMesh(0, 0, 0, 6, 5, 3), ValueError, "maxx must exceed minx, got minx 0 and maxx 0"),
        (lambda: t.RectangleMesh(0, 5, 10, 2, 5, 3), ValueError, "maxy must exceed miny, got miny 5 and maxy 2"),
        (lambda: t.RectangleMesh(0, 0, 10, 6, 5, 0), ValueError, "ycells must be positive, got 0"),
        (lambda: t.RectangleMesh(0, 0, 10, 6, -4, 3), ValueError, "xcells must be positive, got -4"),
        (lambda: t.RectangleMesh(-1e308, 0, 1e308, 1, 1, 1), RuntimeError,
         "the model step of the rectangle must be a non-zero finite number, got inf"),
        (lambda: mesh().node_pos(9, 0), IndexError, "node (9, 0) is outside the mesh of 9 x 7 nodes"),
        (lambda: mesh().node_pos(0, -1), IndexError, "node (0, -1) is outside the mesh of 9 x 7 nodes"),
        # Fields
        (lambda: t.PlainField2D(mesh(), NAN), ValueError, "value must be a finite number, got nan"),
        (lambda: field().value(0, 7), IndexError, "node (0, 7) is outside the field of 9 x 7 nodes (x 0..8, y 0..6)"),
        (lambda: field().normal(-1, 0), IndexError, "node (-1, 0) is outside the field of 9 x 7 nodes"),
        (lambda: field()[9, 6], IndexError, "node (9, 6) is outside the field"),
        # Areas
        (lambda: t.RectangleArea(0, 0, 1, 1)[2], IndexError, "triangle index 2 is outside 0..1 of an area of 2"),
        (lambda: t.RectangleArea(0, 0, 1, 1)[2**80], IndexError, "triangle index 1208925819614629174706176"),
        (lambda: t.RectangleArea(0, 0, 1, 1)["0"], TypeError, "an area is indexed by an int, got str"),
        (lambda: t.Area([((0, 0), (1, NAN), (0, 1))]), ValueError, "got ((0, 0), (1, nan), (0, 1))"),
        (lambda: t.PolygonalArea(mesh(), [((0, 0), (1, 0)), [(0, 1)]]), ValueError,
         "polygon 1 must be a tuple of (x, y) vertices, got list"),
        (lambda: t.PolygonalArea(mesh(), [((0, 0), (math.inf, 0), (0, 1))]), ValueError, "got (inf, 0)"),
        (lambda: t.PolygonalArea(mesh(), [((-100000, 0), (100000, 0), (0, 1))]), OverflowError,
         "span 3072000000 x 15360 fine units"),
        # Dots
        (lambda: t.NormalDot2D((0, 0), (math.inf, 0, 1)), ValueError, "got (inf, 0, 1)"),
        # Computations refused before anything is sent
        (lambda: t.PlainField2D(t.PlainMesh2D(0, 0, 1, 0, 4)).calculate_cspline(1.0, []), RuntimeError,
         "the field has 0 x 4 spline cells"),
        (lambda: t.PlainField2D(t.PlainMesh2D(0, 0, 1, 4, 3, 7)).calculate_qspline(1.0, []), ValueError,
         "cell_ratio 7 does not divide the 15360 fine units"),
        (lambda: field().calculate_cspline(NAN, []), ValueError, "wdivgrad must be a finite number, got nan"),
        (lambda: field().calculate_qspline(1.0, [t.Dot2D(0, 0)]), TypeError,
         "values cannot hold an object of type tesarix.Dot2D"),
        # A curvature weight that would drown the dots at this step, on
        # either side of the refused range
        (lambda: t.PlainField2D(t.PlainMesh2D(0, 0, 1e-12, 4, 3)).calculate_qspline(1.0, []), ValueError,
         "model_step 1e-12 is out of range for a quadratic fit with wdivgrad 1: in a cell the curvature term "
         "would outweigh the gradient term and the dots 3.3e+23 times, more than the 1e+08 a fit resolves; "
         "at this wdivgrad the step must be at least 5.77e-05"),
        (lambda: t.PlainField2D(t.PlainMesh2D(0, 0, 5.7e-5, 4, 3)).calculate_cspline(1.0, []), ValueError,
         "model_step 5.7e-05 is out of range for a cubic fit with wdivgrad 1"),
        (lambda: t.PlainField2D(t.PlainMesh2D(0, 0, 1e-9, 4, 3)).calculate_cspline(1e-3, []), ValueError,
         "model_step 1e-09 is out of range for a cubic fit with wdivgrad 0.001: in a cell the curvature term "
         "would outweigh the gradient term and the dots 5e+11 times, more than the 1e+08 a fit resolves; "
         "at this wdivgrad the step must be at least 7.07e-08"),
    ],
)
def test_errors_say_what_and_which_value(call, error, words):
    if error is None:  # the other side of a refusal: accepted
        call()
        return
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    assert words in str(info.value)


@pytest.mark.parametrize(
    "call, winerror, words",
    [
        (lambda: t.PlainMesh2D(0, 0, 1, 4, 3, 0), E_INVALID_PARAM, "cell_ratio must be a positive count"),
        (lambda: t.RectangleMesh(0, 0, 10, 6, 5, 3, -2), E_INVALID_PARAM, "got -2"),
        (lambda: t.PolygonalArea(mesh(), [((0, 0), (1e6, 0), (0, 1))]), E_FATAL,
         "the polygon vertex (1e+06, 0) lies too far from the mesh origin"),
        (lambda: t.PolygonalArea(t.PlainMesh2D(0, 0, 1e-6, 4, 3), [((0, 0), (0, -5000), (0, 0))]), E_FATAL,
         "(0, -5000)"),
    ],
)
def test_system_codes_keep_their_oserror_with_words(call, winerror, words):
    with pytest.raises(OSError) as info:
        call()
    assert info.value.winerror == winerror
    assert words in str(info.value)
    assert f"0x{winerror & 0xFFFFFFFF:08X}" in str(info.value)


@pytest.fixture
def memory_limit(monkeypatch):
    """Sets the memory the module may count on, in bytes."""
    def limit(n):
        monkeypatch.setenv("TESSARO_MEMORY_LIMIT", str(n))
    return limit


def test_a_field_beyond_memory_is_refused_at_once(memory_limit):
    memory_limit(1_000_000)
    m = t.PlainMesh2D(0, 0, 1, 1000, 500)  # 2001 x 1001 nodes of 32 bytes
    with pytest.raises(MemoryError) as info:
        t.PlainField2D(m)
    assert str(info.value) == "a field of 2001 x 1001 nodes needs 61.1 MB, more than the 976.6 KB this machine has"
    memory_limit(100_000_000)
    assert t.PlainField2D(m).nodes == (1001, 2001)


@pytest.mark.parametrize("method, kind", [("calculate_qspline", "quadratic"), ("calculate_cspline", "cubic")])
def test_a_fit_beyond_memory_is_refused_before_it_is_sent(memory_limit, method, kind):
    f = t.PlainField2D(t.PlainMesh2D(0, 0, 1, 250, 200), 3.0)
    memory_limit(20_000_000)
    with pytest.raises(MemoryError) as info:
        getattr(f, method)(1.0, [t.ValueDot2D((1, 1), 1.0)])
    text = str(info.value)
    assert re.match(f"a {kind} fit of 250 x 200 cells at cell ratio 2 needs (about|at least) [0-9.]+ MB", text), text
    assert "normal equations" in text and "solver" in text
    assert text.endswith("more than the 19.1 MB this machine has")
    assert f.value(0, 0) == 3.0
