#!/usr/bin/env python3
"""The real zoragent's resident size while made-up servers in turn each store
K servlets and then lose their collector, for two builds side by side:

    bench/anchor_giveback_check.py [--after build/release] [--before FOLDER]
                                   [--servers 10] [--servlets 262145]

Once the stored-resource budget is passed, the agent gives back the resources
of servers without a collector, so from the fourth server on the live set
stays about three servers' resources. Printed after each server: the agent's
resident size once it settles, and its peak. Reference: from the fourth server
on, resident stays within 10 % of what it was after the fourth. An agent past
3 GiB is stopped and reported as such. Standard library only; loopback only;
run it under the machine-wide drill lock.
"""
import argparse
import os
import sys
import tempfile
import time

import collector_listener_check as records
import drill

CEILING_MIB = 3072


def servlet(server, i):
    body = records.body_header(2, 9)
    records.numeric(body, 20, 4000000000)
    records.numeric(body, 21, 60)
    records.numeric(body, 272, 0)
    records.numeric(body, 261, i)
    records.numeric(body, 262, 1)
    records.numeric(body, 264, 1700000000000)
    records.text(body, 9, "/app")
    records.text(body, 267, "host")
    records.text(body, 270, "s%d-%d" % (server, i))
    records.text(body, 271, "p%d-%d" % (server, i))
    return records.framed(body)


class Feeder(records.ServedCollector):
    """Answers its first poll with the servlets, every later one with none."""

    def __init__(self, sock, server, servlets):
        self.server = server
        self.servlets = servlets
        super().__init__(sock)

    def batch_frames(self, poll):
        if poll != 0:
            return ()

        def chunks():
            part = []
            for i in range(self.servlets):
                part.append(servlet(self.server, i))
                if len(part) == 4096:
                    yield b"".join(part)
                    part = []
            if part:
                yield b"".join(part)
        return chunks()


def resident(pid):
    return drill.proc_status(pid, "VmRSS") // 1024


def settle(agent, seconds=6, most=240):
    last, since, end = resident(agent.pid), time.time(), time.time() + most
    while time.time() < end:
        time.sleep(1)
        now = resident(agent.pid)
        if now > CEILING_MIB:
            return now, "ceiling"
        if abs(now - last) > 2:
            last, since = now, time.time()
        elif time.time() - since >= seconds:
            return now, "settled"
    return last, "time"


def run(build, label, args):
    folder = tempfile.mkdtemp(prefix="anchor_giveback_")
    collector_port, operator_port = drill.free_port(), drill.free_port()
    agent = drill.start_agent(drill.program_of(build), folder, collector_port, operator_port,
                              os.path.join(build, "rb", "zormsg"), 2)
    after = []
    try:
        drill.Endpoint(operator_port, folder).wait_healthy(agent)
        for n in range(1, args.servers + 1):
            sock, answer = records.ping(collector_port, "cap%d" % n, 60)
            if not answer:
                raise RuntimeError("server %d: ping not answered" % n)
            feeder = Feeder(sock, n, args.servlets)
            started = time.time()
            while feeder.count("answered") < 1 and time.time() - started < 120 and agent.poll() is None:
                time.sleep(0.2)
            now, why = settle(agent)
            peak = drill.proc_status(agent.pid, "VmHWM") // 1024
            print("%-6s server %2d: resident %d MiB (%s), peak %d MiB" % (label, n, now, why, peak))
            sys.stdout.flush()
            after.append(now)
            feeder.stop()
            if why == "ceiling" or agent.poll() is not None:
                print("%-6s stopped: passed %d MiB or the agent ended" % (label, CEILING_MIB))
                break
            time.sleep(5)  # the agent sees the collector go at its next poll
    finally:
        drill.end([agent], folder, args.keep)
    return after


def report(label, after):
    if len(after) < 4:
        print("%-6s fewer than four servers" % label)
        return
    base = after[3]
    print("%-6s resident after server 4: %d MiB, after the last: %d MiB (ratio %.2f; reference 1.10)"
          % (label, base, after[-1], after[-1] / base))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_build_options(parser)
    parser.add_argument("--servers", type=int, default=10)
    parser.add_argument("--servlets", type=int, default=262145)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    results, failed = drill.each_build(run, args, report)
    after = results.get("after", [])
    return 1 if failed or len(after) < 4 or after[-1] > 1.1 * after[3] else 0


if __name__ == "__main__":
    sys.exit(main())
