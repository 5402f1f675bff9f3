#!/usr/bin/env python3
"""The real zoragent stopped with SIGTERM while remote client programs hold
its on-demand collections: how long until it exits, with what status, and
is its trace and context file whole?

    bench/stop_check.py [--before FOLDER] [--after FOLDER] [--servers 4]
                        [--cap 120] [--keep]

Builds nothing: each release tree must hold agent/zoragent and rb/zormsg.
For each of --before (optional) and --after, the agent runs in a temporary
folder on free loopback ports with the bundled configuration.

--servers made-up servers connect (remote_reads_check.py's: each plays its
data collector and, on request 42, the remote client program, which lists
its server and then answers the agent's next request with the length word
of a 16-MiB frame and 8 MiB of it, then a byte every 20 s). Once every
program has listed its server, one plain read of each of ten resource
tables (no subnode: every server, so each starts an on-demand collection
per server, up to the 4 a server runs at once) runs at once: with 4
servers, 16 collections held by 4 dribbling programs. Once the reads are answered (each waits its 30 s and
goes on with what is stored) and the trace shows the collections still
running, the agent gets SIGTERM. Printed: the time to its exit against the
reference (within 10 s), its status (0), whether the trace holds "Agent
shutdown occurred", and whether the context file is whole (its empty first
line, then one line of nine TAB-separated pairs per made-up server). A run
still alive --cap seconds after the signal is killed and its time reported
as at least that. Bounded: every read has a 120-s time-out, the agent is
ended and its folder removed.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
import remote_reads_check as reads  # noqa: E402

REFERENCE_S = 10
# More tables than a server runs collections at once (4): a read that finds
# fresh stored rows starts none, so the others fill the places.
TABLES = ("ZORSERVLT", "ZORAPP", "ZORDBCONP", "ZORTHRDP", "ZORDATAS", "ZORJ2C", "ZORCACHE", "ZORSERVS",
          "ZORCONTNR", "ZORTRANS")
PER_SERVER = 4
CONTEXT_KEYS = ("appServerName", "workingDirectory", "serverRootDirectory", "occurrence", "platform",
                "subnodeName", "aliasName", "localeName", "encoding")


def context_whole(path, names):
    """Whether the context file is whole: an empty first line, then one
    complete record per server, the named ones among them."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return False
    if not text.startswith("\n") or not text.endswith("\n"):
        return False
    listed = set()
    for line in text[1:-1].split("\n"):
        pairs = line.split("\t")
        if [pair.split("=", 1)[0] for pair in pairs] != list(CONTEXT_KEYS):
            return False
        listed.add(pairs[0].split("=", 1)[1])
    return set(names) <= listed


def held_collections(trace):
    try:
        with open(trace, errors="replace") as f:
            return sum("still running after" in line and "On-demand collection" in line for line in f)
    except OSError:
        return 0


def run_build(build, servers, cap, keep):
    program = drill.program_of(build)
    rb = os.path.join(build, "rb", "zormsg")
    folder = tempfile.mkdtemp(prefix="zoragent_stopcheck_")
    agent = None
    made_up = []
    try:
        port, operator = drill.free_port(), drill.free_port()
        agent = drill.start_agent(program, folder, port, operator, rb, 5)
        endpoint = drill.Endpoint(operator, folder)
        endpoint.wait_healthy(agent)
        for i in range(servers):
            server = reads.MadeUpServer(port, "rem%d" % (i + 1), 62001 + i)
            server.start()
            made_up.append(server)
        for server in made_up:
            if not server.listed.wait(120):
                raise RuntimeError("%s's program was never asked for its servers" % server.name)

        results = [None] * len(TABLES)
        threads = [threading.Thread(target=reads.timed_read,
                                    args=(endpoint, "/v1/tables/%s/rows" % table, results, i))
                   for i, table in enumerate(TABLES)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(200)
        trace = os.path.join(folder, "trace.log")
        expected = servers * PER_SERVER
        deadline = time.monotonic() + 30
        while held_collections(trace) < expected and time.monotonic() < deadline:
            time.sleep(0.5)
        held = held_collections(trace)
        dribbling = sum(server.dribbling.is_set() for server in made_up)

        signalled = time.monotonic()
        agent.send_signal(signal.SIGTERM)
        try:
            status = agent.wait(cap)
            seconds, capped = time.monotonic() - signalled, False
        except subprocess.TimeoutExpired:
            agent.kill()
            agent.wait()
            status, seconds, capped = None, time.monotonic() - signalled, True
        with open(trace, errors="replace") as f:
            shutdown_traced = "Agent shutdown occurred" in f.read()
        context = os.path.join(folder, socket.gethostname().split(".")[0] + "_zorapctx")
        whole = context_whole(context, [server.name for server in made_up])
        return {"held": held, "expected": expected, "dribbling": dribbling, "reads": results,
                "seconds": seconds, "capped": capped, "status": status, "traced": shutdown_traced,
                "context": whole}
    finally:
        for server in made_up:
            server.stop.set()
        drill.end([agent], folder, keep)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_build_options(parser)
    parser.add_argument("--servers", type=int, default=4)
    parser.add_argument("--cap", type=int, default=120)
    parser.add_argument("--keep", action="store_true", help="keep each run's folder")
    args = parser.parse_args()
    servers = max(1, min(args.servers, 8))
    cap = max(REFERENCE_S, min(args.cap, 400))

    def report(label, r):
        exit_text = ("still alive after %.1f s, killed" % r["seconds"]) if r["capped"] else \
            "exit after %.1f s, status %s" % (r["seconds"], r["status"])
        met = not r["capped"] and r["status"] == 0 and r["seconds"] <= REFERENCE_S
        print("%-6s %d of %d collections held (%d programs dribbling; reads %s)" % (
            label, r["held"], r["expected"], r["dribbling"],
            ", ".join("%d in %.1f s" % (s, t) for s, t, _ in r["reads"])))
        print("%-6s SIGTERM: %s; \"Agent shutdown occurred\" traced: %s; context file whole: %s "
              "(reference: within %d s, status 0: %s, %.2f of it)" % (
                  label, exit_text, "yes" if r["traced"] else "no", "yes" if r["context"] else "no",
                  REFERENCE_S, "met" if met else "missed", r["seconds"] / REFERENCE_S))

    results, failed = drill.each_build(lambda build, label, a: run_build(build, servers, cap, args.keep), args, report)
    if "before" in results and "after" in results:
        before, after = results["before"], results["after"]
        print("SIGTERM to exit: before %s%.1f s, after %.1f s, before/after %s%.0fx" % (
            ">" if before["capped"] else "", before["seconds"], after["seconds"],
            ">" if before["capped"] else "", before["seconds"] / max(after["seconds"], 0.01)))
    if "after" in results:
        r = results["after"]
        failed |= r["capped"] or r["status"] != 0 or r["seconds"] > REFERENCE_S
        failed |= not r["traced"] or not r["context"]
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
