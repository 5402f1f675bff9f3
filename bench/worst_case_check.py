#!/usr/bin/env python3
"""The real zoragent while made-up servers fill every budget a collector can
fill, all at once: does its resident size stay within the worst case the
README states?

    bench/worst_case_check.py [--build build/release] [--collector PROGRAM]
                              [--servers 255] [--keep]

--servers made-up servers (255: with the well-behaved one, the listener's
cap of 256) connect and answer their polls (every 5 s) with an empty batch
until all are listed; the drill prints the resident size a listed server
costs. Then each of them answers:
  poll 1  1,800 abbreviation definitions of 1,000 bytes (about 2 MiB;
          every server's share is 1 MiB, the budget 256 MiB);
  poll 2-5  2,000 new data-source pools a poll (about 2.6 MiB stored; every
          server's share is 3 MiB, the budget 768 MiB);
  poll 6  1,500 application-server samples without a field (about 4 MiB
          decoded, a 255th of the batch budget) and no end: the batch stays
          open, connected.
Meanwhile a well-behaved server (zor_test_collector, 200 servlets) is
collected. Printed: the agent's resident size at its peak (sampled every
0.2 s, and the kernel's high-water mark) against the worst case given with
--worst-mib, the well-behaved server's servlet rows, its threads, and the
trace lines about each budget.

Builds nothing: the release tree must hold agent/zoragent; the well-behaved
collector is the test tree's zor_test_collector unless named. Bounded: each
made-up server sends its records once, the run ends within 10 minutes, and
a guard stops an agent past 8 GiB. The agent is ended and its folder
removed at the end.
"""
import argparse
import os
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
import memory_budget_check as memory  # noqa: E402

GUARD_KIB = 8 << 20


def abbreviations(server, count):
    return b"".join(memory.framed(struct.pack(">HHI", 2, 2, 59) + memory.text(1020, "%-1000.1000s" % (
        "%s-%d" % (server, i))) + memory.text(1021, "#%d" % i)) for i in range(count))


def pools(server, poll, count):
    return memory.pool_records(server, poll, count)


class Filler(memory.Peer):
    """Answers its polls with an empty batch until the drill says go, then
    with its fill, poll by poll; the last stays open."""

    def __init__(self, port, name, pid, go):
        super().__init__(port, name, pid, [], True)
        self.go = go
        self.listed = threading.Event()
        self.fills = [lambda: abbreviations(name, 1800)] + \
                     [lambda poll=poll: pools(name, poll, 2000) for poll in range(4)]

    def run(self):
        import socket
        fill = 0
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=600) as connection:
                connection.sendall(memory.ping(self.name, self.pid))
                connection.settimeout(1)
                while not self.stop.is_set():
                    try:
                        record = drill.read_record(connection)
                    except socket.timeout:
                        continue
                    if record is None:
                        self.closed.set()
                        return
                    data_type, record_type, numbers = record
                    if data_type != 1 or record_type == 5:
                        continue
                    if record_type != 2:
                        connection.sendall(memory.answer(numbers.get(13, 0)))
                        continue
                    self.listed.set()
                    connection.settimeout(600)
                    if not self.go.is_set():
                        connection.sendall(memory.END)
                    elif fill < len(self.fills):
                        connection.sendall(self.fills[fill]() + memory.END)
                        fill += 1
                    elif fill == len(self.fills):
                        connection.sendall(memory.bare_records(1, 1500))
                        fill += 1
                        self.sent.set()
                    connection.settimeout(1)
        except (ConnectionResetError, BrokenPipeError):
            self.closed.set()
        except OSError as e:
            self.error = e
        finally:
            self.sent.set()
            self.listed.set()


def threads(pid):
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return -1


def trace_lines(folder, fragments):
    counts = dict.fromkeys(fragments, 0)
    path = os.path.join(folder, "trace.log")
    if os.path.exists(path):
        with open(path, errors="replace") as f:
            for line in f:
                for fragment in fragments:
                    counts[fragment] += fragment in line
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(drill.TOP, "build", "release"))
    parser.add_argument("--collector", default=os.path.join(drill.TOP, "build", "test", "tests", "zor_test_collector"))
    parser.add_argument("--servers", type=int, default=255)
    parser.add_argument("--worst-mib", type=int, default=0)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    memory.GUARD_KIB = GUARD_KIB
    run = memory.Run(os.path.abspath(args.build), os.path.abspath(args.collector))
    go = threading.Event()
    try:
        before = run.kib()
        fillers = [Filler(run.port, "fill%03d" % n, 30000 + n, go) for n in range(1, args.servers + 1)]
        for filler in fillers:
            filler.start()
        deadline = time.monotonic() + 120
        for filler in fillers:
            filler.listed.wait(max(0.0, deadline - time.monotonic()))
        memory.settle(run, 5)
        listed = run.kib()
        print("%d made-up servers listed: %d MiB resident, %d KiB a server, %d threads" %
              (args.servers, memory.mib(listed), (listed - before) // args.servers, threads(run.agent.pid)))
        sys.stdout.flush()
        run.start_small()
        go.set()
        deadline = time.monotonic() + 300
        for filler in fillers:
            filler.sent.wait(max(0.0, deadline - time.monotonic()))
        memory.settle(run, 20)
        rows = run.small_rows()
        lines = trace_lines(run.folder, ["bytes of resources", "budget of batch bytes", "ZORCAPSV"])
        peak = run.peak()
        worst = args.worst_mib << 10
        print("filled: peak %d MiB resident%s; %d MiB now; %d threads; %d of 200 servlet rows of the well-behaved "
              "server; %d of %d made-up servers dropped; trace lines: %d on resource bytes, %d on batch bytes, %d "
              "ZORCAPSV%s" %
              (memory.mib(peak),
               " (reference <= %d MiB: %s, %.2f of it)" % (args.worst_mib, "met" if peak <= worst else "missed",
                                                           peak / worst) if worst else "",
               memory.mib(run.kib()), threads(run.agent.pid), rows, sum(f.closed.is_set() for f in fillers),
               len(fillers), lines["bytes of resources"], lines["budget of batch bytes"], lines["ZORCAPSV"],
               "; GUARD stopped the agent" if run.resident.guarded else ""))
        return 1 if worst and peak > worst else 0
    finally:
        run.end(args.keep)


if __name__ == "__main__":
    sys.exit(main())
