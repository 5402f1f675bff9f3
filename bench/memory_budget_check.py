#!/usr/bin/env python3
"""The real zoragent against made-up servers whose records cost far more
memory decoded than their frames: does the agent stay within its budgets,
counted in memory, and does a well-behaved server keep being collected?

    bench/memory_budget_check.py SCENARIO [--before BUILD] [--after BUILD]
                                 [--collector PROGRAM] [--keep]

SCENARIO is one of:
  held    7 made-up servers each answer their first poll with 1,000,000
          records of sample type 9 that carry no field (12 bytes a frame),
          then 2 more with 800,000 of type 1, all without ending their batch
          and staying connected; a well-behaved server (zor_test_collector,
          200 servlets) is collected every 5 s meanwhile.
  filed   one made-up server answers its first poll with 999,990 type-1
          records and the end of the batch, then leaves.
  types   for sample types 1, 7, 9, 33, 41, 55 and 18 (a type the agent
          skips), one agent each: a made-up server sends 50,000 records of
          the type without a field and stays; the resident growth a record.
  pools   2 made-up servers each answer 4 polls with 250,000 new data-source
          pools (type 7) with 20-byte names, 1,000,000 each, and stay; the
          well-behaved server is collected meanwhile.
  inturn  8 made-up servers (--servers) connect one after the other; each
          answers its first poll with 95,000 field-less type-1 records and
          the end of the batch (about 247 MiB charged, within the batch cap),
          and the next connects --gap seconds (1.5) after it is polled, so
          the filings follow each other without a 2-s pause; all stay
          connected. Printed: the highest resident size from 10 s to 70 s
          after the last was filed (reference: 320 MiB), and the peak.
  interleaved  4 made-up servers (--servers) connect one after the other;
          each answers its first poll with 60,000 times one abbreviation
          definition of a 12-byte text followed by 5 field-less type-9
          records, and the end of the batch (about 7 MiB on the wire, 197 MB
          charged), then stays connected; the well-behaved server is
          collected meanwhile. Printed: the highest resident size from 10 s
          to 30 s after the last was filed (reference: 400 MiB with 4
          servers, 480 MiB with 8), and the resident size 30 s after all
          closed (reference: 320 MiB).
  expanded  one made-up server answers its first poll with an abbreviation of
          64,000 bytes and 30,000 servlet samples that name it (about 40
          bytes a frame, 64 KiB each once expanded), and the end; the
          well-behaved server is collected meanwhile.
  padded  one made-up server answers each of 12 polls with 15 new
          data-source pools (type 7), one a frame, whose name field is a
          20-byte name, a zero byte and 16,000,000 bytes of padding; the
          well-behaved server is collected and its rows read after each poll.
  padded55  the same with environment variables (type 55) whose name field
          comes twice, 16,000,000 bytes first and then a short name.
  longname  for a JVM property (type 41) and an environment variable (type
          55), one agent each, --repeats times (2): a made-up server answers
          its first poll with one record whose name is 15 MiB, and the end of
          the batch; once the agent polls again (the record filed), the growth
          of its high-water mark (VmHWM) as a multiple of the name
          (reference: at most 5.3).
  merged  for a JVM property (type 41) and an HTTP request (type 33), one
          agent each, --repeats times (2): a made-up server answers its
          first poll with two records of one resource, the second carrying a
          4-MiB text that a merge gives the stored one (the property's
          value, filling the first's empty one; the request's servlet, taken
          for its smaller order key 770), and the end of the batch; beside
          it, in another agent, a control with only the second record. The
          growth of the high-water mark (VmHWM) as a multiple of the text, and
          the merge's against its control's (reference: no more than the
          control's and 512 KiB, the first record's own frame step and decode
          with room for noise, against the 4 MiB of a copy of the text).

Printed per build: for padded and padded55, the resident size and the
well-behaved server's rows after each poll; the agent's resident size at its peak (sampled every
0.2 s and the kernel's high-water mark), the well-behaved server's servlet
rows, and, where the made-up servers leave, the resident size 30 s after
they closed. References: 1.5 GiB at the peak, 400 MiB 30 s after.

Builds nothing: --before and --after name release trees (their
agent/zoragent and rb/zormsg); the well-behaved collector is the test
tree's zor_test_collector unless named. Each agent runs in a temporary
folder on free loopback ports, polling every 5 s, and is ended with the
folder at the end. Bounded: every made-up server sends its records once
(pools: 4 times), each phase waits at most 120 s, and a guard stops a run
whose agent passes 10 GiB (--guard-mib; padded and padded55: 2.5 GiB, past which the run
is cut and reported as such).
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
import batch_budget_check as frames  # noqa: E402
import drill  # noqa: E402
import large_table_check as common  # noqa: E402

GUARD_KIB = 10 << 20
PEAK_KIB = 1536 << 10
AFTER_KIB = 400 << 10


numeric, text, framed, ping, answer = frames.numeric, frames.text, frames.framed, frames.ping, frames.answer


def bare_records(sample_type, count):
    return framed(struct.pack(">HHI", 2, 2, sample_type)) * count


def pool_records(server, poll, count):
    # Names of 20 bytes: the server, the poll and the pool's number.
    return b"".join(framed(struct.pack(">HHI", 2, 2, 7) + text(8, "%-6.6s%02d%012d" % (server, poll, i)) +
                           numeric(17, 0)) for i in range(count))


END = framed(struct.pack(">HHI", 2, 2, 998))


class Peer(threading.Thread):
    """A made-up server: pings, answers requests, answers its polls with the
    batches given (each bytes, or a callable of the poll number), then stays
    connected, reading whatever comes, until told to close."""

    def __init__(self, port, name, pid, batches, end_batch):
        super().__init__(daemon=True)
        self.port, self.name, self.pid = port, name, pid
        self.batches, self.end_batch = batches, end_batch
        self.sent = threading.Event()    # every batch is sent (or never will be)
        self.closed = threading.Event()  # the agent closed the connection
        self.stop = threading.Event()
        self.error = None

    def poll_answer(self):
        """The bytes that answer the next poll."""
        if self.polls >= len(self.batches):
            return END
        batch = self.batches[self.polls]
        self.polls += 1
        data = batch() if callable(batch) else batch
        if self.polls == len(self.batches):
            self.sent.set()
        return data + END if self.end_batch else data

    def run(self):
        self.polls = 0
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=600) as connection:
                connection.sendall(ping(self.name, self.pid))
                for request in drill.agent_requests(connection, self.stop):
                    if request is None:
                        self.closed.set()
                        return
                    record_type, numbers = request
                    if record_type != 2:
                        self.requested(record_type, numbers)
                        connection.sendall(answer(numbers.get(13, 0)))
                        continue
                    self.polled()
                    data = self.poll_answer()
                    if data:
                        connection.settimeout(600)
                        connection.sendall(data)
                        connection.settimeout(1)
        except (ConnectionResetError, BrokenPipeError):
            self.closed.set()
        except OSError as e:
            self.error = e
        finally:
            self.sent.set()
            self.ended()

    def polled(self):
        """Called at each poll, before it is answered."""

    def requested(self, record_type, numbers):
        """Called at each other request, before it is answered."""

    def ended(self):
        """Called once the connection is over."""


class Resident(threading.Thread):
    """Samples the agent's resident size until stopped; stops the agent past
    the guard."""

    def __init__(self, agent, guard_kib=None):
        super().__init__(daemon=True)
        self.agent, self.peak, self.guarded = agent, 0, False
        self.guard_kib = guard_kib or GUARD_KIB
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set() and self.agent.poll() is None:
            kib = drill.proc_status(self.agent.pid, "VmRSS")
            self.peak = max(self.peak, kib)
            if kib > self.guard_kib:
                self.guarded = True
                self.agent.kill()
                return
            time.sleep(0.2)


class Run:
    """One agent in a folder of its own, with the resident sampler."""

    def __init__(self, build, collector, guard_kib=None, settings=None):
        self.program = drill.program_of(build)
        self.rb = os.path.join(build, "rb", "zormsg")
        self.collector = collector
        self.folder = tempfile.mkdtemp(prefix="zoragent_memory_")
        self.port, self.operator = drill.free_port(), drill.free_port()
        self.agent = drill.start_agent(self.program, self.folder, self.port, self.operator, self.rb, 5,
                                       settings=settings)
        self.endpoint = drill.Endpoint(self.operator, self.folder)
        self.endpoint.wait_healthy(self.agent)
        self.start_kib = drill.proc_status(self.agent.pid, "VmRSS")
        self.resident = Resident(self.agent, guard_kib)
        self.resident.start()
        self.peers, self.small = [], None

    def peer(self, name, batches, end_batch=False):
        peer = Peer(self.port, name, 50000 + len(self.peers), batches, end_batch)
        self.peers.append(peer)
        peer.start()
        return peer

    def start_small(self, servlets=200):
        batch = os.path.join(self.folder, "small.batch")
        common.write_servlet_batch(batch, servlets)
        self.small_out = open(os.path.join(self.folder, "small.frames"), "w")
        self.small = subprocess.Popen([self.collector, "--port", str(self.port), "--name", "small", "--pid",
                                       "40001", "--root", "/opt/small", "--batch", batch], stdout=self.small_out)

    def small_rows(self):
        query = common.QUERY + "&where=SERVER_NAM%3Dsmall"
        try:
            status, body = self.endpoint.get(query, timeout=120)
        except OSError:
            return -1
        return json.loads(body)["count"] if status == 200 else -1

    def kib(self):
        return drill.proc_status(self.agent.pid, "VmRSS")

    def peak(self):
        return max(self.resident.peak, drill.proc_status(self.agent.pid, "VmHWM"))

    def close_peers(self):
        for peer in self.peers:
            peer.stop.set()
        for peer in self.peers:
            peer.join(10)

    def end(self, keep):
        self.resident.stop.set()
        self.close_peers()
        if self.small:
            drill.stop(self.small)
            self.small_out.close()
        drill.end([self.agent], self.folder, keep)


def mib(kib):
    return kib // 1024


def wait_all(peers, seconds=120):
    deadline = time.monotonic() + seconds
    for peer in peers:
        peer.sent.wait(max(0.0, deadline - time.monotonic()))


def settle(run, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and run.agent.poll() is None:
        time.sleep(0.5)


def held(build, args):
    run = Run(build, args.collector)
    try:
        run.start_small()
        peers = [run.peer("held9-%d" % n, [bare_records(9, 1_000_000)]) for n in range(1, 8)]
        wait_all(peers)
        peers += [run.peer("held1-%d" % n, [bare_records(1, 800_000)]) for n in range(1, 3)]
        wait_all(peers)
        settle(run, 20)
        rows = run.small_rows()
        dropped = sum(p.closed.is_set() for p in run.peers)
        during = run.kib()
        run.close_peers()
        closed_at = time.monotonic()
        settle(run, 30)
        after = run.kib()
        return [("peak", run.peak(), PEAK_KIB), ("30 s after the made-up servers closed", after, AFTER_KIB)], \
            "%d of 200 servlet rows of the well-behaved server; %d of 9 made-up servers dropped by the agent; " \
            "%d MiB while they held%s" % (rows, dropped, mib(during), "; GUARD stopped the agent"
                                          if run.resident.guarded else "")
    finally:
        run.end(args.keep)


def filed(build, args):
    run = Run(build, args.collector)
    try:
        peer = run.peer("filed1", [bare_records(1, 999_990)], end_batch=True)
        wait_all([peer])
        settle(run, 10)
        run.close_peers()
        settle(run, 30)
        after = run.kib()
        return [("peak", run.peak(), PEAK_KIB), ("30 s after the server left", after, AFTER_KIB)], \
            "the server %s by the agent" % ("dropped" if peer.closed.is_set() else "kept")
    finally:
        run.end(args.keep)


def types(build, args):
    figures = []
    for sample_type in (1, 7, 9, 33, 41, 55, 18):
        run = Run(build, args.collector)
        try:
            before = run.kib()
            peer = run.peer("type%d" % sample_type, [bare_records(sample_type, 50_000)])
            wait_all([peer])
            settle(run, 5)
            growth = run.kib() - before
            figures.append("type %d: %d bytes a record%s" % (sample_type, growth * 1024 // 50_000,
                                                             " (dropped)" if peer.closed.is_set() else ""))
        finally:
            run.end(args.keep)
    return [], "; ".join(figures)


def pools(build, args):
    run = Run(build, args.collector)
    try:
        run.start_small()

        def batch(server, poll):
            return lambda: pool_records(server, poll, 250_000)

        peers = [run.peer(name, [batch(name, poll) for poll in range(4)], end_batch=True)
                 for name in ("pools1", "pools2")]
        wait_all(peers, seconds=300)
        settle(run, 20)
        rows = run.small_rows()
        return [("peak", run.peak(), PEAK_KIB)], \
            "%d of 200 servlet rows of the well-behaved server; %d MiB at the end; %d of 2 made-up servers " \
            "dropped%s" % (rows, mib(run.kib()), sum(p.closed.is_set() for p in peers),
                           "; GUARD stopped the agent" if run.resident.guarded else "")
    finally:
        run.end(args.keep)


INTURN_KIB = 320 << 10


class CountingPeer(Peer):
    """A made-up server that counts the polls it is asked."""

    def __init__(self, *args):
        super().__init__(*args)
        self.polls_seen = 0
        self.asked = threading.Event()  # polled
        self.filed = threading.Event()  # polled again: its first batch is filed

    def polled(self):
        self.asked.set()
        self.polls_seen += 1
        if self.polls_seen >= 2:
            self.filed.set()

    def ended(self):
        self.asked.set()
        self.filed.set()


def inturn(build, args):
    run = Run(build, args.collector)
    try:
        records = bare_records(1, 95_000)
        filed_at = []
        for n in range(args.servers):
            peer = CountingPeer(run.port, "inturn-%d" % n, 50000 + n, [records], True)
            run.peers.append(peer)
            peer.start()
            # The next connects a little after this one is polled: the
            # filings follow each other without the 2-s pause that lets
            # the agent hand memory back, and overlap little.
            peer.asked.wait(120)
            time.sleep(args.gap)
            filed_at.append(run.kib())
        for peer in run.peers:
            peer.filed.wait(120)
        last = time.monotonic()
        highest, samples = 0, []
        while time.monotonic() < last + 70 and run.agent.poll() is None:
            kib = run.kib()
            if time.monotonic() >= last + 10:
                highest = max(highest, kib)
            samples.append(kib)
            time.sleep(0.5)
        dropped = sum(p.closed.is_set() for p in run.peers)
        detail = "resident as each next server connected: %s MiB; at 10 s %d MiB, at 40 s %d MiB, at 70 s %d MiB; " \
                 "%d of %d made-up servers dropped" % (
                     ", ".join(str(mib(k)) for k in filed_at), mib(samples[min(20, len(samples) - 1)]),
                     mib(samples[min(80, len(samples) - 1)]), mib(samples[-1]), dropped, args.servers)
        return [("highest from 10 s to 70 s after the last", highest, INTURN_KIB),
                ("peak", run.peak(), PEAK_KIB)], detail
    finally:
        run.end(args.keep)


INTERLEAVED_HELD_KIB = {4: 400 << 10, 8: 480 << 10}
INTERLEAVED_AFTER_KIB = 320 << 10


def interleaved_records(server, args):
    # Each definition is kept while the records that follow it are freed
    # once the batch is filed: a kept entry every --between + 1 records.
    # --text-bytes sizes the definitions' texts, so their blocks can share a
    # size class with the records'.
    one = []
    between = bare_records(args.record_type, args.between)
    for i in range(args.definitions):
        full = ("%02d%010d" % (server, i)).ljust(args.text_bytes, "x")
        if args.kept == "servlets":
            one.append(framed(struct.pack(">HHI", 2, 2, 9) + text(270, "app") + text(271, full)))
        else:
            one.append(framed(struct.pack(">HHI", 2, 2, 59) + text(1020, full) + text(1021, "#%d" % i)))
        one.append(between)
    return b"".join(one)


def interleaved(build, args):
    run = Run(build, args.collector)
    try:
        run.start_small()
        filed_at = []
        for n in range(args.servers):
            peer = CountingPeer(run.port, "leave-%d" % n, 50000 + n, [interleaved_records(n, args)], True)
            run.peers.append(peer)
            peer.start()
            peer.asked.wait(120)
            peer.filed.wait(120)
            filed_at.append(run.kib())
        last = time.monotonic()
        highest = 0
        while time.monotonic() < last + 30 and run.agent.poll() is None:
            if time.monotonic() >= last + 10:
                highest = max(highest, run.kib())
            time.sleep(0.5)
        rows = run.small_rows()
        dropped = sum(p.closed.is_set() for p in run.peers)
        run.close_peers()
        settle(run, 30)
        after = run.kib()
        held_ref = INTERLEAVED_HELD_KIB.get(args.servers, 400 << 10)
        detail = "resident as each server's batch was filed: %s MiB; %d of 200 servlet rows of the well-behaved " \
                 "server; %d of %d made-up servers dropped%s" % (
                     ", ".join(str(mib(k)) for k in filed_at), rows, dropped, args.servers,
                     "; GUARD stopped the agent" if run.resident.guarded else "")
        return [("highest from 10 s to 30 s after the last", highest, held_ref),
                ("30 s after all closed", after, INTERLEAVED_AFTER_KIB), ("peak", run.peak(), PEAK_KIB)], detail
    finally:
        run.end(args.keep)


def expanded(build, args):
    # One definition of 64,000 bytes, then 30,000 servlet samples that name
    # it: about 40 bytes a frame, 64 KiB each once expanded.
    definition = framed(struct.pack(">HHI", 2, 2, 59) + text(1020, "x" * 64000) + text(1021, "#1"))
    servlets = framed(struct.pack(">HHI", 2, 2, 9) + text(270, "#1") + text(271, "/s.jsp")) * 30_000
    run = Run(build, args.collector)
    try:
        run.start_small()
        peer = run.peer("expand1", [definition + servlets], end_batch=True)
        wait_all([peer])
        settle(run, 15)
        rows = run.small_rows()
        return [("peak", run.peak(), PEAK_KIB)], \
            "%d of 200 servlet rows of the well-behaved server; %d MiB at the end; the made-up server %s%s" % (
                rows, mib(run.kib()), "dropped" if peer.closed.is_set() else "kept",
                "; GUARD stopped the agent" if run.resident.guarded else "")
    finally:
        run.end(args.keep)


PADDED_GUARD_KIB = 2560 << 10
PADDING = 16_000_000


def raw_text(key, data):
    return struct.pack(">III", 2, key, len(data)) + data


def padded_pool(server, poll, i):
    # One pool a frame: 15 of them would pass the 16-MiB frame limit.
    name = ("%-6.6s%02d%012d" % (server, poll, i)).encode()
    return framed(struct.pack(">HHI", 2, 2, 7) + raw_text(8, name + b"\0" + b"p" * PADDING) + numeric(17, 0) +
                  numeric(55, 2))


def padded_variable(server, poll, i):
    name = "%-6.6s%02d%06d" % (server, poll, i)
    return framed(struct.pack(">HHI", 2, 2, 55) + numeric(833, poll * 100 + i) + raw_text(870, b"v" * PADDING) +
                  text(870, name) + text(871, "1"))


class PaddedPeer(Peer):
    """Notes the resident size and the well-behaved server's rows at each
    poll, before it is answered: what the previous batch left."""

    def __init__(self, run, *rest):
        super().__init__(*rest)
        self.run_, self.readings = run, []

    def polled(self):
        self.readings.append((self.polls, self.run_.kib(), self.run_.small_rows()))
        print("  poll %2d answered: resident %5d MiB, %d of 200 servlet rows of the well-behaved server" %
              (self.polls, mib(self.readings[-1][1]), self.readings[-1][2]))
        sys.stdout.flush()


def padded_run(build, args, record):
    polls, per_poll = 12, 15
    # Resource data every 5 s, so the 12 polls take a minute or two.
    run = Run(build, args.collector, PADDED_GUARD_KIB, settings={"Advanced_J2EE_Config": [
        "ZOR_RESOURCE_SAMPLEMETHOD=FIXEDINTERVAL", "ZOR_RESOURCE_FIXEDINTERVAL_TIME=5"]})
    try:
        run.start_small()
        settle(run, 10)

        def batch(poll):
            return lambda: b"".join(record("padded", poll, i) for i in range(per_poll))

        peer = PaddedPeer(run, run.port, "padded", 50000, [batch(poll) for poll in range(polls)], True)
        run.peers.append(peer)
        peer.start()
        wait_all([peer], seconds=420)
        # The last batch is filed before the next poll.
        deadline = time.monotonic() + 60
        while len(peer.readings) <= polls and time.monotonic() < deadline and not peer.closed.is_set() and \
                run.agent.poll() is None:
            time.sleep(0.5)
        worst = max((kib for _, kib, _ in peer.readings), default=0)
        rows = [r for _, _, r in peer.readings]
        cut = run.resident.guarded or run.agent.poll() is not None
        return [("peak", run.peak(), PEAK_KIB), ("largest after a poll", worst, PEAK_KIB)], \
            "%d polls answered; servlet rows of the well-behaved server %d..%d; %s%s" % (
                len(peer.readings), min(rows, default=-1), max(rows, default=-1),
                "the made-up server dropped" if peer.closed.is_set() else "the made-up server kept",
                "; CUT past %d MiB" % mib(PADDED_GUARD_KIB) if cut else "")
    finally:
        run.end(args.keep)


def padded(build, args):
    return padded_run(build, args, padded_pool)


def padded55(build, args):
    return padded_run(build, args, padded_variable)


def high_water_growth(run, name, batches):
    """One made-up server files the batches (waiting up to 60 s for its
    second poll, its batch then filed): how far the agent's high-water
    mark grew, in KiB, and the peer."""
    settle(run, 3)
    before = drill.proc_status(run.agent.pid, "VmHWM")
    peer = CountingPeer(run.port, name, 50000, batches, True)
    run.peers.append(peer)
    peer.start()
    wait_all([peer])
    deadline = time.monotonic() + 60
    while peer.polls_seen < 2 and time.monotonic() < deadline and run.agent.poll() is None:
        time.sleep(0.2)
    settle(run, 2)
    return drill.proc_status(run.agent.pid, "VmHWM") - before, peer


LONG_NAME = 15 << 20
# The high-water mark's growth for one record with a name of LONG_NAME bytes,
# as a multiple of the name: the frame, the decoded sample, the list entry
# with its index's copy, and the stored resource's own copy of its key.
NAME_REFERENCE = 5.3


def long_name_record(sample_type):
    return framed(struct.pack(">HHI", 2, 2, sample_type) + numeric(833, 1) + raw_text(870, b"n" * LONG_NAME) +
                  text(871, "v"))


def longname(build, args):
    lines, failed = [], False
    for sample_type, what in ((41, "JVM property"), (55, "environment variable")):
        for attempt in range(args.repeats):
            run = Run(build, args.collector)
            try:
                growth, peer = high_water_growth(run, "long%d" % sample_type, [long_name_record(sample_type)])
                ratio = growth * 1024 / LONG_NAME
                met = ratio <= NAME_REFERENCE
                failed |= not met
                lines.append("%s name of %d MiB, run %d: high-water mark grew %d MiB, %.2f times the name "
                             "(reference <= %.1f: %s, %.2f of it)%s%s" % (
                                 what, LONG_NAME >> 20, attempt + 1, mib(growth), ratio, NAME_REFERENCE,
                                 "met" if met else "missed", ratio / NAME_REFERENCE,
                                 "" if peer.polls_seen >= 2 else "; NOT FILED within 60 s",
                                 "; the made-up server dropped" if peer.closed.is_set() else ""))
            finally:
                run.end(args.keep)
    return [], "\n".join(lines) + ("\nlongname MISSED" if failed else "")


MERGED_TEXT = 4 << 20
MERGED_SLACK_KIB = 512


def merged_records(sample_type, merge):
    long_text = b"v" * MERGED_TEXT
    if sample_type == 41:
        def record(value):
            return framed(struct.pack(">HHI", 2, 2, 41) + numeric(833, 1) + text(870, "p") + raw_text(871, value))
        first, second = record(b""), record(long_text)
    else:
        def record(order, servlet):
            return framed(struct.pack(">HHI", 2, 2, 33) + numeric(770, order) + numeric(773, 1) +
                          text(777, "session-1") + text(774, "req-1") + raw_text(771, servlet))
        first, second = record(5, b"s"), record(1, long_text)
    return first + second if merge else second


def merged_growth(build, args, sample_type, merge):
    run = Run(build, args.collector)
    try:
        growth, peer = high_water_growth(run, "merged%d" % sample_type, [merged_records(sample_type, merge)])
        return growth, peer.polls_seen >= 2 and not peer.closed.is_set()
    finally:
        run.end(args.keep)


def merged(build, args):
    lines, failed = [], False
    for sample_type, what in ((41, "JVM property's value"), (33, "HTTP request's servlet")):
        for attempt in range(args.repeats):
            control, control_filed = merged_growth(build, args, sample_type, False)
            merge, merge_filed = merged_growth(build, args, sample_type, True)
            over = merge - control
            met = over <= MERGED_SLACK_KIB and control_filed and merge_filed
            failed |= not met
            lines.append("%s of %d MiB, run %d: high-water mark grew %.2f MiB with the merge (%.2f times the text), "
                         "%.2f MiB without (%.2f times); the merge %+d KiB over its control "
                         "(reference <= +%d KiB: %s)%s" % (
                             what, MERGED_TEXT >> 20, attempt + 1, merge / 1024, merge * 1024 / MERGED_TEXT,
                             control / 1024, control * 1024 / MERGED_TEXT, over, MERGED_SLACK_KIB,
                             "met" if met else "missed",
                             "" if control_filed and merge_filed else "; NOT FILED or dropped"))
    return [], "\n".join(lines) + ("\nmerged MISSED" if failed else "")


def main():
    global GUARD_KIB
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", choices=("held", "filed", "types", "pools", "inturn", "interleaved", "expanded",
                                             "padded", "padded55", "longname", "merged"))
    parser.add_argument("--before")
    parser.add_argument("--after", default=os.path.join(drill.TOP, "build", "release"))
    parser.add_argument("--collector", default=os.path.join(drill.TOP, "build", "test", "tests", "zor_test_collector"))
    parser.add_argument("--servers", type=int, default=8)
    parser.add_argument("--gap", type=float, default=1.5)
    parser.add_argument("--text-bytes", type=int, default=12, help="interleaved: each definition's text")
    parser.add_argument("--between", type=int, default=5, help="interleaved: records after each definition")
    parser.add_argument("--definitions", type=int, default=60_000, help="interleaved: definitions a batch")
    parser.add_argument("--kept", choices=("definitions", "servlets"), default="definitions",
                        help="interleaved: what is kept between the records, abbreviation definitions or new servlets")
    parser.add_argument("--record-type", type=int, default=9, help="interleaved: the records' sample type")
    parser.add_argument("--guard-mib", type=int, default=GUARD_KIB >> 10)
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    GUARD_KIB = args.guard_mib << 10
    args.collector = os.path.abspath(args.collector)
    scenario = {"held": held, "filed": filed, "types": types, "pools": pools, "inturn": inturn, "interleaved": interleaved,
                "expanded": expanded,
                "padded": padded, "padded55": padded55, "longname": longname,
                "merged": merged}[args.scenario]
    failed = False
    for label, build in (("before", args.before), ("after", args.after)):
        if not build:
            continue
        figures, detail = scenario(os.path.abspath(build), args)
        for what, kib, limit in figures:
            met = kib <= limit
            failed |= label == "after" and not met
            print("%s %-6s %-40s %6d MiB (reference <= %d MiB: %s, %.2f of it)" %
                  (args.scenario, label, what, mib(kib), mib(limit), "met" if met else "missed", kib / limit))
        print("%s %-6s %s" % (args.scenario, label, detail))
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
