#!/usr/bin/env python3
"""The real zoragent fed string abbreviations by made-up servers, over
loopback: does what they define stay bounded while they come and go, and is
a well-behaved server still served afterwards?

    bench/abbreviation_budget_check.py [--build build/release] [--agent PROGRAM]
                                       [--rb FOLDER] [--leaving 24] [--staying 6]
                                       [--definitions 4000] [--full-kib 60]
                                       [--servlets 200] [--limit-mib 1536]
                                       [--max-resident-mib 6000] [--keep]

Each made-up server (a new name each time) pings, answers its first poll with
--definitions abbreviation definitions (sample type 59) whose full strings
are --full-kib KiB each (4,000 x 60 KiB = 234 MiB, within the agent's batch
cap), and its later polls with the end of the batch alone. --leaving servers
close once their second poll is answered; then --staying servers do the same
but stay connected. The resident size of the agent is printed after each
server, and the peak at the end; the run passes when the agent stayed at or
below --limit-mib throughout. Then a well-behaved server ("good") connects,
answers every poll with --servlets servlets, and the script checks that the
operator rows route of the servlet table lists all of them.

Bounded: the script stops feeding once the agent's resident size passes
--max-resident-mib (an agent without a bound on abbreviations reaches it),
every wait has a time limit, and the whole run ends after 20 minutes. The
agent runs in a temporary folder on free loopback ports, polling every 2 s;
it is ended and the folder removed at the end. This script is the collector
(--collector is not used).
"""
import argparse
import struct
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_listener_check as records  # noqa: E402
import drill  # noqa: E402
import large_table_check  # noqa: E402

ROWS = large_table_check.QUERY + "&where=SERVER_NAM%3Dgood"


def definition_frame(abbreviation, full):
    """A string abbreviation sample: key 1020 the full string, 1021 the
    abbreviation."""
    body = records.body_header(2, 59)
    records.numeric(body, 4, 4242)
    body.extend(struct.pack(">III", 2, 1020, len(full)) + full)
    records.text(body, 1021, abbreviation)
    return records.framed(body)


class DefiningCollector(records.ServedCollector):
    """Its first poll answered with the definitions, the later ones empty."""

    def __init__(self, sock, frames):
        self.frames = frames
        super().__init__(sock)

    def batch_frames(self, poll):
        return self.frames if poll == 0 else ()


class ServletCollector(records.ServedCollector):
    """Every poll answered with the same servlets, so none ages out."""

    def __init__(self, sock, servlets):
        self.servlets = [large_table_check.servlet_frame(i) for i in range(servlets)]
        super().__init__(sock)

    def batch_frames(self, poll):
        return self.servlets


def resident_mib(agent):
    return drill.proc_status(agent.pid, "VmRSS") // 1024


def run(agent_program, catalogue, args):
    folder = tempfile.mkdtemp(prefix="zoragent_abbreviations_")
    agent, collectors = None, []
    full = b"F" * (args.full_kib << 10)
    frames = [definition_frame("#%d" % n, full) for n in range(args.definitions)]
    ended_by = time.monotonic() + 1200
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        agent = drill.start_agent(agent_program, folder, collector_port, operator_port, catalogue, 2)
        endpoint = drill.Endpoint(operator_port, folder)
        endpoint.wait_healthy(agent)
        peak = resident_mib(agent)
        print("agent %s pid %d: resident %d MiB before the collectors; each server defines %d MiB" %
              (agent_program, agent.pid, peak, len(frames) * len(frames[0]) >> 20))
        sys.stdout.flush()
        outcome = "all servers fed"
        for n in range(args.leaving + args.staying):
            staying = n >= args.leaving
            name = "%s%d" % ("stay" if staying else "leave", n)
            sock, answer = records.ping(collector_port, name, 60)
            if not answer:
                outcome = "the ping of %s was not answered" % name
                sock.close()
                break
            collector = DefiningCollector(sock, frames)
            collectors.append(collector)
            # The definitions and one empty batch after them: every definition
            # was read and filed.
            while collector.count("answered") < 2 and agent.poll() is None and time.monotonic() < ended_by:
                peak = max(peak, resident_mib(agent))
                if peak > args.max_resident_mib:
                    break
                time.sleep(0.1)
            if not staying:
                collector.stop()
                collectors.remove(collector)
                # The agent finds it gone at its next poll.
                time.sleep(2.5)
            resident = resident_mib(agent)
            peak = max(peak, resident)
            print("server %2d (%s): resident %d MiB, peak so far %d MiB" %
                  (n + 1, "stays" if staying else "left", resident, peak))
            sys.stdout.flush()
            if agent.poll() is not None:
                outcome = "agent ended"
                break
            if peak > args.max_resident_mib:
                outcome = "stopped feeding: resident passed %d MiB" % args.max_resident_mib
                break
            if time.monotonic() > ended_by:
                outcome = "time bound passed"
                break
        print(outcome)

        listed = -1
        if agent.poll() is None and peak <= args.max_resident_mib:
            sock, answer = records.ping(collector_port, "good", 60)
            if answer:
                collectors.append(ServletCollector(sock, args.servlets))
                deadline = min(ended_by, time.monotonic() + 120)
                while time.monotonic() < deadline:
                    status, body = endpoint.get(ROWS, timeout=120)
                    listed = json.loads(body).get("count", -1) if status == 200 else -1
                    if listed == args.servlets:
                        break
                    time.sleep(1)
            else:
                sock.close()
        peak = max(peak, resident_mib(agent), drill.proc_status(agent.pid, "VmHWM") // 1024)
        print("well-behaved server: %d of %d servlets listed through the operator rows route" %
              (listed, args.servlets))
        print("peak resident %d MiB (limit %d MiB): %s" %
              (peak, args.limit_mib, "within" if peak <= args.limit_mib else "PAST THE LIMIT"))
        refusals = 0
        trace = os.path.join(folder, "trace.log")
        if os.path.exists(trace):
            with open(trace, errors="replace") as f:
                for line in f:
                    if "budget of abbreviation bytes" in line:
                        refusals += 1
                        if refusals <= 2:
                            print("trace: " + line.strip()[:300])
        print("abbreviation budget trace lines: %d" % refusals)
        ok = listed == args.servlets and peak <= args.limit_mib
        print("PASS" if ok else "FAIL")
        return ok
    finally:
        for collector in collectors:
            collector.stop()
        drill.end([agent], folder, args.keep)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_program_options(parser)
    parser.add_argument("--leaving", type=int, default=24)
    parser.add_argument("--staying", type=int, default=6)
    parser.add_argument("--definitions", type=int, default=4000)
    parser.add_argument("--full-kib", type=int, default=60)
    parser.add_argument("--servlets", type=int, default=200)
    parser.add_argument("--limit-mib", type=int, default=1536)
    parser.add_argument("--max-resident-mib", type=int, default=6000)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    agent_program, catalogue = drill.agent_programs(args)
    sys.exit(0 if run(agent_program, catalogue, args) else 1)


if __name__ == "__main__":
    main()
