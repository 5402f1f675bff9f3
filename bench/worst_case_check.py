#!/usr/bin/env python3
"""The real zoragent while made-up servers fill every budget a collector can
fill, all at once: does its resident size stay within the worst case the
README states?

    bench/worst_case_check.py [--after build/release] [--before BUILD]
                              [--collector PROGRAM] [--servers 255]
                              [--read-every 10] [--fd-slack 8] [--interleave N]
                              [--class-fills] [--keep]

--after (or --build) names the release tree to drill; with --before, a
second tree is drilled first, the same way (each run takes over 10 minutes).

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
With --interleave N, each definition and each pool is followed by N
field-less servlet records, which the batch frees once filed with the kept
entries between them. With --class-fills, each made-up server also answers
one more poll, after its fills and before its held batch, with the batch of
bench/thread_cache_check.py: new servlets whose paths cover every size
class up to 32 KiB (about 9.6 MiB); and its program answers the first
request 23 after the fills began with the same texts in remote samples, and
holds its half frame from the next request after the hold: what threads'
allocator caches may keep comes on top of every budget. The pools' names are padded after a zero byte
(--padding bytes), and each
made-up server also plays the remote client program the agent starts for
it: it answers the program's requests until the batches are held, then
answers the next request (the proxy's rounds come every 60 s) with half of
a 16-MiB frame too: the agent reads a program's connection only while an
answer is due. Meanwhile a well-behaved server (zor_test_collector, 100
servlets) is collected and its rows read every 10 s while the half frames
are held. Then every made-up server closes, and 60 s later the resident
size and the agent's descriptors are read again.
Printed: the agent's resident size at its peak (sampled every 0.2 s, and
the kernel's high-water mark) against the worst case given with
--worst-mib, the size 60 s after the made-up servers closed against
--after-mib, the agent's descriptors at the start, with all listed, while
held and 60 s after the close (against the start plus --fd-slack), the
well-behaved server's servlet rows at each read, its threads, and the trace
lines about each budget. From its start to 60 s after the close the
well-behaved server is also watched on its own: the time of each poll it
gets (from the frames its collector prints) and, every --read-every
seconds, how long a read of its rows takes; printed per phase (filling,
held, after the close): the longest gap between polls against the 5-s poll
interval and the longest read against the read period.

Builds nothing: the release tree must hold agent/zoragent; the well-behaved
collector is the test tree's zor_test_collector unless named. Bounded: each
made-up server sends its records once, the run ends within 25 minutes, and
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
import thread_cache_check as caches  # noqa: E402

GUARD_KIB = 8 << 20
SMALL_SERVLETS = 100
HALF_FRAME = struct.pack(">I", 16 << 20) + b"h" * (8 << 20)
PADDING = 0
# Field-less records after each definition and each pool (--interleave): the
# batch frees them once filed, with the kept entries between them.
BETWEEN = b""
# With --class-fills: the batch, and whether programs answer request 23 with
# the same texts.
CLASS_BATCH = b""


def abbreviations(server, count):
    return b"".join(memory.framed(struct.pack(">HHI", 2, 2, 59) + memory.text(1020, "%-1000.1000s" % (
        "%s-%d" % (server, i))) + memory.text(1021, "#%d" % i)) + BETWEEN for i in range(count))


def pools(server, poll, count):
    if not PADDING and not BETWEEN:
        return memory.pool_records(server, poll, count)
    # The costliest shape of a name: 20 bytes, a zero byte and padding that
    # the agent must not keep.
    pad = b"\0" + b"p" * PADDING
    return b"".join(memory.framed(struct.pack(">HHI", 2, 2, 7) + remote.text(
        8, ("%-6.6s%02d%012d" % (server, poll, i)).encode() + pad) + memory.numeric(17, 0)) + BETWEEN
        for i in range(count))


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
        self.program_filled = threading.Event()

    def requested(self, record_type, numbers):
        if record_type == 42:
            threading.Thread(target=self.serve_program, daemon=True,
                             args=(numbers.get(3, 0), numbers.get(1400, 0))).start()

    def serve_program(self, port, token):
        """The remote client program: answers its requests until the batches
        are held, then answers the next one with half a frame and holds,
        leaving any later request unanswered. The agent reads a program's
        connection only while an answer is due, so the half frame is sent
        as one."""
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
                connection.sendall(remote.program_ping(self.pid, token))
                for request in drill.agent_requests(connection, self.stop):
                    if request is None:
                        self.program_closed.set()
                        return
                    record_type, numbers = request
                    if self.program_held.is_set():
                        continue
                    if CLASS_BATCH and record_type == 23 and self.go.is_set() and \
                            not self.program_filled.is_set():
                        connection.settimeout(120)
                        connection.sendall(caches.cache_filling_answer(self.name, numbers.get(13, 0)))
                        connection.settimeout(1)
                        self.program_filled.set()
                        continue
                    if self.hold.is_set() and (self.program_filled.is_set() or not CLASS_BATCH):
                        connection.settimeout(120)
                        connection.sendall(HALF_FRAME)
                        connection.settimeout(1)
                        self.program_held.set()
                        continue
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


def class_fill():
    return [lambda: CLASS_BATCH] if CLASS_BATCH else []


def big_fills(name):
    # About 40 MiB of abbreviations, then about 128 MiB of pools in four
    # polls: eight of these pass both budgets.
    return [lambda: abbreviations(name, 34_000)] + \
           [lambda poll=poll: pools(name, poll, 25_000) for poll in range(4)] + class_fill()


def small_fills(name):
    # About a server's share of each budget: 1 MiB of abbreviations, 3 MiB
    # of pools.
    return [lambda: abbreviations(name, 850), lambda: pools(name, 0, 2_300)] + class_fill()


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


class Watch:
    """The well-behaved server seen from outside: the time of each poll its
    collector prints, and every `every` seconds how long a read of its rows
    takes and how many it lists. Two threads, ended by end()."""

    def __init__(self, run, every):
        self.run, self.every = run, every
        self.polls, self.reads = [], []  # monotonic times; (start, seconds, rows)
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.watch_polls, daemon=True),
                        threading.Thread(target=self.read_rows, daemon=True)]

    def start(self):
        for thread in self.threads:
            thread.start()

    def end(self):
        self.stop.set()
        for thread in self.threads:
            thread.join(130)

    def watch_polls(self):
        path = os.path.join(self.run.folder, "small.frames")
        at, rest = 0, b""
        while not self.stop.wait(0.2):
            try:
                with open(path, "rb") as f:
                    f.seek(at)
                    data = f.read()
            except OSError:
                continue
            at += len(data)
            lines = (rest + data).split(b"\n")
            rest = lines.pop()
            now = time.monotonic()
            self.polls += [now for line in lines if line.startswith(b"type=2 ")]

    def read_rows(self):
        while not self.stop.is_set():
            start = time.monotonic()
            rows = self.run.small_rows()
            self.reads.append((start, time.monotonic() - start, rows))
            self.stop.wait(max(0.0, self.every - (time.monotonic() - start)))

    def phase(self, name, since, until, interval):
        """One printed line: the polls and reads from since to until; a gap
        is charged to the phase it ends in, and a wait still open at until
        counts as a gap."""
        polls = [t for t in self.polls if t <= until]
        ends = [(b, b - a) for a, b in zip(polls, polls[1:]) if since < b <= until]
        if polls:
            ends.append((until, until - max(polls[-1], since)))
        gap = max((g for _, g in ends), default=until - since)
        reads = [(d, r) for start, d, r in self.reads if since <= start <= until]
        slowest = max((d for d, _ in reads), default=0.0)
        rows = sorted(set(r for _, r in reads))
        return ("%s (%.0f s): %d polls, longest gap %.1f s (reference: the %d-s poll interval, %.1fx); %d reads, "
                "longest %.2f s (reference: the %d-s read period, %.2fx), rows listed %s" %
                (name, until - since, sum(since < t <= until for t in polls), gap, interval, gap / interval,
                 len(reads), slowest, self.every, slowest / self.every, rows))


def measure(build, args):
    """One agent of the build through the whole drill; the exit status."""
    run = memory.Run(build, os.path.abspath(args.collector), args.guard_mib << 10)
    watch = None
    try:
        before = run.kib()
        fds_start = drill.descriptors(run.agent.pid)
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
        fds_listed = drill.descriptors(run.agent.pid)
        print("%d made-up servers listed: %d MiB resident, %d KiB a server, %d threads, %d descriptors (%d at the "
              "start)" % (len(fillers), memory.mib(listed), (listed - before) // max(1, len(fillers)),
                          threads(run.agent.pid), fds_listed, fds_start))
        sys.stdout.flush()
        run.start_small(SMALL_SERVLETS)
        watch = Watch(run, args.read_every)
        watch.start()
        filling = time.monotonic()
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
        holding = time.monotonic()
        # The collectors' half frames go at their next poll (every 5 s); the
        # programs' as the answer to the proxy's next round (every 60 s), or
        # the one after if the class fill still took it.
        deadline = time.monotonic() + (210 if CLASS_BATCH else 150)
        for filler in fillers:
            filler.sent.wait(max(0.0, deadline - time.monotonic()))
        for filler in fillers:
            filler.program_held.wait(max(0.0, deadline - time.monotonic()))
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
        fds_held = drill.descriptors(run.agent.pid)
        held_programs = sum(f.program_held.is_set() for f in fillers)
        class_programs = sum(f.program_filled.is_set() for f in fillers)
        closed_programs = sum(f.program_closed.is_set() for f in fillers)
        for filler in fillers:
            filler.stop.set()
        for filler in fillers:
            filler.join(10)
        closing = time.monotonic()
        time.sleep(60)
        after_close = run.kib() if run.agent.poll() is None else -1
        fds_after = drill.descriptors(run.agent.pid)
        closed = time.monotonic()
        watch.end()
        if CLASS_BATCH:
            print("class fills: %d collectors sent the batch, %d programs the answer to request 23" %
                  (sum(f.fill >= len(f.fills) for f in fillers), class_programs))
        print("half frames held by %d collectors and %d programs (%d programs closed by the agent); well-behaved "
              "server's rows at each read while held: %s; 60 s after the made-up servers closed: %d MiB resident "
              "(reference <= %d MiB: %s, %.2f of it)" %
              (sum(f.sent.is_set() and f.fill > len(f.fills) for f in fillers), held_programs, closed_programs, reads,
               memory.mib(after_close), args.after_mib, "met" if 0 <= after_close <= args.after_mib << 10 else
               "missed", after_close / (args.after_mib << 10)))
        # Left after the close: the listener, the operator port, the trace,
        # the well-behaved server's connection; not one a made-up server.
        fds_reference = fds_start + args.fd_slack
        print("descriptors: %d at the start, %d with all listed, %d while held, %d 60 s after the made-up servers "
              "closed (reference <= %d, the start and %d: %s, %d over the start, %.2f a made-up server)" %
              (fds_start, fds_listed, fds_held, fds_after, fds_reference, args.fd_slack,
               "met" if 0 <= fds_after <= fds_reference else "missed", fds_after - fds_start,
               (fds_after - fds_start) / max(1, len(fillers))))
        print("well-behaved server, " + watch.phase("filling", filling, holding, 5))
        print("well-behaved server, " + watch.phase("held", holding, closing, 5))
        print("well-behaved server, " + watch.phase("after the close", closing, closed, 5))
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
        sys.stdout.flush()
        missed = (worst and peak > worst) or not 0 <= after_close <= args.after_mib << 10 or \
            not 0 <= fds_after <= fds_reference
        return 1 if missed else 0
    finally:
        if watch:
            watch.stop.set()
        run.end(args.keep)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--after", "--build", dest="after", default=os.path.join(drill.TOP, "build", "release"))
    parser.add_argument("--before")
    parser.add_argument("--collector", default=os.path.join(drill.TOP, "build", "test", "tests", "zor_test_collector"))
    parser.add_argument("--servers", type=int, default=255)
    parser.add_argument("--worst-mib", type=int, default=0)
    parser.add_argument("--after-mib", type=int, default=1536)
    parser.add_argument("--guard-mib", type=int, default=GUARD_KIB >> 10)
    parser.add_argument("--padding", type=int, default=200)
    parser.add_argument("--interleave", type=int, default=0,
                        help="field-less type-9 records after each definition and pool the made-up servers send")
    parser.add_argument("--class-fills", action="store_true",
                        help="each made-up server and its program also send texts of every size class up to 32 KiB")
    parser.add_argument("--read-every", type=int, default=10)
    parser.add_argument("--fd-slack", type=int, default=8)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    global PADDING, BETWEEN, CLASS_BATCH
    PADDING = args.padding
    BETWEEN = memory.bare_records(9, args.interleave)
    CLASS_BATCH = caches.cache_filling_batch() if args.class_fills else b""
    failed = False
    for label, build in (("before", args.before), ("after", args.after)):
        if not build:
            continue
        print("%s: %s" % (label, os.path.abspath(build)))
        sys.stdout.flush()
        try:
            failed |= measure(os.path.abspath(build), args) != 0
        except (RuntimeError, OSError) as error:
            print("%s failed: %s" % (label, error))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
