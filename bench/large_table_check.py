#!/usr/bin/env python3
"""The real zoragent with 100,000 stored servlets, read through the operator
endpoint: answer times and the agent's resident size.

    bench/large_table_check.py [--build build/release] [--collector PROGRAM]
                               [--servlets 100000] [--answers 10] [--keep]

Builds nothing: the release tree must hold agent/zoragent (cmake --build
build/release --target zoragent), and the collector is the test tree's
zor_test_collector unless named (cmake --build build/test --target
zor_test_collector). The agent runs in a temporary folder on free loopback
ports; zor_test_collector feeds it one batch of servlets through the
collector port. Once the rows query answers every servlet, the script asks
for the table --answers times, checks that every answer holds all rows, and
prints each answer's time, the median, and the resident size before the
first answer, after the last and 15 s after the last; times are curl's, to the last byte, where
curl is installed. Where the folder holds "operator.token",
every request carries it as a bearer token. Both processes are ended and the
folder removed at the end (kept with --keep).
"""
import argparse
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
from drill import TOP  # noqa: E402

QUERY = "/v1/tables/ZORSERVLT/rows?where=PARMA%3DTOP%3BNEW_SAMP%3B1"


def servlet_frame(i):
    """One servlet sample (type 9) as the collector writes it, length first."""
    body = bytearray(struct.pack(">HHI", 2, 2, 9))

    def numeric(key, value):
        body.extend(struct.pack(">IIq", 1, key, value))

    def text(key, value):
        data = value.encode()
        body.extend(struct.pack(">III", 2, key, len(data)) + data)

    numeric(20, 4000000000)
    numeric(21, 60)
    numeric(272, i % 2)
    numeric(261, i)
    numeric(262, i % 7)
    numeric(264, 1700000000000)
    text(9, "/application%d" % (i % 50))
    text(267, "host")
    text(270, "servlet%d" % i)
    text(271, "/path/page%d.jsp" % i)
    return struct.pack(">I", len(body)) + bytes(body)


def write_servlet_batch(path, count):
    """A collector --batch file of servlets 0..count-1, one frame a line in hex."""
    with open(path, "w") as f:
        for i in range(count):
            f.write(servlet_frame(i).hex() + "\n")


def resident_kib(pid):
    return drill.proc_status(pid, "VmRSS")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(TOP, "build", "release"))
    parser.add_argument("--collector", default=os.path.join(TOP, "build", "test", "tests", "zor_test_collector"))
    parser.add_argument("--servlets", type=int, default=100000)
    parser.add_argument("--answers", type=int, default=10)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    args.build = os.path.abspath(args.build)  # the agent runs in its own folder
    agent_program = os.path.join(args.build, "agent", "zoragent")
    collector_program = os.path.abspath(args.collector)
    for program in (agent_program, collector_program):
        if not os.access(program, os.X_OK):
            sys.exit("missing %s: build zoragent (release tree) and zor_test_collector (test tree)" % program)

    folder = tempfile.mkdtemp(prefix="zoragent_large_table_")
    # Answers land in memory where the machine has a memory file system, in a
    # folder of the drill's own there too, so no disk is timed.
    answers = tempfile.mkdtemp(prefix="zoragent_answers_", dir="/dev/shm" if os.path.isdir("/dev/shm") else folder)
    agent = collector = None
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        batch = os.path.join(folder, "servlets.batch")
        write_servlet_batch(batch, args.servlets)

        agent = drill.start_agent(agent_program, folder, collector_port, operator_port,
                                  os.path.join(args.build, "rb", "zormsg"), 3600)
        endpoint = drill.Endpoint(operator_port, folder)
        endpoint.wait_healthy(agent)

        collector = subprocess.Popen([collector_program, "--port", str(collector_port), "--batch", batch],
                                     stdout=subprocess.DEVNULL)
        loaded_at = time.time()
        deadline = loaded_at + 600
        # Stored once the batch's last servlet is: asked for alone, so that
        # no large answer comes before the resident size is first read.
        last = QUERY + "&where=SVLT_NAME%%3Dservlet%d" % (args.servlets - 1)
        while True:
            status, body = endpoint.get(last)
            if status == 200 and json.loads(body)["count"] == 1:
                break
            if agent.poll() is not None or time.time() > deadline:
                sys.exit("the servlets were not stored (last answer %d)" % status)
            time.sleep(1)
        print("stored %d servlets in %.1f s (agent pid %d)" % (args.servlets, time.time() - loaded_at, agent.pid))
        sys.stdout.flush()

        time.sleep(2)
        before = resident_kib(agent.pid)
        times = []
        curl = shutil.which("curl")
        firsts = []  # to the first byte: the agent's work before it sends
        for n in range(args.answers):
            if curl:  # timed as an operator's curl sees it, to the last byte
                body_file = os.path.join(answers, "answer.json")
                command = [curl, "-s", "-o", body_file, "-w", "%{http_code} %{time_total} %{time_starttransfer}"]
                for name, value in endpoint.headers().items():
                    command += ["-H", "%s: %s" % (name, value)]
                code, total, first = subprocess.run(command + ["http://127.0.0.1:%d%s" % (operator_port, QUERY)],
                                                    capture_output=True, text=True, check=False).stdout.split()
                status, elapsed = int(code), float(total)
                firsts.append(float(first))
                with open(body_file, "rb") as f:
                    body = f.read()
                os.unlink(body_file)
            else:
                start = time.perf_counter()
                status, body = endpoint.get(QUERY)
                elapsed = time.perf_counter() - start
            answer = json.loads(body)
            rows = len(answer.get("rows", []))
            ok = status == 200 and answer.get("count") == args.servlets and rows == args.servlets
            times.append(elapsed)
            print("answer %2d: %6.3f s, %d bytes, %d rows%s, resident %d MiB" %
                  (n + 1, elapsed, len(body), rows, "" if ok else " INCOMPLETE", resident_kib(agent.pid) // 1024))
            if not ok:
                sys.exit("answer %d does not hold every row" % (n + 1))
        after = resident_kib(agent.pid)
        print("median answer: %.3f s (target at most 0.3 s)" % statistics.median(times))
        if firsts:
            print("median to the first byte: %.3f s" % statistics.median(firsts))
        print("resident: %d MiB before the first answer, %d MiB after the last: %+d MiB (target at most +200 MiB)" %
              (before // 1024, after // 1024, (after - before) // 1024))
        sys.stdout.flush()
        # What the answers' freed memory leaves once the agent is quiet.
        time.sleep(15)
        quiet = resident_kib(agent.pid)
        print("resident 15 s after the last answer: %d MiB (%+d MiB)" % (quiet // 1024, (quiet - before) // 1024))
    finally:
        shutil.rmtree(answers, ignore_errors=True)
        drill.end([collector, agent], folder, args.keep)


if __name__ == "__main__":
    main()
