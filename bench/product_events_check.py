#!/usr/bin/env python3
"""What the real zoragent keeps of its product events when its configuration
asks for far more than it can usefully show, over loopback, for two builds
side by side (before and after).

The configuration sets ZOR_MAX_AGENTLOG_MSGS=1000000. --pings collectors
ping with a build level the agent refuses, one after another; each refusal
posts one product event. The figure is the agent's resident growth from
before the first ping to after the last answer; the product-events table's
row count shows how many events are kept.

    bench/product_events_check.py [--after build/release] [--before TREE]
                                  [--pings 40000] [--keep]

A build folder holds agent/zoragent and rb/zormsg (a release tree) or
zoragent and rb/zormsg. Each build's agent runs in a temporary folder on
free loopback ports with the worktree's bundled configuration, and is ended
(SIGTERM, then SIGKILL); the folders are removed unless --keep. Standard
library only; every wait is bounded.
"""
import argparse
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_listener_check as wire  # noqa: E402
import drill  # noqa: E402
from drill import TOP  # noqa: E402


def refused_ping_frame(index):
    body = wire.body_header(1, 1)
    wire.numeric(body, 13, 1)
    wire.numeric(body, 4, 4242)
    wire.numeric(body, 24, 6000000)  # below the profiler level the agent takes
    wire.numeric(body, 25, 6005164)
    wire.text(body, 31, "/w")
    wire.text(body, 5, "refused%d" % index)
    wire.text(body, 38, "/opt/refused")
    wire.text(body, 39, "hxs6")
    wire.text(body, 41, "en_US")
    return wire.framed(body)


def start_agent(build, folder, collector_port, operator_port):
    return drill.start_agent(drill.program_of(build), folder, collector_port, operator_port,
                             os.path.join(build, "rb", "zormsg"), None,
                             settings={"Advanced_Agent_Config": ["ZOR_MAX_AGENTLOG_MSGS=1000000"]},
                             output=os.path.join(folder, "agent.out"))


def run(build, label, args):
    folder = tempfile.mkdtemp(prefix="zoragent_prodevents_%s_" % label)
    collector_port, operator_port = drill.free_port(), drill.free_port()
    agent = start_agent(build, folder, collector_port, operator_port)
    try:
        endpoint = drill.Endpoint(operator_port, folder)
        endpoint.wait_healthy(agent)
        time.sleep(2)
        start_kib = drill.proc_status(agent.pid, "VmRSS")
        ended_by = time.monotonic() + 300
        answered = 0
        for i in range(args.pings):
            if time.monotonic() > ended_by or agent.poll() is not None:
                break
            sock, answer = wire.connect(collector_port), None
            try:
                sock.sendall(refused_ping_frame(i))
                answer = wire.read_frame(sock, 10)
            finally:
                sock.close()
            answered += answer is not None
        time.sleep(1)
        grown = drill.proc_status(agent.pid, "VmRSS") - start_kib
        status, body = endpoint.get("/v1/tables/ZORPREV/rows", timeout=120)
        kept = json.loads(body).get("count", -1) if status == 200 else -1
        return grown, "%d pings answered, %d product events kept" % (answered, kept)
    finally:
        drill.end([agent], folder, args.keep)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--after", default=os.path.join(TOP, "build", "release"))
    parser.add_argument("--before", help="a release tree to compare with (optional)")
    parser.add_argument("--pings", type=int, default=40000)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    limit_kib = 8 * 1024  # 10,000 kept events of a few hundred bytes, and slack
    return drill.before_after("prodevents", run, args, limit_kib)


if __name__ == "__main__":
    sys.exit(main())
