#!/usr/bin/env python3
"""The real zoragent while made-up servers hold half-sent frames open: how
much do frames being read make the agent keep, and does a well-behaved
server keep its rows?

    bench/frame_budget_check.py [--before BUILD] [--after BUILD]
                                [--collector PROGRAM] [--mode collector|both]
                                [--servers N] [--frame-mib 16]
                                [--window 120] [--ceiling-mib 4608]
                                [--reference-mib 2048] [--keep]

Builds nothing: each build folder must hold agent/zoragent and rb/zormsg,
and the well-behaved server's collector is the test tree's
zor_test_collector unless named. For each build the agent runs in a
temporary folder on free loopback ports, polling every 5 seconds, with the
bundled configuration (which collects resource data through remote client
programs).

First the well-behaved server ("small", 100 servlets) connects through the
test collector and is polled until its rows show; the drill starts it again
at once whenever the agent drops it, as a real collector reconnects.

Then --servers made-up servers (half1, half2...) connect, a few at a time:

- --mode collector (250 by default): each pings, answers the agent's
  requests, and answers its first poll with the length word of a frame of
  --frame-mib MiB and half of its body, then holds: it sends nothing more
  and reads what comes until the agent closes the connection.
- --mode both (100 by default): each plays a collector and, on request 42,
  the remote client program it starts. The program answers its requests
  until the list of servers (request 23), which it answers with half a
  frame as above and holds; the collector answers its polls with empty
  batches until then (60 s at most), and its next poll with half a frame,
  and holds.

For --window seconds after the last made-up server connected the drill
reads the agent's resident size twice a second and the small server's rows
every 10 s. An agent past --ceiling-mib is killed and reported as having
passed it. Printed per build: the peak resident size (and VmHWM), the
small server's rows at each read, the made-up servers the agent dropped,
and the trace lines (all, and those about the budget of batch bytes); then
the figure (the larger of the sampled peak and VmHWM) after against
--reference-mib with the ratio. Bounded: each
made-up server sends one half frame on each connection, every wait is
bounded, the run ends within --window plus about 3 minutes, and the agent,
the collector and the folder are gone at the end.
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
import remote_budget_check as remote  # noqa: E402

SMALL_SERVLETS = 100


class Half(threading.Thread):
    """One made-up server: its collector and, in mode both, its remote
    client program, each holding half of a frame once it has sent it."""

    def __init__(self, port, name, pid, half_frame, both, stop):
        super().__init__(daemon=True)
        self.port, self.name, self.pid = port, name, pid
        self.half_frame, self.both, self.stop = half_frame, both, stop
        self.program_sent = threading.Event()
        self.collector_sent = threading.Event()
        self.collector_dropped = threading.Event()
        self.program_dropped = threading.Event()
        self.error = None

    def hold(self, connection, dropped):
        """Sends nothing more; reads until the agent closes or the drill ends."""
        connection.settimeout(1)
        while not self.stop.is_set():
            try:
                if not connection.recv(65536):
                    dropped.set()
                    return
            except socket.timeout:
                continue
            except OSError:
                dropped.set()
                return

    def run(self):
        started = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=60) as connection:
                connection.sendall(remote.collector_ping(self.name, self.pid))
                for request in drill.agent_requests(connection, self.stop):
                    if request is None:
                        self.collector_dropped.set()
                        return
                    record_type, numbers = request
                    correlator = numbers.get(13, 0)
                    if record_type == 2:
                        ready = not self.both or self.program_sent.is_set() or time.monotonic() - started > 60
                        if ready:
                            connection.settimeout(120)
                            connection.sendall(self.half_frame)
                            self.collector_sent.set()
                            self.hold(connection, self.collector_dropped)
                            return
                        connection.sendall(remote.framed(remote.header(2, 998)))
                        continue
                    connection.sendall(remote.response(correlator))
                    if record_type == 42 and self.both:
                        threading.Thread(target=self.serve_program,
                                         args=(numbers.get(3, 0), numbers.get(1400, 0)), daemon=True).start()
        except (ConnectionResetError, BrokenPipeError):
            self.collector_dropped.set()
        except OSError as e:
            self.error = e

    def serve_program(self, port, token):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
                connection.sendall(remote.program_ping(self.pid, token))
                for request in drill.agent_requests(connection, self.stop):
                    if request is None:
                        self.program_dropped.set()
                        return
                    record_type, numbers = request
                    correlator = numbers.get(13, 0)
                    if record_type != 23:
                        connection.sendall(remote.response(correlator, 7 if record_type == 22 else 0))
                        continue
                    connection.settimeout(120)
                    connection.sendall(self.half_frame)
                    self.program_sent.set()
                    self.hold(connection, self.program_dropped)
                    return
        except (ConnectionResetError, BrokenPipeError):
            self.program_dropped.set()
        except OSError as e:
            self.error = e


def trace_counts(trace):
    lines = budget = 0
    if os.path.exists(trace):
        with open(trace, errors="replace") as f:
            for line in f:
                lines += 1
                budget += "budget of" in line and "batch bytes" in line
    return lines, budget


def run(build, label, args):
    agent_program = drill.program_of(build)
    catalogue = os.path.join(build, "rb", "zormsg")
    collector_program = os.path.abspath(args.collector)
    if not os.access(collector_program, os.X_OK):
        raise RuntimeError("missing %s" % collector_program)
    length = args.frame_mib << 20
    half_frame = struct.pack(">I", length) + b"h" * (length // 2)
    folder = tempfile.mkdtemp(prefix="zoragent_frames_")
    agent, small, stop, servers = None, None, threading.Event(), []
    ceiling_kib = args.ceiling_mib << 10
    peak, cut = 0, False
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        batch = os.path.join(folder, "small.batch")
        common.write_servlet_batch(batch, SMALL_SERVLETS)
        agent = drill.start_agent(agent_program, folder, collector_port, operator_port, catalogue, 5)
        endpoint = drill.Endpoint(operator_port, folder)
        if not drill.wait_serving(agent, lambda: endpoint.get("/v1/health", timeout=5)[0] == 200):
            raise RuntimeError("the agent did not serve")
        out = open(os.path.join(folder, "small.frames"), "w")

        def start_small():
            return subprocess.Popen([collector_program, "--port", str(collector_port), "--name", "small", "--pid",
                                     "40001", "--root", "/opt/small", "--batch", batch], stdout=out)

        query = common.QUERY + "&where=SERVER_NAM%3Dsmall"

        def rows():
            try:
                status, body = endpoint.get(query, timeout=60)
                return json.loads(body)["count"] if status == 200 else -status
            except (OSError, ValueError):
                return -1

        small, starts = start_small(), 1
        if not drill.wait_serving(agent, lambda: rows() == SMALL_SERVLETS, seconds=60, pause=1):
            raise RuntimeError("the small server's rows did not show")

        def watch():
            """Samples the agent; kills it past the ceiling. False once it is gone."""
            nonlocal peak, cut, small, starts
            rss = drill.proc_status(agent.pid, "VmRSS")
            peak = max(peak, rss)
            if rss > ceiling_kib:
                agent.kill()
                agent.wait()
                cut = True
                return False
            if agent.poll() is not None:
                return False
            if small.poll() is not None:
                small = start_small()
                starts += 1
            return True

        for n in range(args.servers):
            server = Half(collector_port, "half%d" % (n + 1), 60000 + n, half_frame, args.mode == "both", stop)
            server.start()
            servers.append(server)
            if n % 10 == 9:
                time.sleep(0.5)
            if not watch():
                break
        seen, next_read = [], 0.0
        ends = time.monotonic() + args.window
        while time.monotonic() < ends and watch():
            if time.monotonic() >= next_read:
                seen.append(rows())
                next_read = time.monotonic() + 10
            time.sleep(0.5)
        alive = agent.poll() is None
        if alive:
            seen.append(rows())
        hwm = drill.proc_status(agent.pid, "VmHWM") if alive else 0
        lines, budget = trace_counts(os.path.join(folder, "trace.log"))
        sent = sum(s.collector_sent.is_set() for s in servers), sum(s.program_sent.is_set() for s in servers)
        dropped = (sum(s.collector_dropped.is_set() for s in servers),
                   sum(s.program_dropped.is_set() for s in servers))
        errors = sum(1 for s in servers if s.error)
        detail = ("%s: %d servers, half frames sent on %d collectors and %d programs; dropped by the agent: %d "
                  "collectors, %d programs; %d server errors; peak %d MiB%s (VmHWM %d MiB); small server's rows "
                  "at each read %s, its collector started %d times; trace lines %d, %d about the budget" %
                  (label, len(servers), sent[0], sent[1], dropped[0], dropped[1], errors, peak // 1024,
                   " -- killed: passed %d MiB" % args.ceiling_mib if cut else "", hwm // 1024, seen, starts,
                   lines, budget))
        out.close()
        # The samples may miss a short peak that VmHWM keeps.
        return max(peak, hwm), detail
    finally:
        stop.set()
        drill.end([small, agent], folder, args.keep)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_build_options(parser)
    parser.add_argument("--collector",
                        default=os.path.join(drill.TOP, "build", "test", "tests", "zor_test_collector"))
    parser.add_argument("--mode", choices=("collector", "both"), default="collector")
    parser.add_argument("--servers", type=int)
    parser.add_argument("--frame-mib", type=int, default=16)
    parser.add_argument("--window", type=int, default=120)
    parser.add_argument("--ceiling-mib", type=int, default=4608)
    parser.add_argument("--reference-mib", type=int, default=2048)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if args.servers is None:
        args.servers = 250 if args.mode == "collector" else 100
    return drill.before_after("frames-%s" % args.mode, run, args, args.reference_mib << 10, unit="KiB",
                              measure="peak resident")


if __name__ == "__main__":
    sys.exit(main())
