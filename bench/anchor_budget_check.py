#!/usr/bin/env python3
"""The real zoragent fed by several fake servers through the collector port,
each with one batch of distinct servlets: the agent's resident size as each
server's batch is stored, up to the process's anchor budget and past it.

    bench/anchor_budget_check.py [--build build/release] [--agent PROGRAM]
                                 [--rb FOLDER] [--collector PROGRAM]
                                 [--servers 3] [--servlets 999999]
                                 [--max-resident-mib 9000] [--together]
                                 [--real-servlets N] [--watch SECONDS]
                                 [--interval SECONDS] [--long-names POLLS]
                                 [--keep]

Builds nothing: the release tree must hold agent/zoragent (or --agent names
another build, with --rb its message catalogue), and the collector is the
test tree's zor_test_collector unless named. The agent runs in a temporary
folder on free loopback ports. Server n (server1, server2...) pings with a
collector that answers its first poll with the batch; the script waits until
that server's last servlet is stored, or, when the agent drops it, until the
agent's resident size has not moved for 15 seconds since its first frame to
the collector, then prints the resident size and its peak and starts the
next server. The default of 999,999 servlets keeps a batch and its end
within the agent's cap of 1,000,000 records a batch. With --together every collector is started at once and the
figures are printed once every server is done. Bounded: the drill stops feeding when the
agent's resident size passes --max-resident-mib, and every run ends within
30 minutes. Both processes are ended and the folder removed at the end.

With --real-servlets N, once the servers are fed a further server
(realserver1) sends N servlets of its own, and the script prints how many
the agent stored; then the fed servers' collectors end, and once the agent
has seen them go (at most 3 minutes), another server (realserver2) sends N
servlets, and the script prints its count and the trace lines of servers
that gave their resources back. With --watch SECONDS, realserver2 is not
started: once the fed servers' collectors have ended, the script counts
realserver1's listed servlets every 2 seconds (it sends its N servlets at
every collection), printing each new count with the seconds since those
collectors ended, until all N are listed or the seconds pass. --interval
sets the agent's collection interval (3600 s by default: one collection a
server); a watch wants a few collections, such as --interval 10.

With --long-names POLLS the servers are not fed: one collector served by
this script answers each of POLLS polls (the agent polls every 2 s) with 64
new servlets whose servlet name and page path are 1 MiB each, and the script
prints the agent's resident growth after each poll and at the end, against
the bytes of names sent.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_listener_check as records  # noqa: E402
import drill  # noqa: E402
import large_table_check as common  # noqa: E402


def stored(endpoint, server, servlet):
    query = (common.QUERY + "&where=SVLT_NAME%%3Dservlet%d" % servlet + "&where=SERVER_NAM%%3D%s" % server)
    status, body = endpoint.get(query, timeout=300)
    return status == 200 and json.loads(body)["count"] == 1


def stored_count(endpoint, server):
    query = common.QUERY + "&where=SERVER_NAM%%3D%s" % server
    status, body = endpoint.get(query, timeout=300)
    return json.loads(body)["count"] if status == 200 else -1


LONG = 1 << 20


def long_servlet_frame(poll, i):
    """A servlet sample whose servlet name and page path are 1 MiB each,
    distinct for every poll and servlet."""
    body = records.body_header(2, 9)
    records.numeric(body, 20, 4000000000)
    records.numeric(body, 21, 60)
    records.numeric(body, 272, 0)
    records.numeric(body, 261, i)
    records.numeric(body, 262, 1)
    records.numeric(body, 264, 1700000000000)
    records.text(body, 9, "/application")
    records.text(body, 267, "host")
    tag = "p%d-s%d-" % (poll, i)
    records.text(body, 270, tag + "n" * (LONG - len(tag)))
    records.text(body, 271, tag + "j" * (LONG - len(tag)))
    return records.framed(body)


class LongNamesCollector(records.ServedCollector):
    """Answers its first `polls` polls with 64 long-named servlets each, then
    with the end of the batch alone."""

    def __init__(self, sock, polls):
        self.budget_polls = polls
        super().__init__(sock)

    def batch_frames(self, poll):
        if poll >= self.budget_polls:
            return ()
        return (long_servlet_frame(poll, i) for i in range(64))


def long_names(agent_program, catalogue, polls, max_resident_mib, keep):
    folder = tempfile.mkdtemp(prefix="zoragent_longnames_")
    agent, collector = None, None
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        agent = drill.start_agent(agent_program, folder, collector_port, operator_port, catalogue, 2)
        endpoint = drill.Endpoint(operator_port, folder)
        endpoint.wait_healthy(agent)
        start_kib = drill.proc_status(agent.pid, "VmRSS")
        print("agent pid %d, resident %d MiB before the collector" % (agent.pid, start_kib // 1024))
        sock, answer = records.ping(collector_port, "longnames", 60)
        if not answer:
            sys.exit("the collector's ping was not answered")
        collector = LongNamesCollector(sock, polls)
        _, outcome = collector.follow(agent, polls, start_kib, max_resident_mib)
        time.sleep(5)
        alive = agent.poll() is None
        resident = drill.proc_status(agent.pid, "VmRSS") if alive else 0
        peak = drill.proc_status(agent.pid, "VmHWM") if alive else 0
        sent = min(collector.count("answered"), polls) * 64 * 2 * LONG
        print("%s: %d polls answered with %d MiB of names; resident +%d MiB (%d MiB, peak %d MiB); "
              "servlets stored %d" % (outcome, min(collector.count("answered"), polls), sent >> 20,
                                      (resident - start_kib) // 1024, resident // 1024, peak // 1024,
                                      stored_count(endpoint, "longnames") if alive else -1))
        trace = os.path.join(folder, "trace.log")
        if os.path.exists(trace):
            with open(trace, errors="replace") as f:
                for line in f:
                    if "bytes of resources" in line:
                        print("trace: " + line.strip()[:300])
    finally:
        if collector:
            collector.stop()
        drill.end([agent], folder, keep)


def polls(frames):
    """How many polls (type 2 frames) the collector that prints to frames has read."""
    with open(frames, errors="replace") as f:
        return sum(1 for line in f if line.startswith("type=2 "))


def watch(endpoint, agent, name, servlets, started, seconds, frames):
    """Counts the server's listed servlets every 2 s until all are listed,
    the agent ends or the seconds since started (the fed servers' collectors
    ended) pass; prints each new count, and the polls its collector read."""
    last, listed_all, first_poll = None, None, polls(frames)
    while time.time() - started <= seconds and agent.poll() is None:
        listed = stored_count(endpoint, name)
        if listed != last:
            print("%s: %d of %d servlets listed %.0f s after the fed servers' collectors ended" %
                  (name, listed, servlets, time.time() - started))
            sys.stdout.flush()
            last = listed
        if listed == servlets:
            listed_all = time.time() - started
            break
        time.sleep(2)
    print("%s: its collector read %d polls meanwhile" % (name, polls(frames) - first_poll))
    if listed_all is None:
        print("%s: not all %d servlets listed within %d s (last count %s)" % (name, servlets, seconds, last))
    else:
        print("%s: all %d servlets listed %.0f s after the fed servers' collectors ended" %
              (name, servlets, listed_all))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_program_options(parser)
    parser.add_argument("--servers", type=int, default=3)
    parser.add_argument("--servlets", type=int, default=999999)
    parser.add_argument("--max-resident-mib", type=int, default=9000)
    parser.add_argument("--together", action="store_true", help="every server sends its batch at once")
    parser.add_argument("--real-servlets", type=int, default=0,
                        help="then a further server sends this many servlets, before and after the others go")
    parser.add_argument("--watch", type=int, default=0, metavar="SECONDS",
                        help="then count realserver2's listed servlets for up to this long")
    parser.add_argument("--interval", type=int, default=3600, metavar="SECONDS",
                        help="the agent's collection interval")
    parser.add_argument("--long-names", type=int, default=0, metavar="POLLS",
                        help="only the long-names drill, with this many polls")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    agent_program, catalogue, collector_program = drill.programs(args)

    if args.long_names:
        long_names(agent_program, catalogue, args.long_names, args.max_resident_mib, args.keep)
        return

    folder = tempfile.mkdtemp(prefix="zoragent_budget_")
    agent = None
    collectors = []
    ended_by = time.time() + 1800
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        batch = os.path.join(folder, "servlets.batch")
        common.write_servlet_batch(batch, args.servlets)

        trace = os.path.join(folder, "trace.log")
        agent = drill.start_agent(agent_program, folder, collector_port, operator_port, catalogue, args.interval)
        endpoint = drill.Endpoint(operator_port, folder)
        endpoint.wait_healthy(agent)
        print("agent pid %d, resident %d MiB before any server" %
              (agent.pid, drill.proc_status(agent.pid, "VmRSS") // 1024))
        sys.stdout.flush()

        # The fed servers answer later polls with nothing new, so that a
        # short interval does not send their batches again.
        idle = os.path.join(folder, "idle.batch")
        with open(idle, "w") as f:
            f.write("# nothing new\n")

        def start(n, name=None, servlets=batch):
            name = name or "server%d" % n
            later = ["--batch", idle] if servlets == batch else []
            # The collector prints a line per frame the agent sends it.
            frames = os.path.join(folder, name + ".frames")
            with open(frames, "w") as out:
                collectors.append(subprocess.Popen(
                    [collector_program, "--port", str(collector_port), "--name", name, "--pid", str(40000 + n),
                     "--root", "/opt/" + name, "--batch", servlets] + later, stdout=out))
            return name, frames, collectors[-1]

        def feed(group, last=None):
            last = args.servlets - 1 if last is None else last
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
                    if name not in outcomes and stored(endpoint, name, last):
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
        if args.real_servlets:
            real_batch = os.path.join(folder, "real.batch")
            common.write_servlet_batch(real_batch, args.real_servlets)
            fed = list(collectors)
            for n, name in ((90, "realserver1"), (91, "realserver2")):
                if name == "realserver2":
                    # The fed servers' collectors go; their servers stay
                    # listed. The agent finds a collector gone at its next
                    # exchange (the idle test runs within two minutes).
                    for collector in fed:
                        drill.stop(collector)
                    ended_at = time.time()
                    gone_by, seen = time.time() + 180, False
                    while not seen and time.time() < gone_by:
                        time.sleep(2)
                        with open(trace, errors="replace") as f:
                            text = f.read()
                        seen = all("Application server server%d is no longer active" % n in text
                                   for n in range(1, args.servers + 1))
                    print("fed servers' collectors ended; %s after %.0f s" %
                          ("the agent saw every one go" if seen else "the agent had not seen every one go",
                           time.time() - gone_by + 180))
                if name == "realserver2" and args.watch:
                    watch(endpoint, agent, "realserver1", args.real_servlets, ended_at, args.watch,
                          os.path.join(folder, "realserver1.frames"))
                    continue
                feed([start(n, name, real_batch)], args.real_servlets - 1)
                print("%s: %d of its %d servlets stored" % (name, stored_count(endpoint, name),
                                                           args.real_servlets))
                sys.stdout.flush()
            if os.path.exists(trace):
                with open(trace, errors="replace") as f:
                    for line in f:
                        if "has no collector" in line or "more application servers without a collector" in line:
                            print("trace: " + line.strip()[:300])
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
