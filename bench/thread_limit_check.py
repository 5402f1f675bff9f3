#!/usr/bin/env python3
"""The real zoragent when no further thread can start, as in a container out
of pids: does one large batch end it?

    bench/thread_limit_check.py [--build build/release] [--agent PROGRAM]
                                [--rb FOLDER] [--batch-mib 72] [--frame-kib 8192]
                                [--uid 61234]
                                [--interval 5] [--keep]

Builds nothing: the release tree must hold agent/zoragent (or --agent names
another build, with --rb its message catalogue). The agent runs in a
temporary folder on free loopback ports as the user id --uid (no account is
needed; it must run nothing else, since the limit counts every thread of the
user; root is never limited). It needs no CAP_SYS_RESOURCE: the limit is
set by a child running as that user.

A made-up collector pings and answers the agent's requests. At its first
poll the drill sets the agent's limit of processes and threads (RLIMIT_NPROC)
to the threads its user runs at that moment, so that no thread can start;
the collector then answers with --batch-mib MiB of samples of a type the
agent skips, in frames of --frame-kib KiB, and the end of the batch. Printed: whether
the agent is alive 5 s later (if not, how it ended and the last lines of its
standard error), whether its health route answers, and its trace lines about
handing memory back. If it lives, the limit is lifted and the next poll gets
the same batch: the agent's threads after each batch show whether the
hand-back thread started once a thread could. Bounded: two batches at most, the
run ends within about 3 minutes, the agent is ended and the folder removed.
"""
import argparse
import os
import resource
import signal
import socket
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
from batch_budget_check import answer, framed, ping, read_frame, text  # noqa: E402



class Collector(threading.Thread):
    """Answers requests; each poll waits for a go from the drill, then gets
    the batch it was given (nothing but the end of the batch when none)."""

    def __init__(self, port, frame_bytes):
        super().__init__(daemon=True)
        self.port = port
        self.frame_bytes = frame_bytes
        self.polled = threading.Event()
        self.go = threading.Event()
        self.batch_bytes = 0
        self.sent = threading.Event()
        self.stop = threading.Event()
        self.error = None

    def run(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=300) as connection:
                connection.sendall(ping("threads", 47001))
                while not self.stop.is_set():
                    frame = read_frame(connection)
                    if frame is None:
                        return
                    data_type, record_type, correlator = frame
                    if data_type != 1 or record_type == 5:
                        continue
                    if record_type != 2:
                        connection.sendall(answer(correlator))
                        continue
                    self.polled.set()
                    if not self.go.wait(120):
                        return
                    self.go.clear()
                    left, self.batch_bytes = self.batch_bytes, 0
                    while left > 0:
                        size = min(left, self.frame_bytes)
                        connection.sendall(framed(struct.pack(">HHI", 2, 2, 18) + text(1, "x" * (size - 20))))
                        left -= size
                    connection.sendall(framed(struct.pack(">HHI", 2, 2, 998)))
                    self.sent.set()
        except OSError as e:
            self.error = e

    def answer_poll(self, batch_bytes, seconds=120):
        """Waits for the next poll and answers it with the batch."""
        if not self.polled.wait(seconds):
            return False
        self.polled.clear()
        self.sent.clear()
        self.batch_bytes = batch_bytes
        self.go.set()
        return self.sent.wait(seconds)


def user_threads(uid):
    count = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/status" % entry) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            if int(fields["Uid"].split()[0]) == uid:
                count += int(fields["Threads"])
        except (OSError, KeyError, ValueError):
            pass
    return count


def set_thread_limit(pid, uid, limit):
    """Sets the soft limit of the agent's user's processes and threads from
    a child running as that user: a root without CAP_SYS_RESOURCE may not
    change another user's limits, a process of the same user may. The hard
    limit stays as it is, so the soft one can be lifted again."""
    child = os.fork()
    if child == 0:
        try:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
            hard = resource.prlimit(pid, resource.RLIMIT_NPROC)[1]
            resource.prlimit(pid, resource.RLIMIT_NPROC, (hard if limit is None else limit, hard))
            os._exit(0)
        except BaseException:
            os._exit(1)
    return os.waitpid(child, 0)[1] == 0


def hand_back_lines(trace):
    try:
        with open(trace, errors="replace") as f:
            return [line.rstrip() for line in f if "handed back" in line or "hand their memory back" in line]
    except OSError:
        return []


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(drill.TOP, "build", "release"))
    parser.add_argument("--agent")
    parser.add_argument("--rb")
    parser.add_argument("--batch-mib", type=int, default=72)
    parser.add_argument("--frame-kib", type=int, default=8192)
    parser.add_argument("--uid", type=int, default=61234)
    parser.add_argument("--interval", type=int, default=5)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the agent is started as --uid")
    if user_threads(args.uid) != 0:
        sys.exit("user id %d already runs something" % args.uid)
    agent_program, catalogue = drill.agent_programs(args)
    batch_bytes = args.batch_mib << 20

    folder = tempfile.mkdtemp(prefix="zoragent_threadlimit_")
    os.chown(folder, args.uid, args.uid)
    agent, collector = None, None
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        trace = os.path.join(folder, "trace.log")
        errors_file = os.path.join(folder, "stderr.log")
        errors = open(errors_file, "w")

        def as_user():
            os.setgroups([])
            os.setgid(args.uid)
            os.setuid(args.uid)

        agent = drill.start_agent(agent_program, folder, collector_port, operator_port, catalogue, args.interval,
                                  preexec_fn=as_user, stdout=errors, stderr=errors)
        endpoint = drill.Endpoint(operator_port, folder)
        endpoint.wait_healthy(agent)

        collector = Collector(collector_port, args.frame_kib << 10)
        collector.start()
        if not collector.polled.wait(120):
            sys.exit("no poll came: %s" % collector.error)
        threads = user_threads(args.uid)
        if not set_thread_limit(agent.pid, args.uid, threads):
            sys.exit("the limit could not be set")
        print("agent %s: %d MiB batch with its user's limit at its %d threads" %
              (agent_program, args.batch_mib, threads))
        if not collector.answer_poll(batch_bytes):
            print("batch not sent: %s" % collector.error)
        time.sleep(5)
        alive = agent.poll() is None
        if not alive:
            errors.flush()
            with open(errors_file, errors="replace") as f:
                last = [line.rstrip() for line in f if line.strip()]
            how = agent.returncode
            name = signal.Signals(-how).name if how < 0 else "exit %d" % how
            print("agent ended: %s; its standard error ends: %s" % (name, " / ".join(last[-2:]) or "(nothing)"))
            return
        try:
            health = endpoint.get("/v1/health", timeout=10)[0]
        except OSError as e:
            health = str(e)
        print("agent alive 5 s after the batch; health %s; %d threads; resident %d MiB" %
              (health, user_threads(args.uid), drill.proc_status(agent.pid, "VmRSS") // 1024))
        for line in hand_back_lines(trace):
            print("  trace: %s" % line)

        if not set_thread_limit(agent.pid, args.uid, None):
            sys.exit("the limit could not be lifted")
        if not collector.answer_poll(batch_bytes):
            print("second batch not sent: %s" % collector.error)
            return
        time.sleep(8)
        print("limit lifted, the same batch again: agent %s 8 s later; %d threads; resident %d MiB" %
              ("alive" if agent.poll() is None else "ended", user_threads(args.uid),
               drill.proc_status(agent.pid, "VmRSS") // 1024))
    finally:
        if collector:
            collector.stop.set()
            collector.go.set()
        drill.end([agent], folder, args.keep)


if __name__ == "__main__":
    main()
