#!/usr/bin/env python3
"""The real zoragent while one made-up server's remote client program keeps
a frame coming a byte at a time: how long do operators' reads wait, and are
reads of another server answered meanwhile?

    bench/remote_reads_check.py [--before FOLDER] [--after FOLDER]
                                [--collector PROGRAM] [--reads 8]

Builds nothing: each release tree must hold agent/zoragent and rb/zormsg;
the well-behaved collector is the test tree's zor_test_collector unless
named. For each of --before (optional) and --after, the agent runs in a
temporary folder on free loopback ports with the bundled configuration.

A made-up server (rem1) connects first and plays its data collector and,
on request 42, the remote client program the agent asks it to start: the
program answers the client's creation, test and delimiter, lists rem1 in
its answer to request 23, then answers the agent's next request with the
length word of a 16-MiB frame and 8 MiB of it, then one byte every 20 s.
It comes back each time the agent asks its collector again. A well-behaved
server (zor_test_collector, 100 servlets) connects next.

Once both are there, --reads plain ZORSERVLT reads (no NEW_SAMP=1, no
subnode: every server, so each makes an on-demand collection through
rem1's program) start at once; 2, 10 and 20 s later a read of the
well-behaved server's rows with NEW_SAMP=1 is made. Printed for each build:
every read's status and time, and the plain reads' longest time against
the reference (each 200 within 60 s), the well-behaved reads' statuses and
rows. Bounded: every read has a 400-s time-out, the run of one build ends
within 8 minutes, and the agent is ended and its folder removed.

    bench/remote_reads_check.py --servers 20 [--per-server 4] [--cap 150] ...

With --servers N (N made-up servers rem1..remN, each as rem1 above), the
well-behaved server joins first; once every made-up server's program
holds a frame open, --per-server plain reads of each
made-up server, named by SERVER_NAM, start at once. 2 s later a plain read
of the well-behaved server by SERVER_NAM is made, and from then on its
NEW_SAMP=1 reads, one every 0.5 s, until the plain reads have ended. The
references: every admitted plain read (200) within 60 s, the well-behaved
plain read 200 within 10 s, every NEW_SAMP=1 read 200 with all its rows.
With --unfiltered, one plain read of every server (no filter) is made
instead, against 60 s. Reads time out after --cap s (a "before" build may
then be reported as a lower bound) and the run ends within 3 minutes past
it. Ports are taken from --ports (a first port; 43000 by default).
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

REFERENCE_S = 60
SERVLETS = 100
PLAIN = "/v1/tables/ZORSERVLT/rows"
DRIBBLE_GAP_S = 20


class MadeUpServer(threading.Thread):
    """rem1's collector on a thread of its own; each request 42 starts its
    program on another."""

    def __init__(self, port, name, pid):
        super().__init__(daemon=True)
        self.port, self.name, self.pid = port, name, pid
        self.listed = threading.Event()    # the program answered request 23
        self.dribbling = threading.Event()  # a frame is being dribbled
        self.stop = threading.Event()
        self.programs = 0
        self.error = None

    def run(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=60) as connection:
                connection.sendall(remote.collector_ping(self.name, self.pid))
                for request in drill.agent_requests(connection, self.stop):
                    if request is None:
                        return
                    record_type, numbers = request
                    if record_type == 2:  # a poll: an empty batch
                        connection.sendall(remote.framed(remote.header(2, 998)))
                        continue
                    connection.sendall(remote.response(numbers.get(13, 0)))
                    if record_type == 42 and self.programs < 20:
                        self.programs += 1
                        threading.Thread(target=self.program, args=(numbers.get(3, 0), numbers.get(1400, 0)),
                                         daemon=True).start()
        except OSError as e:
            self.error = e

    def program(self, port, token):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
                connection.sendall(remote.program_ping(self.pid, token))
                listed = False
                for request in drill.agent_requests(connection, self.stop):
                    if request is None:
                        return
                    record_type, numbers = request
                    correlator = numbers.get(13, 0)
                    if not listed and record_type == 23:
                        description = b"instanceName=" + self.name.encode() + b"\n"
                        connection.sendall(remote.framed(remote.header(2, 81) + remote.numeric(1370, 7) +
                                                         remote.numeric(13, correlator) +
                                                         remote.text(1371, description)))
                        connection.sendall(remote.framed(remote.header(2, 998) + remote.numeric(13, correlator)))
                        listed = True
                        self.listed.set()
                        continue
                    if not listed:
                        connection.sendall(remote.response(correlator, 7 if record_type == 22 else 0))
                        continue
                    self.dribble(connection)
                    return
        except OSError:
            pass

    def dribble(self, connection):
        connection.settimeout(60)
        connection.sendall(struct.pack(">I", 16 << 20) + b"d" * (8 << 20))
        self.dribbling.set()
        while not self.stop.wait(DRIBBLE_GAP_S):
            connection.sendall(b"d")


def timed_read(endpoint, path, results, index, timeout=400):
    started = time.monotonic()
    try:
        status, body = endpoint.get(path, timeout=timeout)
        rows = json.loads(body)["count"] if status == 200 else -1
    except (OSError, ValueError):
        status, rows = -1, -1
    results[index] = (status, time.monotonic() - started, rows)


def start_small(collector, port, folder):
    batch = os.path.join(folder, "small.batch")
    common.write_servlet_batch(batch, SERVLETS)
    return subprocess.Popen([collector, "--port", str(port), "--name", "small", "--pid", "40001", "--root",
                             "/opt/small", "--batch", batch], stdout=subprocess.DEVNULL)


def port_from(first):
    """The first port from `first` on that nobody listens on, within 1,000."""
    for port in range(first, first + 1000):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port from %d" % first)


def run_many(build, collector, servers, per_server, cap, unfiltered, first_port):
    """N dribbling made-up servers and the well-behaved one, read as the
    docstring says. (plain reads, well-behaved plain read, stored reads)."""
    program = drill.program_of(build)
    rb = os.path.join(build, "rb", "zormsg")
    folder = tempfile.mkdtemp(prefix="zoragent_remotereads_")
    agent = small = None
    made_up = []
    try:
        port = port_from(first_port)
        operator = port_from(port + 1)
        agent = drill.start_agent(program, folder, port, operator, rb, 5)
        endpoint = drill.Endpoint(operator, folder)
        endpoint.wait_healthy(agent)
        named = PLAIN + "?where=SERVER_NAM%3D"
        stored = PLAIN + "?where=PARMA%3DTOP%3BNEW_SAMP%3B1&where=SERVER_NAM%3Dsmall"

        def small_stored():
            status, body = endpoint.get(stored, timeout=30)
            return status == 200 and json.loads(body)["count"] == SERVLETS

        small = start_small(collector, port, folder)
        if not drill.wait_serving(agent, small_stored, seconds=120, pause=1):
            raise RuntimeError("the well-behaved server's servlets were never stored")
        for i in range(servers):
            server = MadeUpServer(port, "rem%d" % (i + 1), 61001 + i)
            server.start()
            made_up.append(server)
        for server in made_up:
            if not server.listed.wait(120):
                raise RuntimeError("%s's program was never asked for its servers" % server.name)
        # Reads made before a program holds its connection find nothing held.
        for server in made_up:
            if not server.dribbling.wait(120):
                raise RuntimeError("%s's program was never asked again" % server.name)

        targets = [PLAIN] if unfiltered else [named + s.name for s in made_up for _ in range(per_server)]
        plain = [None] * len(targets)
        threads = [threading.Thread(target=timed_read, args=(endpoint, t, plain, i, cap))
                   for i, t in enumerate(targets)]
        for thread in threads:
            thread.start()
        time.sleep(2)
        well = [None]
        threads.append(threading.Thread(target=timed_read, args=(endpoint, named + "small", well, 0, cap)))
        threads[-1].start()
        kept = []
        deadline = time.monotonic() + cap + 10
        while any(t.is_alive() for t in threads) and time.monotonic() < deadline and len(kept) < 400:
            one = [None]
            timed_read(endpoint, stored, one, 0, 30)
            kept.append(one[0])
            time.sleep(0.5)
        for thread in threads:
            thread.join(max(1, deadline - time.monotonic()))
        return plain, well, kept, sum(s.dribbling.is_set() for s in made_up)
    finally:
        for server in made_up:
            server.stop.set()
        drill.end([agent, small], folder, False)


def run_build(build, collector, reads):
    program = drill.program_of(build)
    rb = os.path.join(build, "rb", "zormsg")
    folder = tempfile.mkdtemp(prefix="zoragent_remotereads_")
    agent = small = None
    made_up = None
    try:
        port, operator = drill.free_port(), drill.free_port()
        agent = drill.start_agent(program, folder, port, operator, rb, 5)
        endpoint = drill.Endpoint(operator, folder)
        endpoint.wait_healthy(agent)
        stored = PLAIN + "?where=PARMA%3DTOP%3BNEW_SAMP%3B1&where=SERVER_NAM%3Dsmall"

        def small_stored():
            status, body = endpoint.get(stored, timeout=30)
            return status == 200 and json.loads(body)["count"] == SERVLETS

        made_up = MadeUpServer(port, "rem1", 61001)
        made_up.start()
        if not made_up.listed.wait(120):
            raise RuntimeError("rem1's program was never asked for its servers")
        small = start_small(collector, port, folder)
        if not drill.wait_serving(agent, small_stored, seconds=120, pause=1):
            raise RuntimeError("the well-behaved server's servlets were never stored")

        plain = [None] * reads
        others = [None] * 3
        threads = [threading.Thread(target=timed_read, args=(endpoint, PLAIN, plain, i)) for i in range(reads)]
        for thread in threads:
            thread.start()
        previous = 0
        for i, delay in enumerate((2, 10, 20)):
            time.sleep(delay - previous)
            previous = delay
            threads.append(threading.Thread(target=timed_read, args=(endpoint, stored, others, i)))
            threads[-1].start()
        for thread in threads:
            thread.join(420)
        return plain, others, made_up.dribbling.is_set()
    finally:
        if made_up:
            made_up.stop.set()
        drill.end([agent, small], folder, False)


def many(args, collector):
    servers = max(1, min(args.servers, 64))
    per_server = max(1, min(args.per_server, 8))
    cap = max(10, min(args.cap, 700))
    well_reference = 10

    def shown(result):
        status, took, rows = result
        return "%d in %.1f s (%d rows)" % (status, took, rows)

    def report(label, result):
        plain, well, kept, dribbled = result
        admitted = [r for r in plain if r[0] == 200]
        refused = sum(r[0] == 503 for r in plain)
        timed_out = sum(r[0] == -1 for r in plain)
        longest = max((t for _, t, _ in plain), default=0)
        print("%-6s %d made-up servers (%d dribbling), %d plain reads: %d answered 200, %d refused 503, "
              "%d not answered within %d s" % (label, servers, dribbled, len(plain), len(admitted), refused,
                                              timed_out, cap))
        if admitted:
            times = sorted(t for _, t, _ in admitted)
            print("%-6s admitted reads took %.1f-%.1f s (reference: each within %d s: %s, %.2f of it)" % (
                label, times[0], times[-1], REFERENCE_S, "met" if times[-1] <= REFERENCE_S else "missed",
                times[-1] / REFERENCE_S))
        if timed_out:
            print("%-6s longest read: more than %.1f s (a lower bound, %.2f of the reference)" % (
                label, longest, longest / REFERENCE_S))
        print("%-6s well-behaved plain read 2 s later: %s (reference: 200 within %d s)" % (
            label, shown(well[0]), well_reference))
        good = sum(1 for s, _, rows in kept if s == 200 and rows == SERVLETS)
        statuses = {}
        for s, _, _ in kept:
            statuses[s] = statuses.get(s, 0) + 1
        print("%-6s well-behaved NEW_SAMP=1 reads meanwhile: %d of %d 200 with all %d rows; statuses %s; "
              "longest %.1f s" % (label, good, len(kept), SERVLETS, statuses,
                                  max((t for _, t, _ in kept), default=0)))

    def run(build, label, a):
        return run_many(build, collector, servers, per_server, cap, args.unfiltered, args.ports)

    results, failed = drill.each_build(run, args, report)
    if "after" in results:
        plain, well, kept, _ = results["after"]
        failed |= not all(t <= REFERENCE_S for s, t, _ in plain if s == 200)
        failed |= any(s not in (200, 503) for s, _, _ in plain)
        failed |= not (well[0][0] == 200 and well[0][1] <= well_reference)
        failed |= not all(s == 200 and rows == SERVLETS for s, _, rows in kept)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_build_options(parser)
    parser.add_argument("--collector", default=os.path.join(drill.TOP, "build", "test", "tests", "zor_test_collector"))
    parser.add_argument("--reads", type=int, default=8)
    parser.add_argument("--servers", type=int, default=0)
    parser.add_argument("--per-server", type=int, default=4)
    parser.add_argument("--unfiltered", action="store_true")
    parser.add_argument("--cap", type=int, default=150)
    parser.add_argument("--ports", type=int, default=43000)
    args = parser.parse_args()
    collector = os.path.abspath(args.collector)
    if not os.access(collector, os.X_OK):
        sys.exit("missing %s" % collector)
    if args.servers > 0:
        sys.exit(many(args, collector))
    reads = max(1, min(args.reads, 32))

    def report(label, result):
        plain, others, dribbled = result
        longest = max(t for _, t, _ in plain)
        print("%-6s %d plain reads (frame dribbled: %s): %s" % (
            label, reads, "yes" if dribbled else "no",
            ", ".join("%d in %.1f s (%d rows)" % r for r in sorted(plain, key=lambda r: r[1]))))
        ok = all(s == 200 and t <= REFERENCE_S for s, t, _ in plain)
        print("%-6s plain reads: longest %.1f s, %d of %d answered 200 (reference: each 200 within %d s: %s, "
              "%.2f of it)" % (label, longest, sum(s == 200 for s, _, _ in plain), reads, REFERENCE_S,
                               "met" if ok else "missed", longest / REFERENCE_S))
        print("%-6s well-behaved reads with NEW_SAMP=1 at 2, 10, 20 s: %s" % (
            label, ", ".join("%d in %.1f s, %d rows" % r for r in others)))

    results, failed = drill.each_build(lambda build, label, a: run_build(build, collector, reads), args, report)
    if "before" in results and "after" in results:
        before = max(t for _, t, _ in results["before"][0])
        after = max(t for _, t, _ in results["after"][0])
        print("longest plain read: before %.1f s, after %.1f s, before/after %.1fx" % (before, after,
                                                                                      before / max(after, 0.1)))
    if "after" in results:
        plain, others, _ = results["after"]
        failed |= not all(s == 200 and t <= REFERENCE_S for s, t, _ in plain)
        failed |= not all(s == 200 and rows == SERVLETS for s, _, rows in others)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
