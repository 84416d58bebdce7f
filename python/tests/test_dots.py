"""Point types: construction, defaults, representations, setters and errors."""
import math
import sys

import pytest

import tessarix as t

INF = float("inf")
NAN = float("nan")


@pytest.mark.parametrize(
    "make, fields",
    [
        (lambda: t.Dot2D(1, 2), {"x": 1.0, "y": 2.0}),
        (lambda: t.Dot2D(y=2, x=1), {"x": 1.0, "y": 2.0}),
        (lambda: t.Dot2D.__new__(t.Dot2D), {"x": 0.0, "y": 0.0}),
        (lambda: t.ValueDot2D((1, 2), 5), {"x": 1.0, "y": 2.0, "value": 5.0, "weight": 1.0, "exact": False}),
        (lambda: t.ValueDot2D([1, 2], 5, 0.5, True), {"value": 5.0, "weight": 0.5, "exact": True}),
        (lambda: t.ValueDot2D(pos=(1, 2), value=5, exact=1), {"weight": 1.0, "exact": True}),
        (lambda: t.NormalDot2D((1, 2)), {"x": 1.0, "normal": (0.0, 0.0, 1.0), "weight": 1.0, "exact": False}),
        (lambda: t.NormalDot2D((0, 0), (0, 0, 2)), {"normal": (0.0, 0.0, 1.0)}),
        (lambda: t.NormalDot2D((0, 0), (0, 0, -1e-300)), {"normal": (0.0, 0.0, -1.0)}),
        (lambda: t.NormalDot2D((0, 0), (1e300, 0, 1e300), 2, True), {"weight": 2.0, "exact": True}),
        (lambda: t.AboveLimitDot2D(2.5, (1, 1)), {"value": 2.5, "pos": (1.0, 1.0)}),
        (lambda: t.BelowLimitDot2D(pos=(3, 4), value=-1), {"value": -1.0, "x": 3.0, "y": 4.0}),
    ],
)
def test_construction_and_defaults(make, fields):
    d = make()
    for name, expected in fields.items():
        assert getattr(d, name) == expected, name


@pytest.mark.parametrize(
    "normal, expected",
    [((3, 4, 0), (0.6, 0.8, 0.0)), ((0, 0, 2), (0, 0, 1)), ((1, 1, 1), (3**-0.5,) * 3),
     ((1e300, 0, 1e300), (2**-0.5, 0, 2**-0.5)), ((-1e-310, 0, 0), (-1, 0, 0))],
)
def test_normal_is_normalised(normal, expected):
    for d in (t.NormalDot2D((0, 0), normal), t.NormalDot2D((0, 0))):
        d.normal = normal
        assert d.normal == pytest.approx(expected, abs=1e-15)
        assert math.hypot(*d.normal) == pytest.approx(1.0)


@pytest.mark.parametrize(
    "dot, text",
    [
        (t.Dot2D(1, 2.5), "Dot2D: x=1.0 y=2.5"),
        (t.ValueDot2D((1, 2), 5), "ValueDot2D: pos=(x=1.0,y=2.0) value=5.0 weight=1.0 "),
        (t.ValueDot2D((0.1, -2), 1e20, 0.25, True), "ValueDot2D: pos=(x=0.1,y=-2.0) value=1e+20 weight=0.25 exact"),
        (t.NormalDot2D((1, 2)), "NormalDot2D: pos=(x=1.0,y=2.0) normal=(0.0,0.0,1.0) weight=1.0 "),
        (t.NormalDot2D((1, 2), (0, -3, 0), 3, True),
         "NormalDot2D: pos=(x=1.0,y=2.0) normal=(0.0,-1.0,0.0) weight=3.0 exact"),
        (t.AboveLimitDot2D(2.5, (1, 1)), "AboveLimitDot2D: value=2.5 pos=(x=1.0,y=1.0)"),
        (t.BelowLimitDot2D(-7, (1e-5, 3)), "BelowLimitDot2D: value=-7.0 pos=(x=1e-05,y=3.0)"),
    ],
)
def test_repr(dot, text):
    assert repr(dot) == text


def test_pos_setter_and_getter():
    d = t.AboveLimitDot2D(1, (0, 0))
    d.pos = (3, 4)
    assert (d.x, d.y) == (3.0, 4.0)
    p = d.pos
    assert type(p) is t.P2D and p.x == 3.0 and p.y == 4.0
    d.x = 7
    assert d.pos == (7.0, 4.0)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: t.Dot2D(1), TypeError, None),
        (lambda: t.Dot2D("a", 2), TypeError, None),
        (lambda: t.ValueDot2D(1, 2), TypeError, None),
        (lambda: t.ValueDot2D((1, 2, 3), 2), TypeError, None),
        (lambda: t.NormalDot2D((0, 0), (1, 2)), TypeError, None),
        (lambda: t.NormalDot2D((0, 0), (0, 0, 0)), RuntimeError, "Bad normal vector"),
        (lambda: t.NormalDot2D((0, 0), (0.0, -0.0, 0)), RuntimeError, "Bad normal vector"),
        (lambda: t.Dot2D(NAN, 0), ValueError, "x must be a finite number"),
        (lambda: t.Dot2D(0, -INF), ValueError, "y must be a finite number"),
        (lambda: t.ValueDot2D((INF, 0), 1), ValueError, "finite"),
        (lambda: t.ValueDot2D((0, 0), NAN), ValueError, "value must be a finite number"),
        (lambda: t.ValueDot2D((0, 0), 1, INF), ValueError, "weight must be a finite number"),
        (lambda: t.NormalDot2D((0, NAN)), ValueError, "finite"),
        (lambda: t.NormalDot2D((0, 0), (NAN, 0, 0)), RuntimeError, "Bad normal vector"),
        (lambda: t.NormalDot2D((0, 0), (0, NAN, 1)), RuntimeError, "Bad normal vector"),
        (lambda: t.NormalDot2D((0, 0), (0, 0, INF)), ValueError, "normal"),
        (lambda: t.NormalDot2D((0, 0), (0, 0, 1), NAN), ValueError, "weight"),
        (lambda: t.AboveLimitDot2D(INF, (0, 0)), ValueError, "value"),
        (lambda: t.BelowLimitDot2D(0, (0, NAN)), ValueError, "finite"),
    ],
)
def test_construction_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    if message:
        assert message in str(info.value)


@pytest.mark.parametrize(
    "make, attribute, value, error",
    [
        (lambda: t.Dot2D(1, 2), "pos", [3, 4], TypeError),  # not a tuple: TypeError, not SystemError
        (lambda: t.Dot2D(1, 2), "pos", 5, TypeError),
        (lambda: t.Dot2D(1, 2), "pos", (3,), TypeError),
        (lambda: t.Dot2D(1, 2), "pos", ("a", 4), TypeError),
        (lambda: t.Dot2D(1, 2), "pos", (NAN, 4), ValueError),
        (lambda: t.Dot2D(1, 2), "x", INF, ValueError),
        (lambda: t.Dot2D(1, 2), "y", "1", TypeError),
        (lambda: t.ValueDot2D((1, 2), 3), "value", NAN, ValueError),
        (lambda: t.ValueDot2D((1, 2), 3), "weight", -INF, ValueError),
        (lambda: t.ValueDot2D((1, 2), 3), "exact", 1, TypeError),
        (lambda: t.NormalDot2D((1, 2)), "normal", [0, 0, 1], TypeError),
        (lambda: t.NormalDot2D((1, 2)), "normal", (0, 0), TypeError),
        (lambda: t.NormalDot2D((1, 2)), "normal", (0, INF, 1), ValueError),
        (lambda: t.NormalDot2D((1, 2)), "weight", NAN, ValueError),
        (lambda: t.AboveLimitDot2D(1, (1, 2)), "value", INF, ValueError),
    ],
)
def test_setter_errors_keep_the_object(make, attribute, value, error):
    d = make()
    before = repr(d)
    with pytest.raises(error):
        setattr(d, attribute, value)
    assert repr(d) == before


@pytest.mark.parametrize("bad", [(0.0, 0.0, 0.0), (0.0, -0.0, 0.0), (NAN, 0.0, 0.0), (0.0, NAN, 1.0), (NAN,) * 3])
def test_a_normal_without_direction_is_stored_as_given_and_refused(bad):
    d = t.NormalDot2D((0, 0), (1, 0, 0))
    with pytest.raises(RuntimeError, match="Bad normal vector") as info:
        d.normal = bad
    assert type(info.value) is RuntimeError
    assert repr(tuple(d.normal)) == repr(bad)


@pytest.mark.parametrize("attribute", ["pos", "x", "y"])
def test_attributes_cannot_be_deleted(attribute):
    d = t.Dot2D(1, 2)
    with pytest.raises(TypeError):
        delattr(d, attribute)
    with pytest.raises((TypeError, AttributeError)):
        del t.NormalDot2D((0, 0)).normal


def test_setters_accept_numbers_of_any_kind():
    class Number:
        def __float__(self):
            return 2.5

    d = t.ValueDot2D((Number(), 1), Number(), weight=True)
    d.value = Number()
    assert (d.x, d.value, d.weight) == (2.5, 2.5, 1.0)


def test_failed_calls_leak_no_references():
    pos = (1.0, 2.0)
    bad = (0.0, 0.0, 0.0)
    dot = t.NormalDot2D(pos)
    before = sys.getrefcount(pos), sys.getrefcount(bad)
    for _ in range(100):
        with pytest.raises(RuntimeError):
            t.NormalDot2D(pos, bad)
        with pytest.raises(RuntimeError):
            dot.normal = bad
        with pytest.raises(TypeError):
            t.ValueDot2D(pos, "x")
    assert (sys.getrefcount(pos), sys.getrefcount(bad)) == before
