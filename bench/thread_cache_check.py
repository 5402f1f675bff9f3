#!/usr/bin/env python3
"""What threads' allocator caches keep once their peers go quiet: the real
zoragent against made-up servers whose one batch frees a block of every
size class a thread cache keeps, run twice per build, as it is and with
MALLOC_CONF=tcache:false (no thread caches): the difference is what the
caches hold.

    bench/thread_cache_check.py [--before BUILD] [--after BUILD]
                                [--servers 255] [--collector PROGRAM] [--keep]

Each made-up server pings, answers its first poll with new servlets (type
9) whose paths fill each size class up to 32 KiB (200 texts of each class
up to 4 KiB, 24 of each larger one: more than a thread's cache keeps of
any; one of each class in turn) and the end of the batch, then answers
nothing but requests and stays connected. Each servlet is kept as a copy,
within the stored resources' budgets, and the decoded one freed. They connect in waves of --wave (32), each wave once
the last was polled. A well-behaved server (zor_test_collector, 200
servlets) is collected every 5 s throughout, and its rows read at each
reading. Printed per build and run: the resident size 30 s and 120 s after
the last made-up server's batch was filed, and per build the difference
(reference: at most 256 MiB at both).

With --road remote, the made-up servers' collectors answer their polls
with the end of the batch alone, and each starts its remote client program
when asked (request 42), which answers the list of servers (request 23,
asked every 60 s) with the same texts in remote samples (type 81) and the
end of the answer, then answers nothing but requests. The readings are
taken 30 s and 120 s after the last program's answer was sent.

With --churn SECONDS, instead: rounds of --churners (100) made-up servers
of the same names connect, 20 ms apart, once the well-behaved server is
listed; each answers its first poll with one text of
each size class and the end of the batch, and closes; the next round
starts once all closed, until the seconds have passed. Printed: the
resident size 2 s after the first round and after the last (reference:
within 20% and 8 MiB of the first).

Builds nothing: --before and --after name release trees. Each agent runs in
a temporary folder on free loopback ports and is ended with it. Bounded:
every made-up server sends its batch once, each wait is at most 300 s, and
a guard stops an agent past 8 GiB.
"""
import argparse
import os
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
import memory_budget_check as mb  # noqa: E402
import remote_budget_check as rb  # noqa: E402

REFERENCE_KIB = 256 << 10
GUARD_KIB = 8 << 20


def size_classes(largest=32 << 10):
    """The allocator's size classes up to largest: 8, 16, then four a doubling."""
    classes, base = [8, 16, 32, 48, 64], 64
    while base < largest:
        classes += [base + k * (base // 4) for k in range(1, 5)]
        base *= 2
    return classes


def texts_in_turn():
    """(size, count) of the texts, one of each class in turn: a thread cache
    sheds what a class left while other classes come."""
    counts = {size: 200 if size <= 4096 else 24 for size in size_classes()}
    return [size - 1 for n in range(200) for size in size_classes() if n < counts[size]]


def servlet(number, length):
    # A new servlet each: its copy is kept, the decoded one freed.
    return mb.framed(struct.pack(">HHI", 2, 2, 9) + mb.text(270, "servlet%d" % number) + mb.text(271, "t" * length))


def cache_filling_batch():
    return b"".join(servlet(n, length) for n, length in enumerate(texts_in_turn()))


def cache_filling_answer(name, correlator):
    """A remote program's answer to request 23 with the same texts in remote
    samples (type 81), and the end of the answer."""
    start = rb.header(2, 81) + rb.numeric(1370, 7) + rb.numeric(13, correlator)
    # The description (key 1371), kept with the sample until filed.
    head = b"instanceName=" + name.encode() + b"\nx="
    made = {length: rb.framed(start + rb.text(1371, head + b"t" * max(0, length - len(head))))
            for length in set(texts_in_turn())}
    return b"".join(made[length] for length in texts_in_turn()) + \
        rb.framed(rb.header(2, 998) + rb.numeric(13, correlator))


class Agent:
    """One agent in a folder of its own, with the well-behaved server."""

    def __init__(self, build, collector, environment):
        self.program = drill.program_of(build)
        self.rb = os.path.join(build, "rb", "zormsg")
        self.collector = collector
        self.folder = tempfile.mkdtemp(prefix="zoragent_caches_")
        self.port, self.operator = drill.free_port(), drill.free_port()
        self.agent = drill.start_agent(self.program, self.folder, self.port, self.operator, self.rb, 5,
                                       environment=environment)
        self.endpoint = drill.Endpoint(self.operator, self.folder)
        self.endpoint.wait_healthy(self.agent)
        self.resident = mb.Resident(self.agent, GUARD_KIB)
        self.resident.start()
        self.peers, self.small = [], None

    # The well-behaved server and its rows, as the memory drills read them.
    start_small = mb.Run.start_small
    small_rows = mb.Run.small_rows
    kib = mb.Run.kib
    close_peers = mb.Run.close_peers
    end = mb.Run.end


class RemoteServer(rb.Server):
    """A made-up server whose remote program answers request 23 with every
    size class's texts, whole."""

    def __init__(self, port, name, pid):
        super().__init__(port, name, pid, 0, 0)

    def send_answer(self, connection, correlator):
        connection.settimeout(120)
        connection.sendall(cache_filling_answer(self.name, correlator))
        connection.settimeout(1)


def remote_peers(run, args):
    for first in range(0, args.servers, args.wave):
        wave = []
        for n in range(first, min(first + args.wave, args.servers)):
            server = RemoteServer(run.port, "rcache%03d" % n, 60000 + n)
            run.peers.append(server)
            wave.append(server)
            server.start()
        # Each wave's programs connect before the next comes; their answers
        # come at the proxy's next round.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and any(s.program is None and not s.sent.is_set() for s in wave):
            time.sleep(0.2)
    deadline = time.monotonic() + 300
    for server in run.peers:
        server.sent.wait(max(0.0, deadline - time.monotonic()))
    return sum(s.sent.is_set() and s.program is not None and not s.dropped.is_set() for s in run.peers)


def one_run(build, args, environment):
    run = Agent(build, args.collector, environment)
    try:
        run.start_small()
        if args.road == "remote":
            filed = remote_peers(run, args)
            return readings_after(run, args, filed)
        batch = cache_filling_batch()
        for first in range(0, args.servers, args.wave):
            wave = []
            for n in range(first, min(first + args.wave, args.servers)):
                peer = mb.CountingPeer(run.port, "cache%03d" % n, 50000 + n, [batch], True)
                run.peers.append(peer)
                wave.append(peer)
                peer.start()
            deadline = time.monotonic() + 300
            for peer in wave:
                peer.asked.wait(max(0.0, deadline - time.monotonic()))
            mb.wait_all(wave, 300)
        deadline = time.monotonic() + 300
        for peer in run.peers:
            peer.filed.wait(max(0.0, deadline - time.monotonic()))
        return readings_after(run, args, sum(peer.polls_seen >= 2 for peer in run.peers))
    finally:
        run.end(args.keep)


def readings_after(run, args, filed):
    last = time.monotonic()
    readings = {}
    for mark in (30, 120):
        while time.monotonic() < last + mark and run.agent.poll() is None:
            time.sleep(0.5)
        readings[mark] = (run.kib(), run.small_rows())
    dropped = sum(peer.closed.is_set() if hasattr(peer, "closed") else peer.dropped.is_set() for peer in run.peers)
    return readings, "%d of %d made-up servers' batches or answers filed, %d dropped; peak %d MiB%s" % (
        filed, args.servers, dropped, mb.mib(run.resident.peak),
        "; GUARD stopped the agent" if run.resident.guarded else "")


def churn_run(build, args):
    run = Agent(build, args.collector, None)
    try:
        run.start_small()
        # Listed before the churn: a round's new connections would otherwise
        # pass the listener's cap of connections waiting for their first
        # frame, which closes the oldest.
        deadline = time.monotonic() + 60
        while run.small_rows() != 200 and time.monotonic() < deadline:
            time.sleep(0.5)
        batch = b"".join(servlet(n, size - 1) for n, size in enumerate(size_classes()))
        after_round, rounds, dropped = [], 0, 0
        end = time.monotonic() + args.churn
        while time.monotonic() < end and run.agent.poll() is None:
            peers = [mb.Peer(run.port, "churn%03d" % n, 50000 + n, [batch], True) for n in range(args.churners)]
            for peer in peers:
                peer.start()
                time.sleep(0.02)
            mb.wait_all(peers, 60)
            time.sleep(0.5)
            dropped += sum(peer.closed.is_set() for peer in peers)
            for peer in peers:
                peer.stop.set()
            for peer in peers:
                peer.join(10)
            rounds += 1
            time.sleep(2)
            after_round.append(run.kib())
        first, last = after_round[0], after_round[-1]
        return first, last, "%d rounds of %d; after each: %s MiB; %d closed by the agent; well-behaved server %d " \
            "of 200 rows" % (rounds, args.churners, ", ".join(str(mb.mib(k)) for k in after_round), dropped,
                             run.small_rows())
    finally:
        run.end(args.keep)


def churn(args):
    failed = False
    for label, build in (("before", args.before), ("after", args.after)):
        if not build:
            continue
        first, last, detail = churn_run(os.path.abspath(build), args)
        limit = min(first * 6 // 5, first + (8 << 10))
        met = last <= limit
        failed |= label == "after" and not met
        print("%-6s churn: %d MiB after the first round, %d MiB after the last (reference <= %d MiB: %s, "
              "%.2f of the first)" % (label, mb.mib(first), mb.mib(last), mb.mib(limit), "met" if met else "missed",
                                      last / first))
        print("%-6s churn: %s" % (label, detail))
        sys.stdout.flush()
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_build_options(parser)
    parser.add_argument("--collector", default=os.path.join(drill.TOP, "build", "test", "tests", "zor_test_collector"))
    parser.add_argument("--servers", type=int, default=255)
    parser.add_argument("--wave", type=int, default=32)
    parser.add_argument("--road", choices=("collector", "remote"), default="collector")
    parser.add_argument("--churn", type=int, help="seconds of collector churn instead")
    parser.add_argument("--churners", type=int, default=100)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    args.collector = os.path.abspath(args.collector)
    if args.churn:
        return churn(args)
    failed = False
    for label, build in (("before", args.before), ("after", args.after)):
        if not build:
            continue
        runs = {}
        for kind, environment in (("caches", None), ("tcache:false", {"MALLOC_CONF": "tcache:false"})):
            readings, detail = one_run(os.path.abspath(build), args, environment)
            runs[kind] = readings
            for mark, (kib, rows) in sorted(readings.items()):
                print("%-6s %-12s +%3d s: resident %5d MiB, well-behaved server %d of 200 rows" %
                      (label, kind, mark, mb.mib(kib), rows))
            print("%-6s %-12s %s" % (label, kind, detail))
            sys.stdout.flush()
        for mark in (30, 120):
            held = runs["caches"][mark][0] - runs["tcache:false"][mark][0]
            met = held <= REFERENCE_KIB
            failed |= label == "after" and not met
            print("%-6s held in caches at +%3d s: %5d MiB (reference <= %d MiB: %s, %.2f of it)" %
                  (label, mark, mb.mib(held), mb.mib(REFERENCE_KIB), "met" if met else "missed",
                   held / REFERENCE_KIB))
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
