#!/usr/bin/python3
"""End-to-end gridding benchmark: scattered samples of a smooth surface to a
node grid, through the tessarix module and the real servers, as a user runs
it, and through `gmt surface` on the same points and grid when gmt is
installed.

    PYTHONPATH=build/python /usr/bin/python3 bench/gridding.py [--build build] [--points 100000] [--seed 17]

Each run is a child process of its own. Printed per run: the wall time of the
child (start to exit: reading the points, the fit through the servers, the
node values back), the time of the fit call alone (through the servers, the
nodes sampled), the peak memory of the child's process tree (the sum of
the peak resident sizes of the child and every process it started, the
job-control server included), and the rms error of the grid against the true
surface at the nodes in the interior and within 2 % of the border.
Never run by the test command; gmt is a benchmark-only dependency.
"""
import argparse
import array
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

EXTENT = 1000.0  # the grid covers [0, EXTENT]^2 with node spacing 1
BORDER = 0.02    # the border band, as a fraction of the extent

# (cells per side, cell ratio): 1001 x 1001 nodes either way.
CASES = [(250, 4), (500, 2)]


def surface(x, y):
    """The true surface: smooth, a few hundred units of relief."""
    return (120.0 * math.sin(x / 160.0) * math.cos(y / 210.0) + 0.08 * x - 0.05 * y +
            40.0 * math.exp(-((x - 620.0) ** 2 + (y - 380.0) ** 2) / 2.0e4))


def write_points(path, count, seed):
    rng = random.Random(seed)
    with open(path, "w") as f:
        for _ in range(count):
            x, y = rng.uniform(0.0, EXTENT), rng.uniform(0.0, EXTENT)
            f.write(f"{x:.6f} {y:.6f} {surface(x, y):.9f}\n")


def read_points(path):
    with open(path) as f:
        return [tuple(float(v) for v in line.split()) for line in f]


# ---- peak memory of a process tree

def _children(pid):
    out = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out.extend(int(c) for c in f.read().split())
    except OSError:
        pass
    return out


def _peak_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class TreePeak:
    """Polls the tree under a process and keeps each process's peak resident
    size (VmHWM only grows, so the last reading is the peak so far)."""

    def __init__(self, root):
        self.root, self.peaks, self._stop = root, {}, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            pending = [self.root]
            while pending:
                pid = pending.pop()
                kb = _peak_kb(pid)
                if kb is not None:
                    self.peaks[pid] = max(kb, self.peaks.get(pid, 0))
                pending.extend(_children(pid))
            self._stop.wait(0.01)

    def stop_mb(self):
        self._stop.set()
        self._thread.join()
        return sum(self.peaks.values()) / 1024.0


def run_measured(command, env=None, cwd=None):
    """(wall seconds, peak MB of the tree, standard output)."""
    start = time.perf_counter()
    child = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    peak = TreePeak(child.pid)
    out, err = child.communicate()
    wall = time.perf_counter() - start
    mb = peak.stop_mb()
    if child.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({child.returncode}):\n{err.strip()}")
    return wall, mb, out


# ---- the runs

def child_tessarix(points_path, cells, ratio, out_path):
    """The user's job: the points, a cubic fit, the node values."""
    import tessarix

    points = [tessarix.ValueDot2D((x, y), z) for x, y, z in read_points(points_path)]
    mesh = tessarix.PlainMesh2D(0.0, 0.0, EXTENT / cells, cells, cells, ratio)
    field = tessarix.PlainField2D(mesh)
    start = time.perf_counter()
    field.calculate_cspline(0.01, points)
    fit = time.perf_counter() - start
    cols, rows = field.nodes[1], field.nodes[0]
    first, last = mesh.node_pos(0, 0), mesh.node_pos(cols - 1, rows - 1)
    values = array.array("d", (field.value(x, y) for y in range(rows) for x in range(cols)))
    with open(out_path, "wb") as f:
        values.tofile(f)
    print(json.dumps({"fit": fit, "rows": rows, "cols": cols, "first": [first.x, first.y], "last": [last.x, last.y]}))


def read_grid(path, rows, cols):
    values = array.array("d")
    with open(path, "rb") as f:
        values.fromfile(f, rows * cols)
    return values


def rms_errors(values, rows, cols):
    """rms of (grid - surface) over the interior nodes and over the nodes
    within BORDER of the extent from an edge; node (x, y) at (x, y) * spacing."""
    sx, sy = EXTENT / (cols - 1), EXTENT / (rows - 1)
    band = BORDER * EXTENT
    sums, counts = [0.0, 0.0], [0, 0]
    for y in range(rows):
        Y = y * sy
        for x in range(cols):
            X = x * sx
            e = values[y * cols + x] - surface(X, Y)
            k = 1 if min(X, Y, EXTENT - X, EXTENT - Y) < band else 0
            sums[k] += e * e
            counts[k] += 1
    return [math.sqrt(s / max(n, 1)) for s, n in zip(sums, counts)]


def register(build, env):
    for command in ([f"{build}/server/regsvr/tessaro-regsvr", f"{build}/server/module/libtessaro64.so"],
                    [f"{build}/app/main/tessaro", "/regserver"]):
        subprocess.run(command, env=env, check=True, capture_output=True, timeout=60)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.environ.get("TESSARO_BUILD_DIR", os.path.join(here, "..", "build")))
    parser.add_argument("--points", type=int, default=100000)
    parser.add_argument("--seed", type=int, default=17)
    parser.add_argument("--repeat", type=int, default=1, help="runs of each case; the fastest is printed")
    parser.add_argument("--no-gmt", action="store_true", help="leave gmt surface out")
    parser.add_argument("--child", nargs=4, metavar=("POINTS", "CELLS", "RATIO", "OUT"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child_tessarix(args.child[0], int(args.child[1]), int(args.child[2]), args.child[3])
        return

    build = os.path.abspath(args.build)
    folder = tempfile.mkdtemp(prefix="tessaro-gridding-")
    try:
        env = os.environ.copy()
        env["TESSARO_REGISTRY"] = os.path.join(folder, "registry.sqlite3")
        env["XDG_RUNTIME_DIR"] = folder
        env["PYTHONPATH"] = os.path.join(build, "python")
        register(build, env)
        points = os.path.join(folder, "points.xyz")
        write_points(points, args.points, args.seed)
        print(f"{args.points} points, seed {args.seed}, grid 1001 x 1001 nodes over [0, {EXTENT:g}]^2; "
              f"load average {os.getloadavg()[0]:.1f} at the start")
        header = f"{'run':<34} {'wall s':>8} {'fit s':>7} {'peak MB':>8} {'rms interior':>13} {'rms border':>11}"
        print(header)
        print("-" * len(header))

        def report(name, runs, errors, fit=None):
            wall, mb = min(r[0] for r in runs), max(r[1] for r in runs)
            fit_text = f"{fit:7.2f}" if fit is not None else f"{'-':>7}"
            print(f"{name:<34} {wall:8.2f} {fit_text} {mb:8.0f} {errors[0]:13.4g} {errors[1]:11.4g}", flush=True)

        for cells, ratio in CASES:
            out = os.path.join(folder, f"tessarix-{cells}.bin")
            runs, fits = [], []
            for _ in range(args.repeat):
                wall, mb, stdout = run_measured([sys.executable, "-B", os.path.abspath(__file__), "--child", points,
                                                 str(cells), str(ratio), out], env, cwd=folder)
                runs.append((wall, mb))
                shape = json.loads(stdout.strip().splitlines()[-1])
                fits.append(shape["fit"])
            if shape["first"] != [0.0, 0.0] or abs(shape["last"][0] - EXTENT) > 1e-6:
                raise RuntimeError(f"unexpected node positions {shape}")
            errors = rms_errors(read_grid(out, shape["rows"], shape["cols"]), shape["rows"], shape["cols"])
            report(f"tessarix cubic {cells}^2 cells, ratio {ratio}", runs, errors, min(fits))

        if args.no_gmt:
            return
        gmt = shutil.which("gmt")
        if not gmt:
            print("gmt surface: gmt was not found (Debian package gmt); skipped")
            return
        grid = os.path.join(folder, "surface.nc")
        runs = []
        for _ in range(args.repeat):
            runs.append(run_measured([gmt, "surface", points, f"-R0/{EXTENT:g}/0/{EXTENT:g}", "-I1", "-T0.25",
                                      f"-G{grid}"], cwd=folder)[:2])
        # Bottom row first, left to right: node (x, y) at y * cols + x, as ours.
        zs = os.path.join(folder, "surface.bin")
        with open(zs, "wb") as f:
            subprocess.run([gmt, "grd2xyz", grid, "-ZBLd"], stdout=f, check=True, cwd=folder)
        report("gmt surface -I1 -T0.25", runs, rms_errors(read_grid(zs, 1001, 1001), 1001, 1001))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
