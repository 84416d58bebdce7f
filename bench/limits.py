#!/usr/bin/python3
"""Value limits that bind over half the window, end to end: scattered samples
of a smooth surface of values 0..148 fitted by a cubic spline through the
tessarix module and the real servers (the connector's one worker thread),
once without limits and once with BelowLimitAreaValue(60) over an area
covering the whole window, where about half the surface lies above 60; and
`gmt surface -T0.25 -Lu60` on the same points as a reference when gmt is
installed.

    /usr/bin/python3 bench/limits.py [--build build] [--cells 50,100,200,500] [--points 20000] [--seed 17]
                                     [--timeout 120] [--memory-limit 8192] [--gmt-nodes 101,201,501,1001]
                                     [--no-gmt]

Each measurement is a child process of its own with its own socket folder,
so its own job-control server; a child that has not ended after --timeout
seconds is stopped with the server it started and reported as "not done
after N s". Every process of a measurement gets an address space of at most
--memory-limit MB (0: no cap). Printed per run: the time of the fit call
alone (through the servers, the nodes sampled), the peak resident size of the
job-control server (the process doing the fit; its limit passes are not ours
to read, so that column is "-"), and the share of the nodes above the limit
(the run without it) or held at it (within 0.01, the run with it).
The gmt rows time the whole gmt process and give its own peak.
Never run by the test command; gmt is a benchmark-only dependency.
"""
import argparse
import json
import math
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gridding  # noqa: E402 (its point files, reading and process helpers)
from gridding import _children, _peak_kb, read_points, server_env  # noqa: E402

EXTENT = 1000.0  # the window covers [0, EXTENT]^2
LIMIT = 60.0
WDIVGRAD = 0.01  # the curvature weight of bench/gridding.py


def surface(x, y):
    """Values 0..148, about half of the window above 60 (LimitsBench.cpp has
    the same surface)."""
    g = 0.5 + 0.5 * math.sin(x / 170.0 + 0.3) * math.cos(y / 230.0 - 0.2)
    return 148.0 * g ** 1.3


def write_points(path, count, seed):
    gridding.write_points(path, count, seed, surface)


def _alive(pid):
    """The process exists and has not ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class TreePeak:
    """Polls the tree under a process and keeps each process's peak resident
    size (VmHWM only grows, so the last reading is the peak so far). A
    process seen once stays watched after its parent has ended, so that a
    server that outlives its client is still measured and can be stopped."""

    def __init__(self, root):
        self.root, self.peaks, self._stop = root, {}, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _poll(self):
        pending = [self.root] + [p for p in self.peaks if p != self.root]
        seen = set()
        while pending:
            pid = pending.pop()
            if pid in seen:
                continue
            seen.add(pid)
            kb = _peak_kb(pid)
            if kb is not None:
                self.peaks[pid] = max(kb, self.peaks.get(pid, 0))
            pending.extend(_children(pid))

    def _run(self):
        while not self._stop.is_set():
            self._poll()
            self._stop.wait(0.01)

    def others(self):
        return [p for p in self.peaks if p != self.root]

    def stop(self):
        self._stop.set()
        self._thread.join()
        self._poll()

    def below_mb(self):
        """The largest peak of a process under the root, MB (the server)."""
        return max((v for p, v in self.peaks.items() if p != self.root), default=0) / 1024.0

    def root_mb(self):
        return self.peaks.get(self.root, 0) / 1024.0


def _limit_memory(mb):
    def apply():
        if mb > 0:
            cap = mb << 20
            resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    return apply


def _stop_processes(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def run_measured(command, timeout, memory_mb, env=None, cwd=None):
    """(wall seconds or None after the time limit, TreePeak, standard output,
    standard error, return code)."""
    start = time.perf_counter()
    child = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True, preexec_fn=_limit_memory(memory_mb))
    peak = TreePeak(child.pid)
    try:
        out, err = child.communicate(timeout=timeout)
        wall = time.perf_counter() - start
    except subprocess.TimeoutExpired:
        # The server first, so it cannot outlive the client it computes for.
        _stop_processes(peak.others() + [child.pid])
        out, err = child.communicate()
        wall = None
    # A server outlives its client a moment; the next run must not share it.
    deadline = time.monotonic() + 10.0
    while any(_alive(p) for p in peak.others()) and time.monotonic() < deadline:
        time.sleep(0.05)
    _stop_processes([p for p in peak.others() if _alive(p)])
    peak.stop()
    return wall, peak, out, err, child.returncode


# ---- the runs

def child_tessarix(points_path, cells, limited):
    """The user's job: the points, a cubic fit with or without the limit, the
    share of the nodes beyond the limit or held at it."""
    import tessarix

    points = [tessarix.ValueDot2D((x, y), z) for x, y, z in read_points(points_path)]
    mesh = tessarix.PlainMesh2D(0.0, 0.0, EXTENT / cells, cells, cells, 1)
    field = tessarix.PlainField2D(mesh)
    limits = [tessarix.BelowLimitAreaValue(LIMIT, tessarix.RectangleArea(0.0, 0.0, EXTENT, EXTENT))] if limited else []
    start = time.perf_counter()
    field.calculate_cspline(WDIVGRAD, points, limits)
    fit = time.perf_counter() - start
    rows, cols = field.nodes
    value = field.value
    if limited:
        counted = sum(value(x, y) > LIMIT - 0.01 for y in range(rows) for x in range(cols))
    else:
        counted = sum(value(x, y) > LIMIT + 0.001 for y in range(rows) for x in range(cols))
    print(json.dumps({"fit": fit, "share": counted / (rows * cols), "nodes": [rows, cols]}))


def parse_list(text):
    values = [int(v) for v in text.split(",") if v.strip()]
    if not values or min(values) < 1:
        raise argparse.ArgumentTypeError(f"a list of positive numbers, not {text!r}")
    return values


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.environ.get("TESSARO_BUILD_DIR", os.path.join(here, "..", "build")))
    parser.add_argument("--cells", type=parse_list, default=[50, 100, 200, 500],
                        help="cells per side, comma-separated (default 50,100,200,500)")
    parser.add_argument("--points", type=int, default=20000)
    parser.add_argument("--seed", type=int, default=17)
    parser.add_argument("--timeout", type=int, default=120, help="seconds a run may take (default %(default)s)")
    parser.add_argument("--memory-limit", type=int, default=8192,
                        help="address space of every process of a run, MB; 0: no cap (default %(default)s)")
    parser.add_argument("--gmt-nodes", type=parse_list, default=[101, 201, 501, 1001],
                        help="node counts per side of the gmt reference (default 101,201,501,1001)")
    parser.add_argument("--no-gmt", action="store_true", help="leave gmt surface out")
    parser.add_argument("--child", nargs=3, metavar=("POINTS", "CELLS", "LIMITED"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child_tessarix(args.child[0], int(args.child[1]), args.child[2] == "1")
        return

    build = os.path.abspath(args.build)
    folder = tempfile.mkdtemp(prefix="tessaro-limits-")
    try:
        env = server_env(build, folder)
        points = os.path.join(folder, "points.xyz")
        write_points(points, args.points, args.seed)
        cap = f"{args.memory_limit} MB" if args.memory_limit > 0 else "none"
        print(f"{args.points} points, seed {args.seed}, [0, {EXTENT:g}]^2, limit {LIMIT:g} over the window, "
              f"time limit {args.timeout} s, address space cap {cap}; "
              f"load average {os.getloadavg()[0]:.1f} at the start")
        print()
        print("| run | size | without s | passes | server MB | with s | passes | server MB | with / without "
              "| over % | held % |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")

        runs = 0

        def tessarix_run(cells, limited):
            nonlocal runs
            runs += 1
            run_env = dict(env)
            # A socket folder of its own: a server of its own.
            run_env["XDG_RUNTIME_DIR"] = os.path.join(folder, f"run-{runs}")
            os.mkdir(run_env["XDG_RUNTIME_DIR"], 0o700)
            wall, peak, out, err, code = run_measured(
                [sys.executable, "-B", os.path.abspath(__file__), "--child", points, str(cells), "1" if limited else "0"],
                args.timeout, args.memory_limit, run_env, cwd=folder)
            server = peak.below_mb()
            if wall is None:
                return f"not done after {args.timeout} s | - | {server:.0f}", None, None
            if code != 0:
                last = (err.strip().splitlines() or ["?"])[-1]
                return f"failed ({last[:60]}) | - | {server:.0f}", None, None
            shape = json.loads(out.strip().splitlines()[-1])
            return f"{shape['fit']:.2f} | - | {server:.0f}", shape["fit"], shape["share"]

        for cells in args.cells:
            free_text, free_s, free_share = tessarix_run(cells, False)
            held_text, held_s, held_share = tessarix_run(cells, True)
            ratio = f"{held_s / free_s:.1f}" if free_s and held_s else "-"
            share = [f"{100 * v:.1f}" if v is not None else "-" for v in (free_share, held_share)]
            print(f"| tessarix cubic | {cells}^2 | {free_text} | {held_text} | {ratio} | {share[0]} | {share[1]} |",
                  flush=True)

        gmt = None if args.no_gmt else shutil.which("gmt")
        if not args.no_gmt and not gmt:
            print("\ngmt surface: gmt was not found (Debian package gmt); skipped")
        for nodes in (args.gmt_nodes if gmt else []):
            step = f"{EXTENT / (nodes - 1):g}"
            cells = []
            for extra in ([], ["-Lu60"]):
                grid = os.path.join(folder, "surface.nc")
                wall, peak, out, err, code = run_measured(
                    [gmt, "surface", points, f"-R0/{EXTENT:g}/0/{EXTENT:g}", f"-I{step}", "-T0.25", *extra,
                     f"-G{grid}"], args.timeout, args.memory_limit, cwd=folder)
                own = peak.root_mb()
                if wall is None:
                    cells.append((f"not done after {args.timeout} s | - | {own:.0f}", None))
                elif code != 0:
                    cells.append((f"failed ({code}) | - | {own:.0f}", None))
                else:
                    cells.append((f"{wall:.2f} | - | {own:.0f}", wall))
            ratio = f"{cells[1][1] / cells[0][1]:.1f}" if cells[0][1] and cells[1][1] else "-"
            print(f"| gmt surface -T0.25 (-Lu60) | {nodes}^2 nodes | {cells[0][0]} | {cells[1][0]} | {ratio} | - | - |",
                  flush=True)
        print(f"\nload average {os.getloadavg()[0]:.1f} at the end")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
