#!/usr/bin/env python3
"""The real zoragent while made-up servers hold the process's budget of
batch bytes: does a small, well-behaved server still get its batches filed
and keep its collector?

    bench/batch_budget_check.py [--build build/release] [--agent PROGRAM]
                                [--rb FOLDER] [--collector PROGRAM]
                                [--hogs 5] [--budget-mib 1024] [--room-kib 64]
                                [--frame-mib 8]
                                [--fill budget|ceiling]
                                [--servlets 1000] [--interval 5]
                                [--window 60] [--keep]

Builds nothing: the release tree must hold agent/zoragent (or --agent names
another build, with --rb its message catalogue), and the small server's
collector is the test tree's zor_test_collector unless named. The agent runs
in a temporary folder on free loopback ports, polling every --interval
seconds.

First --hogs made-up collectors (hog1, hog2...) ping, answer the agent's
requests, and answer their first poll with the agent's budget of batch
bytes (--budget-mib) but --room-kib in all, each its part in frames of
--frame-mib MiB (samples of a type the agent skips, so only their bytes
count), then stay silent with the connection open: their batches stay open
until the agent's receive time-out or until the agent ends them.

With --fill ceiling the hogs (7 unless --hogs says) come one after the
other, each once the one before has sent its frames, and each takes a batch
within its share at that moment (the budget divided by the hogs so far, at
most 255 MiB), the last one what is left of the ceiling (the budget and half
of it): 4 x 255, 204, 170 and 142 MiB for the default budget. Printed in
addition: how many hogs the agent dropped (the connection closed by it)
before the window and by its end.

Once every hog has sent its frames, the
small server ("small", --servlets servlets, about 280 bytes each) connects
and is polled for --window seconds; when the agent closes its collector the
drill starts it again at once, as a real collector reconnects. Printed: the
small server's polls answered, its collector's drops, its servlet rows at
the end, the small server's collections filed (its polls less the polls
that ended in a drop), and the trace lines of the window (all, those that
blame invalid data, those about the budget). Bounded: every hog sends at
most 256 MiB and fills once, the run ends within --window plus 120 seconds
plus 30 seconds a hog, and both processes are ended and the folder removed
at the end.
"""
import argparse
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
import large_table_check as common  # noqa: E402


def numeric(key, value):
    return struct.pack(">IIq", 1, key, value)


def text(key, value):
    data = value.encode()
    return struct.pack(">III", 2, key, len(data)) + data


def framed(body):
    return struct.pack(">I", len(body)) + body


def ping(name, pid):
    body = struct.pack(">HHI", 2, 1, 1) + numeric(13, 1) + numeric(4, pid) + numeric(24, 6005164)
    body += numeric(25, 6005164) + text(31, "/w") + text(5, name) + text(38, "/opt/" + name)
    return framed(body + text(39, "hxs6") + text(41, "en_US"))


def answer(correlator):
    return framed(struct.pack(">HHI", 2, 1, 5) + numeric(13, correlator) + numeric(14, 2))


def read_frame(connection):
    """(data type, record type, correlator) of the agent's next frame."""
    record = drill.read_record(connection)
    return None if record is None else (record[0], record[1], record[2].get(13, 0))


class Hog(threading.Thread):
    """Pings, answers requests, answers the first poll with its frames and
    then stays silent, reading whatever comes, until told to stop."""

    def __init__(self, port, name, pid, total, frame_bytes):
        super().__init__(daemon=True)
        self.port, self.name, self.pid = port, name, pid
        self.total, self.frame_bytes = total, frame_bytes
        self.sent = threading.Event()
        self.stop = threading.Event()
        self.closed = threading.Event()  # the agent closed the connection
        self.error = None

    def run(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=600) as connection:
                connection.sendall(ping(self.name, self.pid))
                while not self.stop.is_set():
                    frame = read_frame(connection)
                    if frame is None:
                        self.closed.set()
                        return
                    data_type, record_type, correlator = frame
                    if data_type != 1 or record_type == 5:
                        continue
                    if record_type != 2:
                        connection.sendall(answer(correlator))
                        continue
                    left = self.total
                    while left > 0:
                        size = min(left, self.frame_bytes)
                        connection.sendall(framed(struct.pack(">HHI", 2, 2, 18) + text(1, "x" * (size - 20))))
                        left -= size
                    self.sent.set()
                    connection.settimeout(1)
                    while not self.stop.is_set():
                        try:
                            if not connection.recv(65536):
                                self.closed.set()
                                return
                        except socket.timeout:
                            pass
        except ConnectionResetError:
            self.closed.set()
        except OSError as e:
            self.error = e
        finally:
            self.sent.set()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_program_options(parser)
    parser.add_argument("--hogs", type=int)
    parser.add_argument("--fill", choices=("budget", "ceiling"), default="budget")
    parser.add_argument("--budget-mib", type=int, default=1024)
    parser.add_argument("--room-kib", type=int, default=64)
    parser.add_argument("--frame-mib", type=int, default=8)
    parser.add_argument("--servlets", type=int, default=1000)
    parser.add_argument("--interval", type=int, default=5)
    parser.add_argument("--window", type=int, default=60)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    agent_program, catalogue, collector_program = drill.programs(args)
    frame_bytes = args.frame_mib << 20
    if args.hogs is None:
        args.hogs = 7 if args.fill == "ceiling" else 5
    budget = args.budget_mib << 20
    if args.fill == "ceiling":
        # Each within its share when it comes; together the ceiling.
        sizes, left = [], budget + budget // 2
        for k in range(1, args.hogs + 1):
            size = min(budget // k, 255 << 20, left) if k < args.hogs else min(budget // k, left)
            sizes.append(size - size % (1 << 20))
            left -= sizes[-1]
    else:
        each = min((budget - (args.room_kib << 10)) // max(1, args.hogs), 256 << 20)
        sizes = [each] * args.hogs

    folder = tempfile.mkdtemp(prefix="zoragent_batchbudget_")
    agent, collector, hogs = None, None, []
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        batch = os.path.join(folder, "small.batch")
        common.write_servlet_batch(batch, args.servlets)
        trace = os.path.join(folder, "trace.log")
        agent = drill.start_agent(agent_program, folder, collector_port, operator_port, catalogue, args.interval)
        endpoint = drill.Endpoint(operator_port, folder)
        endpoint.wait_healthy(agent)

        hogs = [Hog(collector_port, "hog%d" % n, 50000 + n, size, frame_bytes) for n, size in enumerate(sizes, 1)]
        if args.fill == "ceiling":
            for hog in hogs:
                hog.start()
                hog.sent.wait(30)
                time.sleep(1)  # its last frames read before the next one's poll
        else:
            for hog in hogs:
                hog.start()
            for hog in hogs:
                hog.sent.wait(120)
        time.sleep(2)
        if args.fill == "ceiling":
            print("%d hogs sent %s MiB one after the other (%d MiB in all) in frames of %d MiB; agent resident %d MiB; "
                  "%d hogs dropped by the agent" %
                  (args.hogs, " + ".join(str(size >> 20) for size in sizes), sum(sizes) >> 20, args.frame_mib,
                   drill.proc_status(agent.pid, "VmRSS") // 1024, sum(hog.closed.is_set() for hog in hogs)))
        else:
            print("%d hogs sent %d bytes each in frames of %d MiB (%d KiB short of %d MiB in all); "
                  "agent resident %d MiB" %
                  (args.hogs, sizes[0], args.frame_mib, (budget - sum(sizes)) >> 10, args.budget_mib,
                   drill.proc_status(agent.pid, "VmRSS") // 1024))
        for hog in hogs:
            if hog.error:
                print("%s: %s" % (hog.name, hog.error))
        sys.stdout.flush()

        trace_start = os.path.getsize(trace) if os.path.exists(trace) else 0
        frames_file = os.path.join(folder, "small.frames")
        out = open(frames_file, "w")

        def start_small():
            return subprocess.Popen([collector_program, "--port", str(collector_port), "--name", "small", "--pid",
                                     "40001", "--root", "/opt/small", "--batch", batch], stdout=out)

        collector = start_small()
        starts, ended_by = 1, time.time() + args.window
        while time.time() < ended_by and agent.poll() is None:
            time.sleep(0.2)
            if collector.poll() is not None:
                collector = start_small()
                starts += 1
        query = common.QUERY + "&where=SERVER_NAM%3Dsmall"
        status, body = endpoint.get(query, timeout=120)
        rows = json.loads(body)["count"] if status == 200 else -1
        kept = collector.poll() is None
        out.flush()
        with open(frames_file) as f:
            polls = sum(1 for line in f if line.startswith("type=2 "))
        # Every drop but a start that never got a poll ends the poll under way.
        drops = starts - 1
        lines, invalid, budget = 0, 0, 0
        if os.path.exists(trace):
            with open(trace, errors="replace") as f:
                f.seek(trace_start)
                for line in f:
                    lines += 1
                    invalid += "Invalid or unsupported data" in line
                    budget += "budget" in line and "batch bytes" in line
        filed = max(0, polls - drops)
        print("small server over %d s: %d polls, collector started %d times (%d drops), last collector %s; "
              "%d of %d servlet rows; %d of %d collections filed (%.0f%%)" %
              (args.window, polls, starts, drops, "kept" if kept else "dropped", rows, args.servlets, filed, polls,
               100.0 * filed / polls if polls else 0.0))
        print("hogs dropped by the agent by the end: %d of %d" % (sum(hog.closed.is_set() for hog in hogs), len(hogs)))
        print("trace lines in the window: %d (%.1f a minute), %d blaming invalid data, %d about the budget" %
              (lines, lines * 60.0 / args.window, invalid, budget))
        print("agent resident %d MiB (peak %d MiB)" %
              (drill.proc_status(agent.pid, "VmRSS") // 1024, drill.proc_status(agent.pid, "VmHWM") // 1024))
        out.close()
    finally:
        for hog in hogs:
            hog.stop.set()
        drill.end([collector, agent], folder, args.keep)


if __name__ == "__main__":
    main()
