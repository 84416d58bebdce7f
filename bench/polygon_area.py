#!/usr/bin/python3
"""PolygonalArea end to end: one call per row on a mesh of 100 x 100 cells of
step 1, from the Python list of vertices to the area's world triangles (the
crossing tests, the triangulation and the conversions both ways), on the
rings of polygon_bench: a circle of radius 40 cells, a star of radii 15 and
45, a circle with a random 5% wobble, a random ring that crosses itself, and
copies of one triangle (there the size counts triangles).

    /usr/bin/python3 bench/polygon_area.py [--build build] [--timeout 300] [--shape circle|star|wobbly|random|copies]
                                           [sizes ...]

Each row runs in a child process of its own, stopped after --timeout
seconds and then reported as "not done". Printed per row: the vertices, the
triangles made (or the error raised), the call's wall seconds and its
processor seconds. Never run by the test command.
"""
import argparse
import math
import os
import random
import subprocess
import sys

SHAPES = {
    "circle": [1600, 10000, 100000],
    "star": [1600, 10000, 100000],
    "wobbly": [10000, 100000],
    "random": [400, 3200, 100000],
    "copies": [1000, 10000],
}


def polygons(shape, n):
    if shape == "copies":
        return [((20, 20), (80, 30), (40, 85))] * n
    rng = random.Random(n)
    ring = []
    for i in range(n):
        a = 2 * math.pi * i / n
        if shape == "random":
            ring.append((10 + 80 * rng.random(), 10 + 80 * rng.random()))
            continue
        r = {"circle": 40, "star": 15 if i % 2 else 45, "wobbly": 40 * (0.95 + 0.05 * rng.random())}[shape]
        ring.append((50 + r * math.cos(a), 50 + r * math.sin(a)))
    return [tuple(ring)]


def child(shape, n):
    import time

    import tessarix

    mesh = tessarix.PlainMesh2D(0, 0, 1, 100, 100)
    rings = polygons(shape, n)
    vertices = sum(len(r) for r in rings)
    w0, c0 = time.perf_counter(), time.process_time()
    try:
        made = str(len(tessarix.PolygonalArea(mesh, rings)))
    except Exception as e:  # the row shows what the call raised
        made = type(e).__name__
    wall, cpu = time.perf_counter() - w0, time.process_time() - c0
    print(f"{shape:8} {vertices:9} {made:>13} {wall:10.3f} {cpu:10.3f}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--shape", choices=sorted(SHAPES))
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    parser.add_argument("sizes", nargs="*", type=int)
    args = parser.parse_args()
    if args.child:
        child(args.child[0], int(args.child[1]))
        return
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(args.build), "python"))
    print(f"{'shape':8} {'vertices':>9} {'triangles':>13} {'seconds':>10} {'cpu s':>10}", flush=True)
    for shape, sizes in SHAPES.items():
        if args.shape and shape != args.shape:
            continue
        for n in args.sizes or sizes:
            try:
                subprocess.run([sys.executable, "-B", os.path.abspath(__file__), "--child", shape, str(n)], env=env,
                               timeout=args.timeout, check=False)
            except subprocess.TimeoutExpired:
                vertices = 3 * n if shape == "copies" else n
                print(f"{shape:8} {vertices:9} {'not done':>13}  after {args.timeout:.0f} s", flush=True)


if __name__ == "__main__":
    main()
