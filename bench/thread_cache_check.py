#!/usr/bin/env python3
"""What threads' allocator caches keep once their peers go quiet: the real
zoragent against made-up servers whose one batch frees a block of every
size class a thread cache keeps, run twice per build, as it is and with
MALLOC_CONF=tcache:false (no thread caches): the difference is what the
caches hold.

    bench/thread_cache_check.py [--before BUILD] [--after BUILD] [--case CASE]
                                [--servers 255] [--together] [--marks 10,30,120]
                                [--collector PROGRAM] [--keep]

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

--case names what the made-up servers do once their texts are sent, each a
wait on a peer that must keep nothing its thread freed:
  collector            (the default) answer every later poll with an empty batch;
  collector-silent     never answer the next poll (requests still answered);
  collector-dribble    answer the next poll with half of a 64-KiB frame, then a
                       byte a second, until the agent cuts the frame;
  remote               (--road remote) answer every later request;
  remote-half          answer the next request 23 with half of the same answer,
                       then nothing more;
  remote-unanswered    answer nothing after the first answer to 23;
  remote-cut           send the texts and half of a 64-KiB frame as the answer
                       to 23, then nothing more: the agent cuts the frame.
For every case but the first two, the readings are taken +10, +30 and +120 s
after the last made-up server began to hold (its poll or request unanswered,
its half frame or half answer sent), then 30 s after every peer closed; the
reference applies at each. --together runs the builds' runs at the same time
(four agents), so each pair meets the same load.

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
import multiprocessing
import os
import socket
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
import memory_budget_check as mb  # noqa: E402
import remote_budget_check as rb  # noqa: E402

REFERENCE_KIB = 256 << 10
CASES = ("collector", "collector-silent", "collector-dribble", "remote", "remote-half", "remote-unanswered",
         "remote-cut")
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


HALF_FRAME_BODY = 64 << 10


def half_frame(body):
    """The length of a frame of HALF_FRAME_BODY bytes and half its body: a
    frame the agent waits for the rest of."""
    body = body + b"x" * (HALF_FRAME_BODY - len(body))
    return struct.pack(">I", len(body)) + body[:len(body) // 2]


class CollectorPeer(mb.CountingPeer):
    """A made-up server that files its batch at the first poll and then,
    as its case says, answers later polls with an empty batch, never, or
    with half of a frame and a byte a second (its requests unanswered then:
    they would land inside the frame)."""

    def __init__(self, port, name, pid, batch, case):
        super().__init__(port, name, pid, [batch], True)
        self.case = case
        self.holding = threading.Event()  # its next poll is held

    def run(self):
        self.polls = 0
        dribbling = False
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=600) as connection:
                connection.sendall(mb.ping(self.name, self.pid))
                for request in drill.agent_requests(connection, self.stop):
                    if request is None:
                        self.closed.set()
                        return
                    record_type, numbers = request
                    if record_type != 2:
                        if not dribbling:
                            connection.sendall(mb.answer(numbers.get(13, 0)))
                        continue
                    self.polled()
                    if self.polls_seen >= 2 and self.case != "collector":
                        self.holding.set()
                        if self.case == "collector-dribble" and not dribbling:
                            dribbling = True
                            connection.sendall(half_frame(struct.pack(">HHI", 2, 2, 9)))
                            threading.Thread(target=self.dribble, args=(connection,), daemon=True).start()
                        continue
                    data = self.poll_answer()
                    connection.settimeout(600)
                    connection.sendall(data)
                    connection.settimeout(1)
        except (ConnectionResetError, BrokenPipeError):
            self.closed.set()
        except OSError as e:
            self.error = e
        finally:
            self.sent.set()
            self.holding.set()
            self.ended()

    def dribble(self, connection):
        try:
            while not self.stop.wait(1):
                connection.send(b"x")
        except OSError:
            self.closed.set()


class RemoteServer(rb.Server):
    """A made-up server whose remote program answers request 23 with every
    size class's texts, whole, and then as its case says."""

    def __init__(self, port, name, pid, case="remote"):
        super().__init__(port, name, pid, 0, 0)
        self.case = case
        self.holding = threading.Event()  # it holds the agent's wait

    def serve_program(self, port, token):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
                connection.sendall(rb.program_ping(self.pid, token))
                for request in drill.agent_requests(connection, self.stop):
                    if request is None:
                        self.dropped.set()
                        return
                    record_type, numbers = request
                    correlator = numbers.get(13, 0)
                    if not self.sent.is_set() and record_type == 23:
                        self.send_answer(connection, correlator)
                        self.sent.set()
                        if self.case == "remote-cut":
                            self.holding.set()
                        continue
                    if self.holding.is_set():
                        continue
                    if self.sent.is_set() and self.case == "remote-unanswered":
                        self.holding.set()
                        continue
                    if self.sent.is_set() and self.case == "remote-half" and record_type == 23:
                        whole = cache_filling_answer(self.name, correlator)
                        connection.settimeout(120)
                        connection.sendall(whole[:len(whole) // 2])
                        connection.settimeout(1)
                        self.holding.set()
                        continue
                    connection.sendall(rb.response(correlator, 7 if record_type == 22 else 0))
        except (ConnectionResetError, BrokenPipeError):
            self.dropped.set()
        except OSError as e:
            self.error = e
        finally:
            self.sent.set()
            self.holding.set()

    def send_answer(self, connection, correlator):
        connection.settimeout(120)
        answer = cache_filling_answer(self.name, correlator)
        if self.case == "remote-cut":
            # The end of the answer is left out: the half frame comes instead.
            end = rb.framed(rb.header(2, 998) + rb.numeric(13, correlator))
            answer = answer[:-len(end)] + half_frame(rb.header(2, 81) + rb.numeric(1370, 7) +
                                                     rb.numeric(13, correlator))
        connection.sendall(answer)
        connection.settimeout(1)


def remote_peers(run, args):
    for first in range(0, args.servers, args.wave):
        wave = []
        for n in range(first, min(first + args.wave, args.servers)):
            server = RemoteServer(run.port, "rcache%03d" % n, 60000 + n, args.case)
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


def wait_holding(run, args):
    """Until every made-up server holds the agent's wait (at most 300 s, or
    the 60 s until the next request 23 and 300 s more)."""
    if args.case in ("collector", "remote"):
        return
    deadline = time.monotonic() + (360 if args.case == "remote-half" else 300)
    for peer in run.peers:
        peer.holding.wait(max(0.0, deadline - time.monotonic()))


def one_run(build, args, environment):
    run = Agent(build, args.collector, environment)
    try:
        run.start_small()
        if args.case.startswith("remote"):
            filed = remote_peers(run, args)
            wait_holding(run, args)
            return readings_after(run, args, filed)
        batch = cache_filling_batch()
        for first in range(0, args.servers, args.wave):
            wave = []
            for n in range(first, min(first + args.wave, args.servers)):
                peer = CollectorPeer(run.port, "cache%03d" % n, 50000 + n, batch, args.case)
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
        wait_holding(run, args)
        return readings_after(run, args, sum(peer.polls_seen >= 2 for peer in run.peers))
    finally:
        run.end(args.keep)


def marks(args):
    """The readings' names: seconds after the last server began to hold, and
    CLOSED (30 s after every peer closed) for the cases that hold."""
    if args.marks:
        return tuple(int(m) for m in args.marks.split(",")) + (CLOSED,)
    return (30, 120) if args.case in ("collector", "remote") else (10, 30, 120, CLOSED)


CLOSED = 1 << 20


def mark_name(mark):
    return "closed+30 s" if mark == CLOSED else "+%d s" % mark


def readings_after(run, args, filed):
    last = time.monotonic()
    readings = {}
    dropped = 0
    for mark in marks(args):
        if mark == CLOSED:
            dropped = sum(peer.closed.is_set() if hasattr(peer, "closed") else peer.dropped.is_set()
                          for peer in run.peers)
            run.close_peers()
            last, mark_at = time.monotonic(), 30
        else:
            mark_at = mark
        while time.monotonic() < last + mark_at and run.agent.poll() is None:
            time.sleep(0.5)
        readings[mark] = (run.kib(), run.small_rows())
    if CLOSED not in readings:
        dropped = sum(peer.closed.is_set() if hasattr(peer, "closed") else peer.dropped.is_set()
                      for peer in run.peers)
    holding = sum(peer.holding.is_set() for peer in run.peers if hasattr(peer, "holding"))
    return readings, "%d of %d made-up servers' batches or answers filed, %d held the agent's wait, %d dropped " \
        "before the close; peak %d MiB%s" % (
            filed, args.servers, holding, dropped, mb.mib(run.resident.peak),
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
    parser.add_argument("--case", choices=CASES)
    parser.add_argument("--together", action="store_true")
    parser.add_argument("--marks", help="seconds of the readings before the close, e.g. 10,30,120")
    parser.add_argument("--churn", type=int, help="seconds of collector churn instead")
    parser.add_argument("--churners", type=int, default=100)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    args.collector = os.path.abspath(args.collector)
    if args.churn:
        return churn(args)
    args.case = args.case or args.road
    builds = [(label, os.path.abspath(build)) for label, build in (("before", args.before), ("after", args.after))
              if build]
    kinds = (("caches", None), ("tcache:false", {"MALLOC_CONF": "tcache:false"}))
    runs = [(label, build, kind, environment) for label, build in builds for kind, environment in kinds]
    print("case %s, %d made-up servers" % (args.case, args.servers))
    if args.together:
        # Forked, each agent and its peers in a process of their own.
        with multiprocessing.get_context("fork").Pool(len(runs)) as pool:
            results = pool.starmap(one_run, [(build, args, environment) for _, build, _, environment in runs])
    else:
        results = [one_run(build, args, environment) for _, build, _, environment in runs]
    failed = False
    held = {}
    for (label, _, kind, _), (readings, detail) in zip(runs, results):
        held[label, kind] = readings
        for mark, (kib, rows) in sorted(readings.items()):
            print("%-6s %-12s %-11s: resident %5d MiB, well-behaved server %d of 200 rows" %
                  (label, kind, mark_name(mark), mb.mib(kib), rows))
        print("%-6s %-12s %s" % (label, kind, detail))
    for label, _ in builds:
        for mark in marks(args):
            kept = held[label, "caches"][mark][0] - held[label, "tcache:false"][mark][0]
            met = kept <= REFERENCE_KIB
            failed |= label == "after" and not met
            print("%-6s held in caches at %-11s: %5d MiB (reference <= %d MiB: %s, %.2f of it)" %
                  (label, mark_name(mark), mb.mib(kept), mb.mib(REFERENCE_KIB), "met" if met else "missed",
                   kept / REFERENCE_KIB))
    sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
