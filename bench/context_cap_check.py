#!/usr/bin/env python3
"""The real zoragent started on a context file that names more servers than
the listener ever lists: how many does it re-create, and how many lines does
the file hold after the load?

    bench/context_cap_check.py [--before BUILD] [--after build/release] [--servers 300] [--keep]

The file (one the agent did not write) names --servers servers. Each build
is started on it in turn (--before, then --after); once the remembered
servers are re-created (about five seconds in) the script counts the rows of
the servers table (ZORAPSRV, one a listed server) and the server lines of
the rewritten file, and prints the trace lines that name the limit. The
reference is the listener's cap, 256 servers, for both figures.

The agent runs in a temporary folder on free loopback ports; every wait has
a time limit and the folder is removed at the end.
"""
import argparse
import json
import os
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402

CAP = 256


def record(n):
    return "\t".join(("appServerName=s%d" % n, "workingDirectory=/w", "serverRootDirectory=/opt/s%d" % n,
                      "occurrence=0", "platform=hxs6", "subnodeName=", "aliasName=", "localeName=en_US",
                      "encoding=UTF-8"))


def run(build, label, args):
    """(servers listed, server lines in the file after the load)."""
    program = drill.program_of(build)
    catalogue = os.path.join(build, "rb", "zormsg")
    folder = tempfile.mkdtemp(prefix="zoragent_context_")
    agent = None
    try:
        context = os.path.join(folder, socket.gethostname().split(".")[0] + "_zorapctx")
        with open(context, "w") as f:
            f.write("\n" + "".join(record(n) + "\n" for n in range(1, args.servers + 1)))
        collector_port, operator_port = drill.free_port(), drill.free_port()
        agent = drill.start_agent(program, folder, collector_port, operator_port, catalogue, None)
        endpoint = drill.Endpoint(operator_port, folder)
        endpoint.wait_healthy(agent)
        # The registry holds its lock until every remembered server is made,
        # so a read that answers comes after the load.
        deadline = time.monotonic() + 120
        listed = -1
        while time.monotonic() < deadline and agent.poll() is None:
            status, body = endpoint.get("/v1/tables/ZORAPSRV/rows", timeout=120)
            listed = json.loads(body).get("count", -1) if status == 200 else -1
            if listed > 0:
                break
            time.sleep(1)
        with open(context) as f:
            lines = sum(1 for line in f if line.startswith("appServerName="))
        limit_lines = []
        with open(os.path.join(folder, "trace.log"), errors="replace") as f:
            limit_lines = [line.strip()[:240] for line in f if "limit of" in line and "context file" in line]
        print("%-6s %s: %d servers listed, %d server lines in the file after the load" %
              (label, program, listed, lines))
        for line in limit_lines:
            print("%-6s trace: %s" % (label, line))
        sys.stdout.flush()
        return listed, lines
    finally:
        drill.end([agent], folder, args.keep)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_build_options(parser)
    parser.add_argument("--servers", type=int, default=300)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    results, failed = drill.each_build(run, args, lambda label, result: None)
    if "after" in results:
        listed, lines = results["after"]
        expected = min(CAP, args.servers)
        met = listed == expected and lines == expected
        before = results.get("before")
        change = " (before: %d listed, %d lines)" % before if before else ""
        print("reference %d servers listed and %d lines: %s, %d listed and %d lines, ratio %.2f%s" %
              (expected, expected, "met" if met else "MISSED", listed, lines, listed / expected, change))
        failed |= not met
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
