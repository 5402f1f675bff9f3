#!/usr/bin/env python3
"""The real zoragent fed by several fake servers through the collector port,
each with one batch of distinct servlets: the agent's resident size as each
server's batch is stored, up to the process's anchor budget and past it.

    bench/anchor_budget_check.py [--build build/release] [--agent PROGRAM]
                                 [--rb FOLDER] [--collector PROGRAM]
                                 [--servers 3] [--servlets 1000000]
                                 [--max-resident-mib 9000] [--together]
                                 [--keep]

Builds nothing: the release tree must hold agent/zoragent (or --agent names
another build, with --rb its message catalogue), and the collector is the
test tree's zor_test_collector unless named. The agent runs in a temporary
folder on free loopback ports. Server n (server1, server2...) pings with a
collector that answers its first poll with the batch; the script waits until
that server's last servlet is stored, or, when the agent drops it, until the
agent's resident size has not moved for 15 seconds since its first frame to
the collector, then prints the resident size and its peak and starts the
next server. With --together every collector is started at once and the
figures are printed once every server is done. Bounded: the drill stops feeding when the
agent's resident size passes --max-resident-mib, and every run ends within
30 minutes. Both processes are ended and the folder removed at the end.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
import large_table_check as common  # noqa: E402
from drill import TOP  # noqa: E402


def stored(endpoint, server, servlet):
    query = (common.QUERY + "&where=SVLT_NAME%%3Dservlet%d" % servlet + "&where=SERVER_NAM%%3D%s" % server)
    status, body = endpoint.get(query, timeout=300)
    return status == 200 and json.loads(body)["count"] == 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(TOP, "build", "release"))
    parser.add_argument("--agent")
    parser.add_argument("--rb")
    parser.add_argument("--collector", default=os.path.join(TOP, "build", "test", "tests", "zor_test_collector"))
    parser.add_argument("--servers", type=int, default=3)
    parser.add_argument("--servlets", type=int, default=1000000)
    parser.add_argument("--max-resident-mib", type=int, default=9000)
    parser.add_argument("--together", action="store_true", help="every server sends its batch at once")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    agent_program = os.path.abspath(args.agent or os.path.join(build, "agent", "zoragent"))
    catalogue = os.path.abspath(args.rb or os.path.join(build, "rb", "zormsg"))
    collector_program = os.path.abspath(args.collector)
    for program in (agent_program, collector_program):
        if not os.access(program, os.X_OK):
            sys.exit("missing %s" % program)

    folder = tempfile.mkdtemp(prefix="zoragent_budget_")
    agent = None
    collectors = []
    ended_by = time.time() + 1800
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        batch = os.path.join(folder, "servlets.batch")
        with open(batch, "w") as f:
            for i in range(args.servlets):
                f.write(common.servlet_frame(i).hex() + "\n")

        trace = os.path.join(folder, "trace.log")
        agent = drill.start_agent(agent_program, folder, collector_port, operator_port, catalogue, 3600)
        endpoint = drill.Endpoint(operator_port, folder)
        if not drill.wait_serving(agent, lambda: endpoint.get("/v1/health", timeout=5)[0] == 200):
            sys.exit("the agent did not serve")
        print("agent pid %d, resident %d MiB before any server" %
              (agent.pid, drill.proc_status(agent.pid, "VmRSS") // 1024))
        sys.stdout.flush()

        def start(n):
            name = "server%d" % n
            # The collector prints a line per frame the agent sends it.
            frames = os.path.join(folder, name + ".frames")
            with open(frames, "w") as out:
                collectors.append(subprocess.Popen(
                    [collector_program, "--port", str(collector_port), "--name", name, "--pid", str(40000 + n),
                     "--root", "/opt/" + name, "--batch", batch], stdout=out))
            return name, frames, collectors[-1]

        def feed(group):
            started = time.time()
            last_resident, still_since, outcomes, feeding = -1, time.time(), {}, False
            while len(outcomes) < len(group):
                time.sleep(2)
                resident = drill.proc_status(agent.pid, "VmRSS") // 1024
                outcome = None
                if agent.poll() is not None:
                    outcome = "agent ended"
                elif resident > args.max_resident_mib:
                    outcome = "bound of %d MiB passed" % args.max_resident_mib
                elif time.time() > ended_by:
                    outcome = "time bound passed"
                if outcome:
                    for name, _, _ in group:
                        outcomes.setdefault(name, outcome)
                    break
                for name, _, collector in group:
                    if name not in outcomes and stored(endpoint, name, args.servlets - 1):
                        outcomes[name] = "all stored"
                    elif name not in outcomes and collector.poll() is not None:
                        outcomes[name] = "collector ended (status %d)" % collector.returncode
                # The batches are on their way once the agent has sent each
                # live collector a frame (the collector has read its batch
                # file and pinged).
                feeding = feeding or all(os.path.getsize(frames) > 0 for name, frames, _ in group
                                         if name not in outcomes)
                if not feeding or abs(resident - last_resident) > 1:
                    last_resident, still_since = resident, time.time()
                elif time.time() - still_since > 15:
                    for name, _, _ in group:
                        outcomes.setdefault(name, "resident still for 15 s")
            alive = agent.poll() is None
            resident = drill.proc_status(agent.pid, "VmRSS") // 1024 if alive else 0
            peak = drill.proc_status(agent.pid, "VmHWM") // 1024 if alive else 0
            for name, _, _ in group:
                first = stored(endpoint, name, 0) if alive else False
                print("%s: %s after %.0f s; its first servlet %s; agent resident %d MiB (peak %d MiB)" %
                      (name, outcomes[name], time.time() - started, "stored" if first else "not stored", resident,
                       peak))
            sys.stdout.flush()
            return all(outcome in ("all stored", "resident still for 15 s") for outcome in outcomes.values())

        if args.together:
            feed([start(n) for n in range(1, args.servers + 1)])
        else:
            for n in range(1, args.servers + 1):
                if not feed([start(n)]):
                    break
        budget_lines = {"anchors": 0, "batch bytes": 0}
        if os.path.exists(trace):
            with open(trace, errors="replace") as f:
                for line in f:
                    for budget in budget_lines:
                        if "budget of" in line and budget in line or "more batches were ended" in line and budget == "batch bytes":
                            budget_lines[budget] += 1
                            if budget_lines[budget] == 1:
                                print("trace: " + line.strip()[:300])
        print("budget trace lines: %d (anchors), %d (batch bytes)" % (budget_lines["anchors"], budget_lines["batch bytes"]))
    finally:
        drill.end(collectors + [agent], folder, args.keep)


if __name__ == "__main__":
    main()
