#!/usr/bin/env python3
"""The real zoragent fed, over loopback, batch after batch of new resources
whose names a peer chose so that the anchor's own hash is one value for all:
how long filing each batch takes, and the agent's CPU seconds in all.

    bench/anchor_spread_check.py [--before BUILD] [--after BUILD]
                                 [--kind workload|envvars ...] [--batches 6]
                                 [--resources 10000] [--cut-seconds 300]
                                 [--max-resident-mib 3072] [--keep]

One made-up server, served by this script, answers each of its first
--batches polls with --resources new resources (the agent polls every 2 s):
- workload: workload summaries (type 31) with sequential names whose request
  name and detail are alike ("/shop/r0000042" twice), so the exclusive-or of
  their two text hashes is 0;
- envvars: environment variables (type 55) whose names share their first
  and last four bytes ("ABCD_0000042_WXYZ").
For each batch: the agent's CPU seconds from the poll it answers to the next
poll (/proc/PID/stat), and the seconds from the batch's last byte to the
next poll (the filing; at least what is left of the 2-s interval). The
reference: flat (the last batch's seconds to the next poll at most twice the
second's) and at most 15 s of CPU in all. Bounded: a run stops at --cut-seconds or when the agent's
resident size passes --max-resident-mib, and says where it was. Each kind
runs with an agent of its own, in a temporary folder on free loopback ports;
it is ended and the folder removed at the end. --before names a release tree
of the code as it was (its rb/zormsg is its catalogue); --after is this
checkout's.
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

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """The process's user and system CPU seconds, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / TICK


def workload_frame(n):
    body = records.body_header(2, 31)
    records.numeric(body, 20, 4000000000)
    records.numeric(body, 21, 60)
    records.numeric(body, 4, 4242)
    records.numeric(body, 700, 1)
    records.numeric(body, 314, 1)
    records.numeric(body, 703, 5)
    name = "/shop/r%07d" % n
    records.text(body, 701, name)
    records.text(body, 702, name)
    return records.framed(body)


def envvar_frame(n):
    body = records.body_header(2, 55)
    records.numeric(body, 20, 4000000000)
    records.numeric(body, 21, 60)
    records.numeric(body, 833, 1)
    records.text(body, 870, "ABCD_%07d_WXYZ" % n)
    records.text(body, 871, "v")
    return records.framed(body)


FRAMES = {"workload": workload_frame, "envvars": envvar_frame}


class SpreadCollector(records.ServedCollector):
    """Answers its first `batches` polls with `resources` new resources each,
    then with the end of the batch alone; notes when each poll came, with the
    agent's CPU then, and when each batch's last byte went."""

    def __init__(self, sock, pid, frame, batches, resources):
        self.pid, self.frame, self.batches, self.resources = pid, frame, batches, resources
        self.polled, self.sent = [], {}
        self.notes = threading.Lock()
        super().__init__(sock)

    def batch_frames(self, poll):
        with self.notes:
            self.polled.append((time.monotonic(), cpu_seconds(self.pid)))
        if poll >= self.batches:
            return
        first = poll * self.resources
        yield b"".join(self.frame(first + i) for i in range(self.resources))
        with self.notes:
            self.sent[poll] = time.monotonic()

    def progress(self):
        with self.notes:
            return list(self.polled), dict(self.sent)


def run(build, label, args):
    program = drill.program_of(build)
    catalogue = os.path.join(build, "rb", "zormsg")
    results = {}
    for kind in args.kind:
        folder = tempfile.mkdtemp(prefix="zoragent_spread_")
        agent, collector = None, None
        try:
            collector_port, operator_port = drill.free_port(), drill.free_port()
            agent = drill.start_agent(program, folder, collector_port, operator_port, catalogue, 2)
            endpoint = drill.Endpoint(operator_port, folder)
            endpoint.wait_healthy(agent)
            start_kib = drill.proc_status(agent.pid, "VmRSS")
            sock, answer = records.ping(collector_port, "spread" + kind, 60)
            if not answer:
                raise RuntimeError("the collector's ping was not answered")
            collector = SpreadCollector(sock, agent.pid, FRAMES[kind], args.batches, args.resources)
            started, outcome = time.monotonic(), None
            while outcome is None:
                time.sleep(0.5)
                polled, _ = collector.progress()
                if len(polled) > args.batches:
                    outcome = "all %d batches filed" % args.batches
                elif agent.poll() is not None:
                    outcome = "agent ended"
                elif drill.proc_status(agent.pid, "VmRSS") // 1024 > args.max_resident_mib:
                    outcome = "cut past %d MiB" % args.max_resident_mib
                elif time.monotonic() - started > args.cut_seconds:
                    outcome = "cut after %d s" % args.cut_seconds
            polled, sent = collector.progress()
            now_cpu = cpu_seconds(agent.pid)
            # What the stored resources hold: alike in both builds when both
            # filed them all.
            grown = (drill.proc_status(agent.pid, "VmRSS") - start_kib) // 1024
            print("%-6s %-8s resident +%d MiB since the first batch" % (label, kind, grown))
            batches = []
            for b in range(min(args.batches, len(polled))):
                if b + 1 < len(polled):
                    cpu = polled[b + 1][1] - polled[b][1]
                    filing = polled[b + 1][0] - sent[b] if b in sent else None
                    batches.append((cpu, filing))
                else:
                    # Still filing when the run was cut.
                    cpu = now_cpu - polled[b][1] if now_cpu is not None else float("nan")
                    batches.append((cpu, None))
            total = sum(cpu for cpu, _ in batches)
            results[kind] = (outcome, batches, total)
            print("%-6s %-8s %s; agent CPU %.1f s in all" % (label, kind, outcome, total))
            for b, (cpu, filing) in enumerate(batches):
                print("%-6s %-8s batch %d: %.2f s CPU, %s to the next poll" %
                      (label, kind, b + 1, cpu, "%.2f s" % filing if filing is not None else "still filing"))
            sys.stdout.flush()
        finally:
            if collector:
                collector.stop()
            drill.end([agent], folder, args.keep)
    return results


def report(label, results):
    for kind, (outcome, batches, total) in results.items():
        if len(batches) < 2 or batches[-1][1] is None:
            print("%-6s %-8s reference (flat, at most 15 s CPU): not reached (%s)" % (label, kind, outcome))
            continue
        second, last = batches[1], batches[-1]
        flat = last[1] <= 2 * second[1]
        print("%-6s %-8s last/second batch: %.2f/%.2f s to the next poll (%.2fx, reference 2x), "
              "%.2f/%.2f s CPU; CPU in all %.1f s (reference 15 s, %.2fx): %s" %
              (label, kind, last[1], second[1], last[1] / second[1], last[0], second[0], total, total / 15.0,
               "met" if flat and total <= 15 else "MISSED"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_build_options(parser)
    parser.add_argument("--kind", action="append", choices=sorted(FRAMES))
    parser.add_argument("--batches", type=int, default=6)
    parser.add_argument("--resources", type=int, default=10000)
    parser.add_argument("--cut-seconds", type=int, default=300)
    parser.add_argument("--max-resident-mib", type=int, default=3072)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    args.kind = args.kind or ["workload", "envvars"]
    _, failed = drill.each_build(run, args, report)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
