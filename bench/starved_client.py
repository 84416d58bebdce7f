#!/usr/bin/python3
"""A client's fit while other processes of the user hold the job-control
server's frame budget: each holding process opens 7 connections with all but
32 KiB of a 16 MiB frame sent and, once those are held, 16 connections with
all but 32 KiB of a 1 MiB frame sent, 128 MiB in all and within one
process's share; two of them fill the server's whole budget of 256 MiB. Then
a client's cubic fit of a 50 x 50 mesh to random points is timed.

    /usr/bin/python3 bench/starved_client.py [--build build] [--points 10000] [processes ...]

One server (kept alive by bench's server_hold) per row. Printed per row: the
holding processes, the fit call's seconds and its outcome (the error the fit
raised, if any). Never run by the test command.
"""
import argparse
import os
import random
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gridding  # noqa: E402


def hold(path):
    """The holding process: its frames, then nothing until it is killed."""
    held = []

    def frames(length, count):
        body = b"\7" * (length - (32 << 10))
        for _ in range(count):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            s.sendall(struct.pack("<IIQ", length, 1, 1))
            held.append(s)

            def send(s=s):
                try:
                    s.sendall(body)
                except OSError:
                    pass  # the server ended the connection

            threading.Thread(target=send, daemon=True).start()

    # The large frames first: the small ones may also take from the rest of
    # the budget and would leave less for them.
    frames(16 << 20, 7)
    time.sleep(1.5)
    frames(1 << 20, 16)
    time.sleep(1.5)
    print("holding", flush=True)
    time.sleep(3600)


def fit(points):
    import tessarix

    rng = random.Random(5)
    dots = [tessarix.ValueDot2D((100 * rng.random(), 100 * rng.random()), rng.random()) for _ in range(points)]
    field = tessarix.PlainField2D(tessarix.PlainMesh2D(0.0, 0.0, 2.0, 50, 50))
    start = time.perf_counter()
    try:
        field.calculate_cspline(0.5, dots)
        outcome = "ok"
    except Exception as e:  # the row shows what the fit raised
        outcome = str(e)
    return time.perf_counter() - start, outcome


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--points", type=int, default=10000)
    parser.add_argument("--hold", help=argparse.SUPPRESS)
    parser.add_argument("--fit", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("processes", nargs="*", type=int)
    args = parser.parse_args()
    if args.hold:
        hold(args.hold)
        return
    if args.fit:
        seconds, outcome = fit(args.points)
        print(f"{seconds:.3f} {outcome}", flush=True)
        return
    build = os.path.abspath(args.build)
    me = [sys.executable, "-B", os.path.abspath(__file__), "--build", build, "--points", str(args.points)]
    print(f"{'processes':>9} {'seconds':>9}  outcome", flush=True)
    for n in args.processes or [0, 1, 2, 3, 5]:
        folder = tempfile.mkdtemp(prefix="starved")
        env = gridding.server_env(build, folder)
        server = subprocess.Popen([os.path.join(build, "bench", "server_hold")], env=env, cwd=folder,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        server.stdout.readline()
        subprocess.run(me + ["--fit"], env=env, cwd=folder, capture_output=True)  # the server's first fit
        sockets = os.path.join(folder, "tessaro")
        listener = next(os.path.join(sockets, f) for f in sorted(os.listdir(sockets))
                        if f.startswith("{") and not f.endswith(".lock"))
        holders = [subprocess.Popen(me + ["--hold", listener], env=env, stdout=subprocess.PIPE, text=True)
                   for _ in range(n)]
        for h in holders:
            h.stdout.readline()
        row = subprocess.run(me + ["--fit"], env=env, cwd=folder, capture_output=True, text=True).stdout.split(" ", 1)
        print(f"{n:9} {row[0]:>9}  {row[1].strip() if len(row) > 1 else ''}", flush=True)
        for h in holders:
            h.kill()
            h.wait()
        server.stdin.close()
        server.wait()
        subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
