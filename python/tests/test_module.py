"""The module object, its types, the struct sequences and the error mapping."""
import sys
import threading

import pytest

import tessarix as t

CLASSES = {
    "Dot2D": ("tesarix.Dot2D", object),
    "ValueDot2D": ("tesarix.ValueDot2D", "Dot2D"),
    "NormalDot2D": ("tesarix.NormalDot2D", "Dot2D"),
    "AboveLimitDot2D": ("tesarix.AboveLimitDot2D", "Dot2D"),
    "BelowLimitDot2D": ("tesarix.BelowLimitDot2D", "Dot2D"),
    "Area": ("tessarix.Area", object),
    "RectangleArea": ("tessarix.RectangleArea", "Area"),
    "PolygonalArea": ("tessarix.PolygonalArea", "Area"),
    "AboveLimitAreaValue": ("tesarix.AboveLimitAreaValue", "Area"),
    "BelowLimitAreaValue": ("tesarix.BelowLimitAreaValue", "Area"),
    "IntegralAreaValue": ("tesarix.IntegralAreaValue", "Area"),
    "PlainMesh2D": ("tesarix.PlainMesh2D", object),
    "RectangleMesh": ("tesarix.RectangleMesh", "PlainMesh2D"),
    "PlainField2D": ("tesarix.PlainField2D", "PlainMesh2D"),
}
SEQUENCES = {
    "I2D": ("index 2D", ["y", "x"]),
    "P2D": ("point 2D", ["x", "y"]),
    "V3D": ("vector 3D", ["x", "y", "z"]),
    "Triangle2D": ("triangle 2D", ["A", "B", "C"]),
}


def test_module_publishes_exactly_its_eighteen_names():
    assert t.__name__ == "Тессаро Python API"
    assert sorted(n for n in dir(t) if not n.startswith("__")) == sorted([*CLASSES, *SEQUENCES])
    assert sys.modules["tessarix"] is t


@pytest.mark.parametrize("name", CLASSES)
def test_class_names_bases_and_subclassing(name):
    full, base = CLASSES[name]
    cls = getattr(t, name)
    assert repr(cls) == f"<class '{full}'>"
    assert cls.__base__ is (base if base is object else getattr(t, base))
    assert cls.__doc__.startswith(name + "(")
    sub = type("Sub" + name, (cls,), {"extra": 1})
    assert issubclass(sub, cls) and sub.extra == 1


@pytest.mark.parametrize("name", SEQUENCES)
def test_struct_sequences(name):
    doc, fields = SEQUENCES[name]
    seq = getattr(t, name)
    assert seq.__doc__ == doc
    assert seq.n_fields == len(fields)
    value = seq(range(len(fields)))
    assert [getattr(value, f) for f in fields] == list(range(len(fields)))


def test_i2d_is_row_first():
    cells = t.PlainMesh2D(0, 0, 1, 4, 3).cells
    assert cells == (3, 4) and cells.y == 3 and cells.x == 4
    y, x = cells
    assert (y, x) == (3, 4)


def test_subclass_instance_keeps_fields():
    class Mine(t.ValueDot2D):
        pass

    d = Mine((1, 2), 5)
    assert isinstance(d, t.ValueDot2D)
    assert (d.x, d.y, d.value, d.weight, d.exact) == (1.0, 2.0, 5.0, 1.0, False)
    assert repr(d).startswith("ValueDot2D: pos=(x=1.0,y=2.0)")


def test_subclass_with_own_init_gets_defaults():
    class Lazy(t.PlainField2D):
        def __init__(self):
            pass

    f = Lazy()
    assert f.nodes == (0, 0) and f.model_step == 1.0
    with pytest.raises(IndexError):
        f.value(0, 0)


def test_code_outside_the_table_is_oserror_with_signed_winerror():
    with pytest.raises(OSError) as info:
        t.PlainMesh2D(0, 0, 1, 4, 3, cell_ratio=0)
    e = info.value
    assert type(e) is OSError
    assert e.winerror == 0x852102D0 - (1 << 32)
    assert e.winerror & 0xFFFFFFFF == 0x852102D0
    assert "852102D0" in str(e)


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda: t.PlainMesh2D(0, 0, 0, 4, 3), RuntimeError),  # invalid metric: outside the family
        (lambda: t.PlainMesh2D(0, 0, 1, 2**30, 3), OverflowError),
        (lambda: t.PlainMesh2D(0, 0, 1, 4, 3).node_pos(9, 0), IndexError),
        (lambda: t.RectangleMesh(0, 0, 0, 6, 5, 3), ValueError),
        (lambda: t.Area()["0"], TypeError),
    ],
)
def test_error_mapping(make, error):
    with pytest.raises(error) as info:
        make()
    assert type(info.value) is error


def test_types_work_from_other_threads():
    results = []

    def work():
        f = t.PlainField2D(t.PlainMesh2D(0, 0, 1, 2, 2), 3.0)
        results.append(f[4, 4])

    threads = [threading.Thread(target=work) for _ in range(3)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert results == [3.0, 3.0, 3.0]
