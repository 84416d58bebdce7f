#!/usr/bin/python3
"""End-to-end gridding benchmark: scattered samples of a smooth surface to a
node grid, through the tessarix module and the real servers, as a user runs
it, and through `gmt surface` on the same points and grid when gmt is
installed.

    /usr/bin/python3 bench/gridding.py [--build build] [--points 100000[,N...]] [--seed 17]
                                       [--cases 250x4,500x2] [--at-scale] [--repeat N] [--no-gmt]
                                       [--wdivgrad 100[,W...]]

Each run is a child process of its own. Printed per run: the wall time of the
child (start to exit: reading the points, the fit through the servers, the
node values back), the time of the fit call alone (through the servers, the
nodes sampled), the processor time of the server (user and system, every
thread; on a loaded machine the steadier figure), the peak resident size of
the client (the child's own process) and of the server (the sum over every
process the child started: the job-control server), and the rms error of the grid against the true
surface at the nodes in the interior and within 2 % of the border.
The fits are cubic with the curvature weight --wdivgrad (the connector
weighs value and gradient by 1): a length in the units of the coordinates,
the curvature term weighing its square times the gradient term. A small one
gives a membrane-like fit, kinked at the points; the default suits this
surface, whose relief varies over hundreds of units, sampled a few units
apart. Several weights, comma-separated, each run every case.
A case CELLSxRATIO is CELLS x CELLS cells of ratio RATIO over [0, 1000]^2;
the node grid has CELLS * RATIO + 1 nodes a side (250x4 and 500x2: 1001^2
nodes of spacing 1; 500x4 and 1000x2: 2001^2 nodes of spacing 0.5).
--at-scale runs the rows of the gridding job at scale: 250x4, 500x4 and 1000x2
with 10^5 and 10^6 points, and 1000x2 with 10^3 points as its baseline.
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

EXTENT = 1000.0  # the grid covers [0, EXTENT]^2
# The curvature weight of the fits unless --wdivgrad says otherwise: on this
# surface the interior error falls from 0.03 at 0.01 (a membrane-like fit)
# to about 1e-5 at 100.
DEFAULT_WDIVGRAD = 100.0
BORDER = 0.02    # the border band, as a fraction of the extent

# (cells per side, cell ratio): 1001 x 1001 nodes either way.
CASES = [(250, 4), (500, 2)]
# The rows of the job at scale: (cells, ratio, point counts).
SCALE_ROWS = [(250, 4, [100000, 1000000]), (500, 4, [100000, 1000000]), (1000, 2, [1000, 100000, 1000000])]


def parse_case(text):
    cells, ratio = (int(v) for v in text.lower().split("x"))
    if cells < 1 or ratio < 1:
        raise ValueError(text)
    return cells, ratio


def surface(x, y):
    """The true surface: smooth, a few hundred units of relief."""
    return (120.0 * math.sin(x / 160.0) * math.cos(y / 210.0) + 0.08 * x - 0.05 * y +
            40.0 * math.exp(-((x - 620.0) ** 2 + (y - 380.0) ** 2) / 2.0e4))


def write_points(path, count, seed, value=None):
    """count points drawn uniformly over the extent, each with value(x, y)
    (the surface above when not given)."""
    value = value or surface
    rng = random.Random(seed)
    with open(path, "w") as f:
        for _ in range(count):
            x, y = rng.uniform(0.0, EXTENT), rng.uniform(0.0, EXTENT)
            f.write(f"{x:.6f} {y:.6f} {value(x, y):.9f}\n")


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


_TICKS = os.sysconf("SC_CLK_TCK")


def _cpu_s(pid):
    """User plus system processor seconds of a process so far."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / _TICKS
    except (OSError, IndexError, ValueError):
        return None


class TreePeak:
    """Polls the tree under a process and keeps each process's peak resident
    size (VmHWM only grows, so the last reading is the peak so far) and its
    processor time as last read."""

    def __init__(self, root):
        self.root, self.peaks, self.cpu, self._stop = root, {}, {}, threading.Event()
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
                cpu = _cpu_s(pid)
                if cpu is not None:
                    self.cpu[pid] = max(cpu, self.cpu.get(pid, 0.0))
                pending.extend(_children(pid))
            self._stop.wait(0.01)

    def stop_mb(self):
        """(peak MB of the root, summed peak MB of the processes under it,
        processor seconds of the processes under it)."""
        self._stop.set()
        self._thread.join()
        own = self.peaks.get(self.root, 0)
        below = sum(v for pid, v in self.cpu.items() if pid != self.root)
        return own / 1024.0, (sum(self.peaks.values()) - own) / 1024.0, below


def run_measured(command, env=None, cwd=None):
    """(wall seconds, (client MB, server MB, server processor s), standard output)."""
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

def child_tessarix(points_path, cells, ratio, wdivgrad, out_path):
    """The user's job: the points, a cubic fit, the node values."""
    import tessarix

    points = [tessarix.ValueDot2D((x, y), z) for x, y, z in read_points(points_path)]
    mesh = tessarix.PlainMesh2D(0.0, 0.0, EXTENT / cells, cells, cells, ratio)
    field = tessarix.PlainField2D(mesh)
    start = time.perf_counter()
    field.calculate_cspline(wdivgrad, points)
    fit = time.perf_counter() - start
    cols, rows = field.nodes[1], field.nodes[0]
    first, last = mesh.node_pos(0, 0), mesh.node_pos(cols - 1, rows - 1)
    value = field.value
    values = array.array("d", (value(x, y) for y in range(rows) for x in range(cols)))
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


def server_env(build, folder):
    """The environment of a run's children: a registry and a socket folder of
    its own in `folder`, the module of `build`, the servers registered."""
    env = os.environ.copy()
    env["TESSARO_REGISTRY"] = os.path.join(folder, "registry.sqlite3")
    env["XDG_RUNTIME_DIR"] = folder
    env["PYTHONPATH"] = os.path.join(build, "python")
    register(build, env)
    return env


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.environ.get("TESSARO_BUILD_DIR", os.path.join(here, "..", "build")))
    parser.add_argument("--points", default="100000", help="point counts, comma-separated; each runs every case")
    parser.add_argument("--cases", default=",".join(f"{c}x{r}" for c, r in CASES),
                        help="CELLSxRATIO, comma-separated (default %(default)s)")
    parser.add_argument("--at-scale", action="store_true",
                        help="the rows of the job at scale (overrides --points and --cases)")
    parser.add_argument("--seed", type=int, default=17)
    parser.add_argument("--repeat", type=int, default=1, help="runs of each case; the fastest is printed")
    parser.add_argument("--no-gmt", action="store_true", help="leave gmt surface out")
    parser.add_argument("--wdivgrad", default=f"{DEFAULT_WDIVGRAD:g}",
                        help="curvature weights of the fits, comma-separated (default %(default)s)")
    parser.add_argument("--child", nargs=5, metavar=("POINTS", "CELLS", "RATIO", "WDIVGRAD", "OUT"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child_tessarix(args.child[0], int(args.child[1]), int(args.child[2]), float(args.child[3]), args.child[4])
        return
    weights = [float(v) for v in args.wdivgrad.split(",")]
    if not weights or not all(math.isfinite(w) and w >= 0.0 for w in weights):
        parser.error(f"--wdivgrad wants finite weights of 0 or more, got {args.wdivgrad}")

    build = os.path.abspath(args.build)
    folder = tempfile.mkdtemp(prefix="tessaro-gridding-")
    try:
        env = server_env(build, folder)
        if args.at_scale:
            rows = SCALE_ROWS
        else:
            counts = [int(v) for v in args.points.split(",")]
            rows = [(cells, ratio, counts) for cells, ratio in (parse_case(c) for c in args.cases.split(","))]
        print(f"seed {args.seed}, [0, {EXTENT:g}]^2; load average {os.getloadavg()[0]:.1f} at the start")
        header = (f"{'run':<40} {'points':>8} {'nodes':>10} {'wall s':>7} {'fit s':>6} {'server cpu s':>12} "
                  f"{'client MB':>9} {'server MB':>9} {'rms interior':>12} {'rms border':>10} {'load':>5}")
        print(header)
        print("-" * len(header))

        def report(name, count, nodes, runs, errors, fit=None):
            wall = min(r[0] for r in runs)
            client, server = max(r[1][0] for r in runs), max(r[1][1] for r in runs)
            cpu = min(r[1][2] for r in runs)
            fit_text = f"{fit:6.2f}" if fit is not None else f"{'-':>6}"
            server_text = f"{server:9.0f}" if server > 0 else f"{'-':>9}"
            cpu_text = f"{cpu:12.2f}" if server > 0 else f"{'-':>12}"
            print(f"{name:<40} {count:8d} {nodes:>10} {wall:7.2f} {fit_text} {cpu_text} {client:9.0f} {server_text} "
                  f"{errors[0]:12.4g} {errors[1]:10.4g} {os.getloadavg()[0]:5.1f}", flush=True)

        gmt = None if args.no_gmt else shutil.which("gmt")
        if not args.no_gmt and not gmt:
            print("gmt surface: gmt was not found (Debian package gmt); skipped")
        point_files = {}
        for cells, ratio, counts in rows:
            side = cells * ratio + 1
            spacing = EXTENT / (side - 1)
            for count in counts:
                points = point_files.get(count)
                if points is None:
                    points = point_files[count] = os.path.join(folder, f"points-{count}.xyz")
                    write_points(points, count, args.seed)
                out = os.path.join(folder, f"tessarix-{cells}-{ratio}.bin")
                for wdivgrad in weights:
                    runs, fits = [], []
                    for _ in range(args.repeat):
                        wall, mb, stdout = run_measured([sys.executable, "-B", os.path.abspath(__file__), "--child",
                                                         points, str(cells), str(ratio), repr(wdivgrad), out], env,
                                                        cwd=folder)
                        runs.append((wall, mb))
                        shape = json.loads(stdout.strip().splitlines()[-1])
                        fits.append(shape["fit"])
                    if (shape["rows"], shape["cols"]) != (side, side) or shape["first"] != [0.0, 0.0] or \
                            abs(shape["last"][0] - EXTENT) > 1e-6:
                        raise RuntimeError(f"unexpected node grid {shape}")
                    errors = rms_errors(read_grid(out, side, side), side, side)
                    report(f"tessarix cubic {cells}^2, ratio {ratio}, w {wdivgrad:g}", count, f"{side}^2", runs,
                           errors, min(fits))
                if not gmt:
                    continue
                grid = os.path.join(folder, "surface.nc")
                step = f"{spacing:g}"
                runs = []
                for _ in range(args.repeat):
                    runs.append(run_measured([gmt, "surface", points, f"-R0/{EXTENT:g}/0/{EXTENT:g}", f"-I{step}",
                                              "-T0.25", f"-G{grid}"], cwd=folder)[:2])
                # Bottom row first, left to right: node (x, y) at y * cols + x, as ours.
                zs = os.path.join(folder, "surface.bin")
                with open(zs, "wb") as f:
                    subprocess.run([gmt, "grd2xyz", grid, "-ZBLd"], stdout=f, check=True, cwd=folder)
                report(f"gmt surface -I{step} -T0.25", count, f"{side}^2", runs, rms_errors(read_grid(zs, side, side),
                       side, side))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
