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
          every server's share is 768 KiB, the budget 192 MiB);
  poll 2-5  2,000 new data-source pools a poll (about 2.6 MiB stored; every
          server's share is 3 MiB, the budget 768 MiB);
  poll 6  1,500 application-server samples without a field (about 4 MiB
          decoded, a 255th of the batch budget), then the length word of a
          frame of 16 MiB and half of its body, and no more: the batch
          stays open, its frame half read, connected.
The pools' names are padded after a zero byte (--padding bytes), and each
made-up server also plays the remote client program the agent starts for
it: it answers the program's requests until the batches are held, then
answers the next request with half of a 16-MiB frame too. Meanwhile a
well-behaved server (zor_test_collector, 100 servlets) is collected and its
rows read every 10 s while the half frames are held. Then every made-up
server closes, and 60 s later the resident size is read again.
Printed: the agent's resident size at its peak (sampled every 0.2 s, and
the kernel's high-water mark) against the worst case given with
--worst-mib, the size 60 s after the made-up servers closed against
--after-mib, the well-behaved server's servlet rows at each read, its
threads, and the trace lines about each budget.

Builds nothing: the release tree must hold agent/zoragent; the well-behaved
collector is the test tree's zor_test_collector unless named. Bounded: each
made-up server sends its records once, the run ends within 12 minutes, and
a guard stops an agent past --guard-mib (8 GiB). The agent is ended and its folder
removed at the end.
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
import memory_budget_check as memory  # noqa: E402
import remote_budget_check as remote  # noqa: E402

GUARD_KIB = 8 << 20
SMALL_SERVLETS = 100
HALF_FRAME = struct.pack(">I", 16 << 20) + b"h" * (8 << 20)
PADDING = 0


def abbreviations(server, count):
    return b"".join(memory.framed(struct.pack(">HHI", 2, 2, 59) + memory.text(1020, "%-1000.1000s" % (
        "%s-%d" % (server, i))) + memory.text(1021, "#%d" % i)) for i in range(count))


def pools(server, poll, count):
    if not PADDING:
        return memory.pool_records(server, poll, count)
    # The costliest shape of a name: 20 bytes, a zero byte and padding that
    # the agent must not keep.
    pad = b"\0" + b"p" * PADDING
    return b"".join(memory.framed(struct.pack(">HHI", 2, 2, 7) + remote.text(
        8, ("%-6.6s%02d%012d" % (server, poll, i)).encode() + pad) + memory.numeric(17, 0)) for i in range(count))


class Filler(memory.Peer):
    """Answers its polls with an empty batch until its go event, then with
    its fills poll by poll (filled once all are sent), then empty batches
    again until the hold event, then a batch it never ends."""

    def __init__(self, port, name, pid, go, hold, fills):
        super().__init__(port, name, pid, [], True)
        self.go, self.hold, self.fills = go, hold, fills
        self.fill = 0
        self.listed = threading.Event()  # polled: the agent lists it
        self.filled = threading.Event()
        self.ended_event = threading.Event()
        self.program_held = threading.Event()
        self.program_closed = threading.Event()

    def requested(self, record_type, numbers):
        if record_type == 42:
            threading.Thread(target=self.serve_program, daemon=True,
                             args=(numbers.get(3, 0), numbers.get(1400, 0))).start()

    def serve_program(self, port, token):
        """The remote client program: answers its requests until the batches
        are held, then sends half a frame unasked and holds; the agent reads
        its program's frames whenever they come."""
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
                sending = threading.Lock()
                connection.sendall(remote.program_ping(self.pid, token))

                def half():
                    self.hold.wait()
                    try:
                        with sending:
                            connection.settimeout(120)
                            connection.sendall(HALF_FRAME)
                            connection.settimeout(1)
                        self.program_held.set()
                    except OSError:
                        pass

                threading.Thread(target=half, daemon=True).start()
                for request in drill.agent_requests(connection, self.stop):
                    if request is None:
                        self.program_closed.set()
                        return
                    record_type, numbers = request
                    if self.hold.is_set():
                        continue
                    with sending:
                        connection.sendall(remote.response(numbers.get(13, 0), 7 if record_type == 22 else 0))
        except OSError:
            self.program_closed.set()

    def polled(self):
        self.listed.set()

    def poll_answer(self):
        if self.go.is_set() and self.fill < len(self.fills):
            data = self.fills[self.fill]() + memory.END
            self.fill += 1
            if self.fill == len(self.fills):
                self.filled.set()
            return data
        if self.hold.is_set() and self.fill == len(self.fills):
            self.fill += 1
            self.sent.set()
            return memory.bare_records(1, 1500) + HALF_FRAME
        return b"" if self.fill > len(self.fills) else memory.END

    def ended(self):
        self.filled.set()
        self.ended_event.set()


def big_fills(name):
    # About 40 MiB of abbreviations, then about 128 MiB of pools in four
    # polls: eight of these pass both budgets.
    return [lambda: abbreviations(name, 34_000)] + \
           [lambda poll=poll: pools(name, poll, 25_000) for poll in range(4)]


def small_fills(name):
    # About a server's share of each budget: 1 MiB of abbreviations, 3 MiB
    # of pools.
    return [lambda: abbreviations(name, 850), lambda: pools(name, 0, 2_300)]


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
    parser.add_argument("--after-mib", type=int, default=1536)
    parser.add_argument("--guard-mib", type=int, default=GUARD_KIB >> 10)
    parser.add_argument("--padding", type=int, default=200)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    global PADDING
    PADDING = args.padding
    run = memory.Run(os.path.abspath(args.build), os.path.abspath(args.collector), args.guard_mib << 10)
    go = threading.Event()
    try:
        before = run.kib()
        # In waves well within the 64 connections that may wait for their
        # first frame; one closed before it was listed comes again. The
        # first eight fill both budgets; then every other server stores its
        # share past them; then all hold a batch at once.
        go_big, go_small, hold = threading.Event(), threading.Event(), threading.Event()
        fillers = []
        deadline = time.monotonic() + 300
        for first in range(1, args.servers + 1, 32):
            def make(n):
                name = "fill%03d" % n
                big = n <= 8
                return Filler(run.port, name, 30000 + n, go_big if big else go_small, hold,
                              big_fills(name) if big else small_fills(name))
            wave = [make(n) for n in range(first, min(first + 32, args.servers + 1))]
            for attempt in range(3):
                for filler in wave:
                    filler.start()
                for filler in wave:
                    while not filler.listed.wait(0.2) and not filler.ended_event.is_set() and \
                            time.monotonic() < deadline:
                        pass
                fillers += [f for f in wave if f.listed.is_set()]
                wave = [Filler(run.port, f.name, f.pid, f.go, hold, f.fills) for f in wave if not f.listed.is_set()]
                if not wave:
                    break
        memory.settle(run, 5)
        listed = run.kib()
        print("%d made-up servers listed: %d MiB resident, %d KiB a server, %d threads" %
              (len(fillers), memory.mib(listed), (listed - before) // max(1, len(fillers)),
               threads(run.agent.pid)))
        sys.stdout.flush()
        run.start_small(SMALL_SERVLETS)
        for stage, group in ((go_big, fillers[:8]), (go_small, fillers[8:])):
            stage.set()
            deadline = time.monotonic() + 300
            for filler in group:
                filler.filled.wait(max(0.0, deadline - time.monotonic()))
            memory.settle(run, 6)
            print("%s filled: %d MiB resident" % ("8 servers" if stage is go_big else "the others",
                                                  memory.mib(run.kib())))
            sys.stdout.flush()
        hold.set()
        deadline = time.monotonic() + 120
        for filler in fillers:
            filler.sent.wait(max(0.0, deadline - time.monotonic()))
        # The half frames stay held; the well-behaved server is read meanwhile.
        reads = []
        ends = time.monotonic() + 60
        while time.monotonic() < ends and run.agent.poll() is None:
            reads.append(run.small_rows())
            time.sleep(10)
        rows = run.small_rows()
        reads.append(rows)
        lines = trace_lines(run.folder, ["bytes of resources", "budget of batch bytes",
                                         "budget of abbreviation bytes"])
        peak = run.peak()
        held_kib = run.kib()
        held_programs = sum(f.program_held.is_set() for f in fillers)
        closed_programs = sum(f.program_closed.is_set() for f in fillers)
        for filler in fillers:
            filler.stop.set()
        for filler in fillers:
            filler.join(10)
        time.sleep(60)
        after_close = run.kib() if run.agent.poll() is None else -1
        print("half frames held by %d collectors and %d programs (%d programs closed by the agent); well-behaved "
              "server's rows at each read while held: %s; 60 s after the made-up servers closed: %d MiB resident "
              "(reference <= %d MiB: %s, %.2f of it)" %
              (sum(f.sent.is_set() and f.fill > len(f.fills) for f in fillers), held_programs, closed_programs, reads,
               memory.mib(after_close), args.after_mib, "met" if 0 <= after_close <= args.after_mib << 10 else
               "missed", after_close / (args.after_mib << 10)))
        worst = args.worst_mib << 10
        print("filled: peak %d MiB resident%s; %d MiB before they closed; %d threads; %d of 100 servlet rows of the well-behaved "
              "server; %d of %d made-up servers dropped; trace lines: %d on resource bytes, %d on batch bytes, %d "
              "on abbreviation bytes%s" %
              (memory.mib(peak),
               " (reference <= %d MiB: %s, %.2f of it)" % (args.worst_mib, "met" if peak <= worst else "missed",
                                                           peak / worst) if worst else "",
               memory.mib(held_kib), threads(run.agent.pid), rows, sum(f.closed.is_set() for f in fillers),
               len(fillers), lines["bytes of resources"], lines["budget of batch bytes"],
               lines["budget of abbreviation bytes"],
               "; GUARD stopped the agent" if run.resident.guarded else ""))
        return 1 if (worst and peak > worst) or not 0 <= after_close <= args.after_mib << 10 else 0
    finally:
        run.end(args.keep)


if __name__ == "__main__":
    sys.exit(main())
