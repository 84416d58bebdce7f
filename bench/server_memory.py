#!/usr/bin/python3
"""Memory of the job-control server on the gridding jobs of gridding.py.

    /usr/bin/python3 bench/server_memory.py [--build build] [--points 100000] [--seed 17]
        [--jobs 250:4,500:2,250:4] [--hold]

Each job (cells per side:cell ratio, 1001 x 1001 nodes for the default
cases) is a Python child of its own, the user's job of gridding.py. Without
--hold every job meets a fresh server, which stops when the job's client lets
go. With --hold one server (kept alive by bench's server_hold) runs all the
jobs one after another, as for a program with several workspaces open; its
peak is reset before each job (/proc/PID/clear_refs). Printed per job: the
server's peak resident size during the job (VmHWM), what it still holds
resident after the job (VmRSS once the job's client has gone), the fit call's
time and the rms errors of the nodes as gridding.py prints them. Never run by
the test command.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gridding  # noqa: E402


def _status_kb(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def find_server(program, folder):
    """The job-control server of this run: the program with -embedding and
    this run's runtime folder."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            if os.path.realpath(argv[0].decode()) != program or b"-embedding" not in argv:
                continue
            with open(f"/proc/{name}/environ", "rb") as f:
                if f"XDG_RUNTIME_DIR={folder}".encode() not in f.read().split(b"\0"):
                    continue
        except (OSError, UnicodeDecodeError):
            continue
        return int(name)
    return None


class ServerPeak:
    """Polls for the server and keeps its last VmHWM (VmHWM only grows)."""

    def __init__(self, program, folder, pid=None):
        self.program, self.folder, self.pid, self.kb = program, folder, pid, 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            if self.pid is None:
                self.pid = find_server(self.program, self.folder)
            if self.pid is not None:
                kb = _status_kb(self.pid, "VmHWM:")
                if kb is not None:
                    self.kb = max(self.kb, kb)
            self._stop.wait(0.005)

    def stop_mb(self):
        self._stop.set()
        self._thread.join()
        return self.kb / 1024.0


def run_job(env, folder, points, cells, ratio):
    out = os.path.join(folder, f"nodes-{cells}.bin")
    child = subprocess.run([sys.executable, "-B", os.path.abspath(gridding.__file__), "--child", points, str(cells),
                            str(ratio), out], env=env, cwd=folder, capture_output=True, text=True)
    if child.returncode != 0:
        raise RuntimeError(f"the {cells}^2 job failed ({child.returncode}):\n{child.stderr.strip()}")
    shape = json.loads(child.stdout.strip().splitlines()[-1])
    errors = gridding.rms_errors(gridding.read_grid(out, shape["rows"], shape["cols"]), shape["rows"],
                                 shape["cols"])
    return shape["fit"], errors


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.environ.get("TESSARO_BUILD_DIR", os.path.join(here, "..", "build")))
    parser.add_argument("--points", type=int, default=100000)
    parser.add_argument("--seed", type=int, default=17)
    parser.add_argument("--jobs", default="250:4,500:2,250:4", help="cells:ratio,... run in this order")
    parser.add_argument("--hold", action="store_true", help="one server for all the jobs")
    args = parser.parse_args()
    jobs = [tuple(int(v) for v in job.split(":")) for job in args.jobs.split(",")]

    build = os.path.abspath(args.build)
    program = os.path.realpath(os.path.join(build, "app", "main", "tessaro"))
    folder = tempfile.mkdtemp(prefix="tessaro-memory-")
    holder = None
    try:
        env = os.environ.copy()
        env["TESSARO_REGISTRY"] = os.path.join(folder, "registry.sqlite3")
        env["XDG_RUNTIME_DIR"] = folder
        env["PYTHONPATH"] = os.path.join(build, "python")
        gridding.register(build, env)
        points = os.path.join(folder, "points.xyz")
        gridding.write_points(points, args.points, args.seed)
        server = None
        if args.hold:
            holder = subprocess.Popen([os.path.join(build, "bench", "server_hold")], env=env, cwd=folder,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            holder.stdout.readline()
            deadline = time.monotonic() + 10
            while server is None and time.monotonic() < deadline:
                server = find_server(program, folder)
                time.sleep(0.01)
            if server is None:
                raise RuntimeError("the held server was not found")
        print(f"{args.points} points, seed {args.seed}; {'one held server' if args.hold else 'a fresh server each'}; "
              f"load average {os.getloadavg()[0]:.1f} at the start")
        if server is not None:
            print(f"server resident before the first job: {_status_kb(server, 'VmRSS:') / 1024.0:.0f} MB")
        header = f"{'job':<22} {'server peak MB':>14} {'after MB':>9} {'fit s':>7} {'rms interior':>13} {'rms border':>11}"
        print(header)
        print("-" * len(header))
        for cells, ratio in jobs:
            if server is not None:
                with open(f"/proc/{server}/clear_refs", "w") as f:
                    f.write("5")
            peak = ServerPeak(program, folder, server)
            fit, errors = run_job(env, folder, points, cells, ratio)
            mb = peak.stop_mb()
            after = "-"
            if server is not None:
                time.sleep(0.5)  # the job's objects go with its client
                after = f"{_status_kb(server, 'VmRSS:') / 1024.0:.0f}"
            print(f"{f'{cells}^2 cells, ratio {ratio}':<22} {mb:14.0f} {after:>9} {fit:7.2f} {errors[0]:13.4g} "
                  f"{errors[1]:11.4g}", flush=True)
    finally:
        if holder is not None:
            holder.stdin.close()
            holder.wait(timeout=30)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
