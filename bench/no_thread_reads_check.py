#!/usr/bin/env python3
"""The real zoragent when no collection thread can start, as in a container
out of pids: does a read of servers whose peers hold their collections
still answer within its deadline?

    bench/no_thread_reads_check.py [--before FOLDER] [--after FOLDER]
                                   [--collector PROGRAM] [--servers 4]
                                   [--cap 120] [--uid 61235] [--ports 44000]
                                   [--no-limit]

Builds nothing: each release tree must hold agent/zoragent and rb/zormsg;
the well-behaved collector is the test tree's zor_test_collector unless
named. For each of --before (optional) and --after, the agent runs in a
temporary folder on free loopback ports as the user id --uid (no account is
needed; it must run nothing else, since the limit counts every thread of
the user; root is never limited).

A well-behaved server (zor_test_collector, 100 servlets) connects and its
servlets are stored. Then --servers made-up servers (rem1..remN, as in
remote_reads_check.py) connect, and each one's remote client program holds
a frame open, a byte every 20 s. The drill then sets the agent's limit of
processes and threads (RLIMIT_NPROC) to the threads its user runs at that
moment, so that no thread can start, and makes at once a plain ZORSERVLT
read of every server (no filter) and one of rem1 by SERVER_NAM; 2 s later
a read of the well-behaved server's stored rows (NEW_SAMP=1).

Printed for each build: each read's status, time and rows against the
read's deadline (30 s in all), and the agent's trace lines saying that a
collection was not started. --no-limit sets no limit: the control, where
the reads wait for their collections at most 30 s. Reads time out after --cap s (a "before" build
is then reported as a lower bound). Bounded: the run of one build ends
within about --cap + 4 minutes; the agent is ended and its folder removed.
"""
import argparse
import json
import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
import remote_reads_check as reads  # noqa: E402
from thread_limit_check import set_thread_limit, user_threads  # noqa: E402

DEADLINE_S = 30
PLAIN = reads.PLAIN
STORED = PLAIN + "?where=PARMA%3DTOP%3BNEW_SAMP%3B1&where=SERVER_NAM%3Dsmall"


def not_started_lines(trace):
    try:
        with open(trace, errors="replace") as f:
            return [line.rstrip() for line in f if "not started: no thread could be made" in line]
    except OSError:
        return []


def run_build(build, collector, servers, cap, uid, first_port, limit=True):
    program = drill.program_of(build)
    rb = os.path.join(build, "rb", "zormsg")
    folder = tempfile.mkdtemp(prefix="zoragent_nothread_")
    os.chown(folder, uid, uid)
    agent = small = None
    made_up = []
    try:
        port = reads.port_from(first_port)
        operator = reads.port_from(port + 1)

        def as_user():
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)

        agent = drill.start_agent(program, folder, port, operator, rb, 5, preexec_fn=as_user)
        endpoint = drill.Endpoint(operator, folder)
        endpoint.wait_healthy(agent)

        def small_stored():
            status, body = endpoint.get(STORED, timeout=30)
            return status == 200 and json.loads(body)["count"] == reads.SERVLETS

        small = reads.start_small(collector, port, folder)
        if not drill.wait_serving(agent, small_stored, seconds=120, pause=1):
            raise RuntimeError("the well-behaved server's servlets were never stored")
        for i in range(servers):
            server = reads.MadeUpServer(port, "rem%d" % (i + 1), 61001 + i)
            server.start()
            made_up.append(server)
        for server in made_up:
            if not server.dribbling.wait(120):
                raise RuntimeError("%s's program never held a frame" % server.name)

        threads_at_limit = user_threads(uid)
        if limit and not set_thread_limit(agent.pid, uid, threads_at_limit):
            raise RuntimeError("the limit could not be set")
        results = [None] * 3
        targets = [PLAIN, PLAIN + "?where=SERVER_NAM%3Drem1"]
        workers = [threading.Thread(target=reads.timed_read, args=(endpoint, t, results, i, cap))
                   for i, t in enumerate(targets)]
        for worker in workers:
            worker.start()
        time.sleep(2)
        reads.timed_read(endpoint, STORED, results, 2, 30)
        for worker in workers:
            worker.join(cap + 30)
        return results, threads_at_limit, user_threads(uid), not_started_lines(os.path.join(folder, "trace.log"))
    finally:
        for server in made_up:
            server.stop.set()
        drill.end([agent, small], folder, False)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_build_options(parser)
    parser.add_argument("--collector", default=os.path.join(drill.TOP, "build", "test", "tests", "zor_test_collector"))
    parser.add_argument("--servers", type=int, default=4)
    parser.add_argument("--cap", type=int, default=120)
    parser.add_argument("--uid", type=int, default=61235)
    parser.add_argument("--ports", type=int, default=44000)
    parser.add_argument("--no-limit", action="store_true")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the agent is started as --uid")
    if user_threads(args.uid) != 0:
        sys.exit("user id %d already runs something" % args.uid)
    collector = os.path.abspath(args.collector)
    if not os.access(collector, os.X_OK):
        sys.exit("missing %s" % collector)
    servers = max(1, min(args.servers, 32))
    cap = max(10, min(args.cap, 600))
    names = ("every server", "rem1 by SERVER_NAM", "small's stored rows")

    def report(label, result):
        results, at_limit, after, lines = result
        print("%-6s %s %d threads (%d after the reads); %d held servers" % (
            label, "no limit; the agent ran" if args.no_limit else "limit at the agent's", at_limit, after, servers))
        for name, (status, took, rows) in zip(names, results):
            within = "not answered within %d s (a lower bound, %.2f of it)" % (cap, took / DEADLINE_S) \
                if status == -1 else "%.2f of the %d-s deadline" % (took / DEADLINE_S, DEADLINE_S)
            print("%-6s   %-22s %d in %.2f s, %d rows: %s" % (label, name, status, took, rows, within))
        print("%-6s   trace lines of collections not started: %d" % (label, len(lines)))
        for line in lines[:3]:
            print("%-6s     %s" % (label, line[-220:]))

    results, failed = drill.each_build(
        lambda build, label, a: run_build(build, collector, servers, cap, args.uid, args.ports, not args.no_limit), args,
        report)
    if "after" in results:
        answers = results["after"][0]
        failed |= not all(status == 200 and took <= DEADLINE_S for status, took, _ in answers)
        failed |= answers[2][2] != reads.SERVLETS
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
