#!/usr/bin/env python3
"""The real zoragent asked to redefine string abbreviations it must refuse:
do later samples still show the text the collector no longer means?

    bench/abbreviation_refusal_check.py [--before BUILD] [--after build/release]
                                        [--fillers 2] [--definitions 4000] [--keep]

One collector ("drill") stays connected throughout. Its first batch defines
#x0..#x9 and #y0..#y9 as twenty servlet names, and twenty more abbreviations
of 60 KiB each, so it holds more than its share of the abbreviation budget
(1 MiB), and files twenty servlets of application /first through them. Then
--fillers made-up servers stay connected and each define --definitions
abbreviations of 60 KiB (4,000: 234 MiB, within the agent's batch cap): the
process's budget of abbreviation bytes (256 MiB beyond the shares) is used
up. The drill collector's next batch redefines #x0..#x9 with longer texts
(refused at the budget) and #y0..#y9 with full strings of 64 KiB and one byte
(refused for their length), then files twenty servlets of application
/second through them. The figure is how many of those rows, read through the
operator rows route, show the earlier text: each build is run in turn
(--before, then --after) and both figures are printed; the reference is 0
of 10 for each kind of refusal.

The agent runs in a temporary folder on free loopback ports, polling every
2 s; every wait has a time limit and the folder is removed at the end. This
script is the collector (--collector is not used).
"""
import argparse
import json
import os
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import abbreviation_budget_check as budget  # noqa: E402
import collector_listener_check as records  # noqa: E402
import drill  # noqa: E402

KINDS = (("budget", "#x"), ("length", "#y"))
NAMES = 10
FULL_LIMIT = 64 << 10


def servlet_frame(application, servlet):
    """A servlet sample (type 9) whose servlet name is given (an
    abbreviation here); its own numbers keep it a valid interval sample."""
    body = records.body_header(2, 9)
    for key, value in ((20, 4000000000), (21, 60), (272, 0), (261, 1), (262, 0), (264, 1700000000000)):
        records.numeric(body, key, value)
    records.text(body, 9, application)
    records.text(body, 267, "host")
    records.text(body, 270, servlet)
    records.text(body, 271, "/page.jsp")
    return records.framed(body)


def old_name(kind, n):
    return "servlet-%s-%d" % (kind, n)


class QueuedCollector(records.ServedCollector):
    """Answers each poll with the definitions queued for it, if any, then
    the standing samples: a resource that a batch leaves out is obsolete and
    no longer listed."""

    def __init__(self, sock):
        self.queued = []
        self.standing = []
        self.queue_lock = threading.Lock()
        super().__init__(sock)

    def queue(self, frames, standing):
        """frames once, at the head of the next batch; standing from then on."""
        with self.queue_lock:
            self.queued.append((frames, standing))

    def pending(self):
        with self.queue_lock:
            return len(self.queued)

    def batch_frames(self, poll):
        with self.queue_lock:
            once = []
            if self.queued:
                once, self.standing = self.queued.pop(0)
            return once + self.standing


def rows_of(endpoint, application):
    query = "/v1/tables/ZORSERVLT/rows?" + urllib.parse.urlencode(
        [("where", "PARMA=TOP;NEW_SAMP;1"), ("where", "SERVER_NAM=drill"), ("where", "APPL_NAME=" + application)])
    status, body = endpoint.get(query, timeout=120)
    return json.loads(body).get("rows", []) if status == 200 else []


def wait_rows(endpoint, application, count, agent, seconds):
    deadline = time.monotonic() + seconds
    while True:
        rows = rows_of(endpoint, application)
        if len(rows) >= count or agent.poll() is not None or time.monotonic() > deadline:
            return rows
        time.sleep(1)


def wait_answered(collector, batches, agent, seconds):
    deadline = time.monotonic() + seconds
    while collector.count("answered") < batches and agent.poll() is None and time.monotonic() < deadline:
        time.sleep(0.2)
    return collector.count("answered") >= batches


def run(build, label, args):
    """{kind: (rows with the old text, rows with the abbreviation)} for one
    build; raises RuntimeError when a step does not happen in time."""
    program = drill.program_of(build)
    catalogue = os.path.join(build, "rb", "zormsg")
    folder = tempfile.mkdtemp(prefix="zoragent_refusal_")
    agent, collectors = None, []
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        agent = drill.start_agent(program, folder, collector_port, operator_port, catalogue, 2)
        endpoint = drill.Endpoint(operator_port, folder)
        endpoint.wait_healthy(agent)

        sock, answer = records.ping(collector_port, "drill", 60)
        if not answer or answer[0] != 2:  # 2: success on the wire
            sock.close()
            raise RuntimeError("the drill collector's ping was answered %s" % (answer,))
        mine = QueuedCollector(sock)
        collectors.append(mine)
        first = []
        for kind, prefix in KINDS:
            first += [budget.definition_frame("%s%d" % (prefix, n), old_name(kind, n).encode()) for n in range(NAMES)]
        first += [budget.definition_frame("#f%d" % n, b"F" * (60 << 10)) for n in range(20)]
        servlets = [servlet_frame("/first", "%s%d" % (prefix, n)) for _, prefix in KINDS for n in range(NAMES)]
        mine.queue(first, servlets)
        rows = wait_rows(endpoint, "/first", 2 * NAMES, agent, 60)
        expanded = sum(1 for row in rows if row.get("svlt_name", "").startswith("servlet-"))
        if expanded != 2 * NAMES:
            raise RuntimeError("the first servlets were not filed expanded (%d of %d)" % (expanded, 2 * NAMES))

        full = b"F" * (60 << 10)
        fill = [budget.definition_frame("#%d" % n, full) for n in range(args.definitions)]
        for n in range(args.fillers):
            sock, answer = records.ping(collector_port, "filler%d" % n, 60)
            if not answer or answer[0] != 2:  # 2: success on the wire
                sock.close()
                raise RuntimeError("the ping of filler%d was answered %s" % (n, answer))
            filler = budget.DefiningCollector(sock, fill)
            collectors.append(filler)
            # Its definitions and one empty batch after them: all were filed.
            if not wait_answered(filler, 2, agent, 300):
                raise RuntimeError("filler%d's definitions were not all read" % n)

        second = []
        for n in range(NAMES):
            second.append(budget.definition_frame("#x%d" % n, ("renamed-budget-%d-" % n).encode() +
                                                   b"R" * (62 << 10)))
            second.append(budget.definition_frame("#y%d" % n, b"L" * (FULL_LIMIT + 1)))
        servlets = [servlet_frame("/second", "%s%d" % (prefix, n)) for _, prefix in KINDS for n in range(NAMES)]
        answered = mine.count("answered")
        mine.queue(second, servlets)
        if not wait_answered(mine, answered + 1, agent, 60) or mine.pending():
            raise RuntimeError("the redefinitions were not read")
        rows = wait_rows(endpoint, "/second", 2 * NAMES, agent, 60)
        names = [row.get("svlt_name", "") for row in rows]
        figures = {}
        for kind, prefix in KINDS:
            old = sum(1 for name in names if name in {old_name(kind, n) for n in range(NAMES)})
            abbreviated = sum(1 for name in names if name in {"%s%d" % (prefix, n) for n in range(NAMES)})
            figures[kind] = (old, abbreviated)
        refused = 0
        trace = os.path.join(folder, "trace.log")
        if os.path.exists(trace):
            with open(trace, errors="replace") as f:
                refused = sum(1 for line in f if "budget of abbreviation bytes" in line)
        print("%-6s %s: %d rows of /second; abbreviation budget trace lines: %d" %
              (label, program, len(rows), refused))
        sys.stdout.flush()
        return figures
    finally:
        for collector in collectors:
            collector.stop()
        drill.end([agent], folder, args.keep)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_build_options(parser)
    parser.add_argument("--fillers", type=int, default=2)
    parser.add_argument("--definitions", type=int, default=4000)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    def report(label, figures):
        for kind, _ in KINDS:
            old, abbreviated = figures[kind]
            print("%-6s refused for its %-6s: %2d of %d rows show the earlier text, %2d the abbreviation" %
                  (label, kind, old, NAMES, abbreviated))

    results, failed = drill.each_build(run, args, report)
    if "after" in results:
        for kind, _ in KINDS:
            old, abbreviated = results["after"][kind]
            met = old == 0 and abbreviated == NAMES
            before = results.get("before", {}).get(kind)
            change = " (before: %d of %d)" % (before[0], NAMES) if before else ""
            print("refused for its %-6s reference 0 of %d rows with the earlier text: %s, %d%s" %
                  (kind, NAMES, "met" if met else "MISSED", old, change))
            failed |= not met
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
