#!/usr/bin/env python3
"""The real zoragent's cached sample requests under an operator who reads a
table collected on demand with new filter values each time, for two builds
side by side (before and after).

Each build runs in a temporary folder on free loopback ports with the bundled
configuration, request data sampled on demand (ZOR_REQ_SAMPLEMETHOD=ONDEMAND)
and a maximum sample age of --age seconds. One collector, served by this
script, answers every poll with the end of the batch. The drill reads
ZORREQUEST --reads times through the rows route, each read with a REQ_NAME
and a REQ_DETAIL of --key-bytes bytes never used before (so each read polls
the collector and leaves one cached request behind), from --threads threads,
and prints the agent's resident growth over those reads (after a warm-up of
200 reads), the reads a second, and whether a read of the first and of the
last pattern polled again.

    bench/cached_requests_check.py [--before TREE]
                                   [--after build/release]
                                   [--reads 4000] [--key-bytes 3000]
                                   [--age 600] [--threads 4] [--keep]

A build folder holds agent/zoragent and rb/zormsg. Standard library only;
every wait is bounded (each build's run ends within 10 minutes), and the
agent is ended (SIGTERM, then SIGKILL) and its folder removed unless --keep.
"""
import argparse
import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_listener_check as records  # noqa: E402
import drill  # noqa: E402
from drill import TOP  # noqa: E402

WARM_UP = 200


def start_agent(program, folder, collector_port, operator_port, rb, age):
    return drill.start_agent(program, folder, collector_port, operator_port, rb, None,
                             settings={"Basic_Config": ["ZOR_REQ_SAMPLEMETHOD=ONDEMAND"],
                                       "Advanced_J2EE_Config": ["ZOR_REQ_ONDEMAND_MAXSAMPLEAGE=%d" % age]})


def query(i, key_bytes):
    tag = "r%d-" % i
    name = tag + "n" * (key_bytes - len(tag))
    detail = tag + "d" * (key_bytes - len(tag))
    return "/v1/tables/ZORREQUEST/rows?where=REQ_NAME%%3D%s&where=REQ_DETAIL%%3D%s" % (name, detail)


def run(build, label, args):
    program = os.path.join(os.path.abspath(build), "agent", "zoragent")
    catalogue = os.path.join(os.path.abspath(build), "rb", "zormsg")
    if not os.access(program, os.X_OK):
        sys.exit("missing %s" % program)
    folder = tempfile.mkdtemp(prefix="zoragent_cached_")
    agent, collector = None, None
    ended_by = time.monotonic() + 600
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        agent = start_agent(program, folder, collector_port, operator_port, catalogue, args.age)
        endpoint = drill.Endpoint(operator_port, folder)
        endpoint.wait_healthy(agent)
        sock, answer = records.ping(collector_port, "cachedrill", 60)
        if not answer:
            sys.exit("%s: the collector's ping was not answered" % label)
        collector = records.ServedCollector(sock)

        def read(i):
            status, _ = endpoint.get(query(i, args.key_bytes), timeout=60)
            return status

        # The server is active once a read polls its collector.
        if not records.wait_for(lambda: read(-1) == 200 and collector.count("polls") > 0, 60):
            sys.exit("%s: no read reached the collector" % label)
        failures = []
        lock = threading.Lock()

        def reads(first, last):
            next_read = [first]

            def worker():
                while time.monotonic() < ended_by:
                    with lock:
                        i = next_read[0]
                        if i >= last:
                            return
                        next_read[0] += 1
                    status = read(i)
                    if status != 200:
                        with lock:
                            failures.append(status)

            workers = [threading.Thread(target=worker) for _ in range(args.threads)]
            for w in workers:
                w.start()
            for w in workers:
                w.join()

        reads(0, WARM_UP)
        start_kib = drill.proc_status(agent.pid, "VmRSS")
        polls_before = collector.count("polls")
        started = time.monotonic()
        reads(WARM_UP, WARM_UP + args.reads)
        seconds = time.monotonic() - started
        polls = collector.count("polls") - polls_before
        end_kib = drill.proc_status(agent.pid, "VmRSS")

        def polls_for(i):
            before = collector.count("polls")
            read(i)
            return collector.count("polls") - before

        last = polls_for(WARM_UP + args.reads - 1)
        first = polls_for(0)
        pattern_kib = 2 * args.key_bytes / 1024
        print("%s: %d reads of new patterns (%.1f KiB of keys each) in %.1f s (%.0f a second), %d polls, "
              "%d failed; resident %d -> %d MiB (+%.1f MiB, %.2f KiB a read); a read of the last pattern "
              "polled %d time(s), of the first %d" %
              (label, args.reads, pattern_kib, seconds, args.reads / seconds if seconds else 0, polls,
               len(failures), start_kib // 1024, end_kib // 1024, (end_kib - start_kib) / 1024.0,
               (end_kib - start_kib) / float(args.reads), last, first))
        sys.stdout.flush()
    finally:
        if collector:
            collector.stop()
        drill.end([agent], folder, args.keep)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", help="a release tree to compare with (optional)")
    parser.add_argument("--after", default=os.path.join(TOP, "build", "release"))
    parser.add_argument("--reads", type=int, default=4000)
    parser.add_argument("--key-bytes", type=int, default=3000,
                        help="bytes of each of the two filter values (the request line holds 8 KiB)")
    parser.add_argument("--age", type=int, default=600)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    for build, label in ((args.before, "before"), (args.after, "after")):
        if build:
            run(build, label, args)


if __name__ == "__main__":
    main()
