#!/usr/bin/env python3
"""What the real zoragent's log-file monitor holds for servers with long
names, over loopback, for two builds side by side (before and after).

--servers collectors (zor_test_collector) ping with names of --name-bytes
bytes each; each starts its remote client (zor_test_rvd_client), which
names one shared log file in the drill's folder as its server's log. Once
every server has scanned the empty file, --records log records are appended;
the drill waits until every server has pushed them all (the log-analysis
table's event sequence), then reads the agent's resident size. Every server
keeps its last 100 events; the figure is the resident growth from just
before the append.

    bench/logfile_events_check.py [--after build/release] [--before TREE]
                                  [--servers 8] [--name-bytes 60000] [--records 300]
                                  [--test-build build/test] [--keep]

A build folder holds agent/zoragent and rb/zormsg (a release tree) or
zoragent and rb/zormsg. Each build's agent runs in a temporary folder on
free loopback ports, with the worktree's bundled configuration and a log
scan interval of 1 s, and is ended (SIGTERM, then SIGKILL) with its peers;
the folders are removed unless --keep. Standard library only; every wait is
bounded.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
from drill import TOP  # noqa: E402

RECORD = "[10/25/05 14:30:22:123 EDT] 0000000a Dispatcher I ABCD0001I: drill record %d\n"


def start_agent(build, folder, collector_port, operator_port):
    return drill.start_agent(drill.program_of(build), folder, collector_port, operator_port,
                             os.path.join(build, "rb", "zormsg"), None,
                             settings={"Advanced_J2EE_Config": ["ZOR_APPSRVR_LOGSCANINTERVAL=1"]},
                             output=os.path.join(folder, "agent.out"))


def start_collector(args, port, name, log, folder, index):
    description = "instanceName=%s\\nstdoutFileName=%s" % (name, log)
    out = open(os.path.join(folder, "peer%d.out" % index), "w")
    try:
        return subprocess.Popen([os.path.join(args.test_build, "tests", "zor_test_collector"), "--port", str(port),
                                 "--name", name, "--root", "/opt/drill%d" % index,
                                 "--rvd-client", os.path.join(args.test_build, "tests", "zor_test_rvd_client"),
                                 "--rvd-arg", "--description", "--rvd-arg", description],
                                stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    finally:
        out.close()


def trace_count(folder, text):
    try:
        with open(os.path.join(folder, "trace.log"), errors="replace") as f:
            return f.read().count(text)
    except OSError:
        return 0


def wait_for(condition, seconds, process):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.2)
    return condition()


def last_event(endpoint, wanted):
    """The last event's sequence number once it reaches wanted, else wanted - 1
    (asked after wanted - 1, so that the answer holds one row at most: a
    long answer would grow the agent by itself)."""
    status, body = endpoint.get("/v1/tables/ZORLOGANAL/events?after=%d&timeout=0" % (wanted - 1), timeout=30)
    if status != 200:
        return -1
    return json.loads(body).get("next", 0)


def run(build, label, args):
    folder = tempfile.mkdtemp(prefix="zoragent_logfile_%s_" % label)
    collector_port, operator_port = drill.free_port(), drill.free_port()
    agent = start_agent(build, folder, collector_port, operator_port)
    peers = []
    try:
        endpoint = drill.Endpoint(operator_port, folder)
        endpoint.wait_healthy(agent)
        log = os.path.join(folder, "server.log")
        open(log, "w").close()
        for i in range(args.servers):
            name = ("drill%03d" % i) + "x" * max(0, args.name_bytes - 8)
            peers.append(start_collector(args, collector_port, name, log, folder, i))
        # Each server's log file is made when its remote client describes it.
        if not wait_for(lambda: trace_count(folder, "Opened succeeded for AppServer log file") >= args.servers or
                        trace_count(folder, "ZORA0067I") >= args.servers, 120, agent):
            raise RuntimeError("%d of %d remote clients connected" % (trace_count(folder, "ZORA0067I"), args.servers))
        time.sleep(5)  # every monitor scans the empty file once
        start_kib = drill.proc_status(agent.pid, "VmRSS")
        with open(log, "a") as f:
            for n in range(args.records):
                f.write(RECORD % n)
        wanted = args.servers * args.records
        if not wait_for(lambda: last_event(endpoint, wanted) >= wanted, 120, agent):
            raise RuntimeError("fewer than %d events pushed" % wanted)
        time.sleep(1)
        grown = drill.proc_status(agent.pid, "VmRSS") - start_kib
        status, body = endpoint.get("/v1/tables/ZORLOGANAL/rows", timeout=60)
        kept = json.loads(body).get("count", -1) if status == 200 else -1
        return grown, "%d events pushed, %d kept" % (wanted, kept)
    finally:
        for peer in peers:
            if peer.poll() is None:
                try:
                    os.killpg(peer.pid, signal.SIGTERM)
                except OSError:
                    pass
        drill.stop(agent, 60)
        for peer in peers:
            try:
                peer.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(peer.pid, signal.SIGKILL)
                peer.wait()
        drill.end([], folder, args.keep)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--after", default=os.path.join(TOP, "build", "release"))
    parser.add_argument("--before", help="a release tree to compare with (optional)")
    parser.add_argument("--test-build", default=os.path.join(TOP, "build", "test"))
    parser.add_argument("--servers", type=int, default=8)
    parser.add_argument("--name-bytes", type=int, default=60000)
    parser.add_argument("--records", type=int, default=300)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    args.test_build = os.path.abspath(args.test_build)
    # 100 kept events a server at about 1 KiB each, and the event ring
    # (1,000 rows of 1,036 bytes) made at the first push.
    limit_kib = args.servers * 200 + 2 * 1024
    return drill.before_after("logfile", run, args, limit_kib)


if __name__ == "__main__":
    sys.exit(main())
