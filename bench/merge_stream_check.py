#!/usr/bin/env python3
"""The real zoragent fed, over loopback, resources that each come twice in
one batch: first with a long text, then with the same keys and no text. The
agent merges the second into the first, so the stored resource keeps the
text; the drill prints the agent's resident size after each poll.

    bench/merge_stream_check.py [--build build/release] [--agent PROGRAM]
                                [--rb FOLDER] [--type 53|55 ...] [--polls 10]
                                [--resources 60] [--text-mib 4]
                                [--max-resident-mib 4096] [--keep]

One collector served by this script answers each of --polls polls (the agent
polls every 2 s) with --resources new resources, each twice. Type 53 is an
allocation-failure detail (its text is key 1064), type 55 an environment
variable (its value is key 871); each --type runs with an agent of its own.
Bounded: a run stops feeding once the agent's resident size passes
--max-resident-mib, and ends after its polls or 20 minutes. The agent runs in
a temporary folder on free loopback ports; it is ended and the folder
removed at the end. --agent and --rb name another build; --collector is not
used (this script is the collector).
"""
import argparse
import os
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_listener_check as records  # noqa: E402
import drill  # noqa: E402


def text_field(key, data):
    return struct.pack(">III", 2, key, len(data)) + data


def resource_frame(sample_type, poll, i, data):
    """One resource's sample: distinct keys for every poll and resource, and
    the text data (empty for none)."""
    body = records.body_header(2, sample_type)
    records.numeric(body, 20, 4000000000)
    records.numeric(body, 21, 60)
    ident = poll * 100000 + i
    if sample_type == 53:
        records.numeric(body, 4, 4242)
        records.numeric(body, 1061, ident)
        if data:
            body.extend(text_field(1064, data))
    else:
        records.numeric(body, 833, ident)
        records.text(body, 870, "VAR_%d" % ident)
        if data:
            body.extend(text_field(871, data))
    return records.framed(body)


class MergeStreamCollector(records.ServedCollector):
    """Answers its first `polls` polls with `resources` new resources, each
    twice (the long text, then none), then with the end of the batch alone."""

    def __init__(self, sock, sample_type, polls, resources, data):
        self.sample_type, self.budget_polls, self.resources, self.data = sample_type, polls, resources, data
        super().__init__(sock)

    def batch_frames(self, poll):
        if poll >= self.budget_polls:
            return
        for i in range(self.resources):
            yield resource_frame(self.sample_type, poll, i, self.data)
            yield resource_frame(self.sample_type, poll, i, b"")


def run(agent_program, catalogue, sample_type, args):
    folder = tempfile.mkdtemp(prefix="zoragent_merge_")
    agent, collector = None, None
    data = b"t" * (args.text_mib << 20)
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        agent = drill.start_agent(agent_program, folder, collector_port, operator_port, catalogue, 2)
        endpoint = drill.Endpoint(operator_port, folder)
        endpoint.wait_healthy(agent)
        start_kib = drill.proc_status(agent.pid, "VmRSS")
        print("type %d: agent pid %d, resident %d MiB before the collector" %
              (sample_type, agent.pid, start_kib // 1024))
        sock, answer = records.ping(collector_port, "mergestream", 60)
        if not answer:
            sys.exit("the collector's ping was not answered")
        collector = MergeStreamCollector(sock, sample_type, args.polls, args.resources, data)
        seen, outcome = collector.follow(agent, args.polls, start_kib, args.max_resident_mib,
                                         "type %d " % sample_type)
        collector.stop()
        collector = None
        time.sleep(3)
        alive = agent.poll() is None
        resident = drill.proc_status(agent.pid, "VmRSS") if alive else 0
        peak = drill.proc_status(agent.pid, "VmHWM") if alive else 0
        polls = min(seen, args.polls)
        print("type %d: %s; %d polls answered with %d MiB of texts; resident %d MiB (+%d MiB), peak %d MiB" %
              (sample_type, outcome, polls, polls * args.resources * args.text_mib, resident // 1024,
               (resident - start_kib) // 1024, peak // 1024))
        lines = 0
        trace = os.path.join(folder, "trace.log")
        if os.path.exists(trace):
            with open(trace, errors="replace") as f:
                for line in f:
                    if "bytes of resources" in line:
                        lines += 1
                        if lines <= 2:
                            print("trace: " + line.strip()[:300])
        print("type %d: budget trace lines: %d" % (sample_type, lines))
        sys.stdout.flush()
    finally:
        if collector:
            collector.stop()
        drill.end([agent], folder, args.keep)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_program_options(parser)
    parser.add_argument("--type", type=int, action="append", choices=(53, 55))
    parser.add_argument("--polls", type=int, default=10)
    parser.add_argument("--resources", type=int, default=60)
    parser.add_argument("--text-mib", type=int, default=4)
    parser.add_argument("--max-resident-mib", type=int, default=4096)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    agent_program, catalogue = drill.agent_programs(args)
    for sample_type in args.type or (53, 55):
        run(agent_program, catalogue, sample_type, args)


if __name__ == "__main__":
    main()
