#!/usr/bin/env python3
"""The real zoragent's collector listener under peers that would hold it or
fill it, over loopback, for two builds side by side (before and after):

  held    a new collector's ping answer time while a known server's
          connectivity test is held (its collector answers --hold s late);
  frames  peak resident growth (VmHWM) for 64 first frames announcing
          16 MiB each, each peer sending its body until closed;
  trace   trace growth for --connections connections closed at the
          listener's cap of 64 waiting (a window of 100 kept open);
  tracefiles  the trace files' peak bytes on disk while 4 peers churn pings
          (connect, ping, read the answer, close) for --churn s, with every
          unit's trace on (ZOR_TRACE=*=0xFF) and ZOR_TRACE_FILE_LIMIT=1;
  claim   connectivity tests a second that reach a connected, answering
          collector while 8 peers ping with its server's identity as fast
          as they are answered, for --seconds;
  churn   trace growth for --pings peers that ping as a known server's
          collector and close at once;
  churnread  the same, each peer reading its answer before it closes.

    bench/collector_listener_check.py [--after build/release] [--before /work/before]
                                      [--hold 20] [--connections 65000] [--churn 30]
                                      [--seconds 20] [--pings 2000]
                                      [--only held,frames,trace,tracefiles,claim,churn,churnread] [--keep]

A build folder holds agent/zoragent and rb/zormsg (a release tree) or
zoragent and rb/zormsg (a release unpacked). Each scenario starts its own
agent in a temporary folder on free loopback ports, with the worktree's
bundled configuration, and ends it (SIGTERM, then SIGKILL); the folders are
removed unless --keep. Standard library only; every wait is bounded.
"""
import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
from drill import TOP  # noqa: E402


# ---- Records ------------------------------------------------------------------

def body_header(data_type, record_type):
    return bytearray(struct.pack(">HHI", 2, data_type, record_type))


def numeric(body, key, value):
    body.extend(struct.pack(">IIq", 1, key, value))


def text(body, key, value):
    data = value.encode()
    body.extend(struct.pack(">III", 2, key, len(data)) + data)


def framed(body):
    return struct.pack(">I", len(body)) + bytes(body)


def ping_frame(name, correlator=1):
    body = body_header(1, 1)
    numeric(body, 13, correlator)
    numeric(body, 4, 4242)
    numeric(body, 24, 6005164)
    numeric(body, 25, 6005164)
    text(body, 31, "/w")
    text(body, 5, name)
    text(body, 38, "/opt/" + name)
    text(body, 39, "hxs6")
    text(body, 41, "en_US")
    return framed(body)


def response_frame(correlator):
    body = body_header(1, 5)
    numeric(body, 13, correlator)
    numeric(body, 14, 2)
    return framed(body)


def end_of_batch_frame():
    return framed(body_header(2, 998))


def parse(body):
    """(data type, type, {numeric key: value}) of a record body."""
    _, data_type, record_type = struct.unpack_from(">HHI", body, 0)
    at, numbers = 8, {}
    while at + 4 <= len(body):
        kind = struct.unpack_from(">I", body, at)[0]
        if kind == 1 and at + 16 <= len(body):
            key, value = struct.unpack_from(">Iq", body, at + 4)
            numbers[key] = value
            at += 16
        elif kind == 2 and at + 12 <= len(body):
            at += 12 + struct.unpack_from(">I", body, at + 8)[0]
        else:
            break
    return data_type, record_type, numbers


def read_exact(sock, n, deadline):
    data = b""
    while len(data) < n:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            chunk = sock.recv(n - len(data))
        except (socket.timeout, OSError):
            return None
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(sock, timeout):
    """A frame that begins within the timeout; once begun it is read whole
    (30 s at most), so a wait that ends mid-frame loses nothing."""
    first = read_exact(sock, 1, time.monotonic() + timeout)
    if first is None:
        return None
    deadline = time.monotonic() + 30
    rest = read_exact(sock, 3, deadline)
    if rest is None:
        return None
    return read_exact(sock, struct.unpack(">I", first + rest)[0], deadline)


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=10)


def ping(port, name, timeout):
    """The connection and the ping's answer (status, value), or None."""
    sock = connect(port)
    sock.sendall(ping_frame(name))
    body = read_frame(sock, timeout)
    if body is None:
        return sock, None
    _, _, numbers = parse(body)
    return sock, (numbers.get(14), numbers.get(15, 0))


class ServedCollector:
    """Answers the agent's requests on its own thread: polls with the end of
    the batch, other requests with success; test pings `late` s late."""

    def __init__(self, sock):
        self.sock = sock
        self.late = 0
        self.pings = 0
        self.polls = 0
        self.answered = 0  # batches whose end was sent
        self.stopped = False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopped:
            body = read_frame(self.sock, 1.0)
            if body is None:
                if self.stopped or drill.peer_closed(self.sock):
                    return
                continue
            data_type, record_type, numbers = parse(body)
            if data_type != 1 or record_type == 5:
                continue
            try:
                if record_type == 2:
                    with self.lock:
                        poll = self.polls
                        self.polls += 1
                    for frame in self.batch_frames(poll):
                        self.sock.sendall(frame)
                    self.sock.sendall(end_of_batch_frame())
                    with self.lock:
                        self.answered += 1
                    continue
                if record_type == 1:
                    with self.lock:
                        self.pings += 1
                    end = time.monotonic() + self.late
                    while time.monotonic() < end and not self.stopped:
                        time.sleep(0.05)
                self.sock.sendall(response_frame(numbers.get(13, 0)))
            except OSError:
                return

    def batch_frames(self, poll):
        """The frames sent before the end of the batch that answers the
        poll-th poll (from 0): none here."""
        return ()

    def follow(self, agent, polls, start_kib, max_resident_mib, prefix=""):
        """Prints the agent's resident size as each batch is answered, until
        polls batches and one more are answered, the agent ends, its resident
        size passes max_resident_mib, or 20 minutes pass; (batches answered,
        why it stopped)."""
        ended_by, seen = time.time() + 1200, 0
        while True:
            time.sleep(0.5)
            answered = self.count("answered")
            resident = drill.proc_status(agent.pid, "VmRSS")
            if answered != seen:
                seen = answered
                print("%spoll %d: resident %d MiB (+%d MiB)" %
                      (prefix, answered, resident // 1024, (resident - start_kib) // 1024))
                sys.stdout.flush()
            if answered > polls:
                return seen, "all polls answered"
            if agent.poll() is not None:
                return seen, "agent ended"
            if resident // 1024 > max_resident_mib:
                return seen, "bound of %d MiB passed" % max_resident_mib
            if time.time() > ended_by:
                return seen, "time bound passed"

    def count(self, what):
        with self.lock:
            return getattr(self, what)

    def stop(self):
        self.stopped = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(5)
        self.sock.close()


def wait_for(condition, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def status_kib(pid, field):
    return drill.proc_status(pid, field, missing=-1)


# ---- The agent ----------------------------------------------------------------

class Agent:
    def __init__(self, build, label, keep, interval=2, environment=None, settings=None):
        program = os.path.join(build, "agent", "zoragent")
        if not os.path.exists(program):
            program = os.path.join(build, "zoragent")
        self.program = program
        self.messages = os.path.join(build, "rb", "zormsg")
        self.keep = keep
        self.folder = tempfile.mkdtemp(prefix="zoragent_listener_%s_" % label)
        self.port = drill.free_port()
        self.operator_port = drill.free_port()
        self.interval = interval
        self.process = None
        self.environment = environment
        self.settings = settings

    def trace_path(self):
        return os.path.join(self.folder, "trace.log")

    def trace_size(self):
        try:
            return os.path.getsize(self.trace_path())
        except OSError:
            return 0

    def start(self):
        out = open(os.path.join(self.folder, "agent.out"), "w")
        self.process = drill.start_agent(self.program, self.folder, self.port, self.operator_port, self.messages,
                                         self.interval, environment=self.environment, settings=self.settings,
                                         stdout=out, stderr=subprocess.STDOUT)
        out.close()
        def listening():
            connect(self.port).close()
            return True

        # Served once a collector's ping is answered (the registry has loaded).
        if drill.wait_serving(self.process, listening, pause=0.1):
            return
        if self.process.poll() is not None:
            raise RuntimeError("%s ended at start" % self.program)
        raise RuntimeError("%s did not listen within 60 s" % self.program)

    def stop(self):
        drill.stop(self.process, 90)
        if not self.keep:
            shutil.rmtree(self.folder, ignore_errors=True)


def served_collector(agent, name):
    sock, answer = ping(agent.port, name, 60)
    if not answer or answer[0] != 2:
        raise RuntimeError("collector %s not accepted: %r" % (name, answer))
    return ServedCollector(sock)


# ---- Scenarios ----------------------------------------------------------------

def held_scenario(agent, hold):
    """Seconds until a new collector's ping is answered while a known
    server's test is held."""
    held = served_collector(agent, "held")
    try:
        # Adopted: the adoption's first collection has come. The agent polls
        # no more (its interval is an hour), and a collector that answered
        # within the last 5 s is live without a test: the claim below is
        # tested once that has passed.
        if not wait_for(lambda: held.count("polls") >= 1, 60):
            raise RuntimeError("the held collector was not adopted")
        time.sleep(6)
        held.late = hold
        pings = held.count("pings")
        claim = connect(agent.port)
        claim.sendall(ping_frame("held"))
        if not wait_for(lambda: held.count("pings") > pings, 30):
            raise RuntimeError("the claim's connectivity test never came")
        sent = time.monotonic()
        fresh, answer = ping(agent.port, "fresh", hold + 60)
        seconds = time.monotonic() - sent
        fresh.close()
        claim_body = read_frame(claim, hold + 60)
        claim.close()
        claim_answer = parse(claim_body)[2].get(15) if claim_body else None
        return seconds, "answer %r, claim answered %r" % (answer, claim_answer)
    finally:
        held.stop()


def frames_scenario(agent):
    """VmHWM growth in KiB for 64 first frames announcing 16 MiB each."""
    warm = served_collector(agent, "warm")
    try:
        before = status_kib(agent.process.pid, "VmHWM")
        peers = []
        for _ in range(64):
            sock = connect(agent.port)
            sock.sendall(struct.pack(">I", 16 << 20))
            peers.append(sock)
        chunk = b"x" * (1 << 20)
        alive = list(peers)
        for _ in range(16):  # round robin, 1 MiB a turn, until closed
            still = []
            for sock in alive:
                sock.settimeout(5)
                try:
                    sock.sendall(chunk)
                    still.append(sock)
                except OSError:
                    pass
            alive = still
        for sock in peers:
            sock.settimeout(30)
            try:
                while sock.recv(65536):
                    pass
            except OSError:
                pass
            sock.close()
        time.sleep(0.5)
        after = status_kib(agent.process.pid, "VmHWM")
        return after - before, "VmHWM %d -> %d KiB" % (before, after)
    finally:
        warm.stop()


def trace_scenario(agent, connections):
    """Trace growth in bytes for connections closed at the cap."""
    warm = served_collector(agent, "warm")
    try:
        time.sleep(1)
        before = agent.trace_size()
        window = []
        opened = 0
        abort = struct.pack("ii", 1, 0)
        for _ in range(connections):
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, abort)
            sock.settimeout(10)
            try:
                sock.connect(("127.0.0.1", agent.port))
            except OSError:
                sock.close()
                break
            opened += 1
            window.append(sock)
            if len(window) > 100:
                window.pop(0).close()
        for sock in window:
            sock.close()
        # Accepted in order: once answered, every earlier one went through.
        last, answer = ping(agent.port, "last", 120)
        last.close()
        time.sleep(1)
        after = agent.trace_size()
        return after - before, "%d connections, trace %d -> %d bytes, last ping %r" % (opened, before, after, answer)
    finally:
        warm.stop()


CHURN_ENVIRONMENT = {"ZOR_TRACE": "*=0xFF", "ZOR_TRACE_FILE_LIMIT": "1"}


def trace_files(agent):
    """{name: bytes} of the trace file and its kept predecessors."""
    sizes = {}
    for name in os.listdir(agent.folder):
        if name.startswith("trace.log"):
            try:
                sizes[name] = os.path.getsize(os.path.join(agent.folder, name))
            except OSError:
                pass
    return sizes


def trace_files_scenario(agent, seconds):
    """Peak trace bytes on disk while 4 peers connect, ping and close."""
    stop = time.monotonic() + seconds
    answered = [0] * 4

    def peer(index):
        while time.monotonic() < stop:
            try:
                sock, answer = ping(agent.port, "churn%d" % index, 10)
                sock.close()
                if answer:
                    answered[index] += 1
            except OSError:
                time.sleep(0.01)

    peers = [threading.Thread(target=peer, args=(i,), daemon=True) for i in range(4)]
    for thread in peers:
        thread.start()
    peak_total, peak_file, most_files = 0, 0, 0
    while any(thread.is_alive() for thread in peers):
        sizes = trace_files(agent)
        peak_total = max(peak_total, sum(sizes.values()))
        peak_file = max([peak_file] + list(sizes.values()))
        most_files = max(most_files, len(sizes))
        time.sleep(0.05)
    for thread in peers:
        thread.join(15)
    sizes = trace_files(agent)
    peak_total = max(peak_total, sum(sizes.values()))
    peak_file = max([peak_file] + list(sizes.values()))
    most_files = max(most_files, len(sizes))
    return peak_total, "%d pings answered in %d s; at most %d files, largest %d bytes; at the end %s" % (
        sum(answered), seconds, most_files, peak_file, sorted(sizes.items()))


def claim_scenario(agent, seconds, peers=8):
    """Connectivity tests a second that reach a served collector while
    peers claim its server as fast as they are answered."""
    owner = served_collector(agent, "claimed")
    try:
        if not wait_for(lambda: owner.count("polls") >= 1, 60):
            raise RuntimeError("the claimed collector was not adopted")
        tests = owner.count("pings")
        lock = threading.Lock()
        counts = {"claims": 0, "refused": 0, "other": 0}
        end = time.monotonic() + seconds

        def claimant():
            while time.monotonic() < end:
                try:
                    sock, answer = ping(agent.port, "claimed", 90)
                    sock.close()
                except OSError:
                    answer = None
                with lock:
                    counts["claims"] += 1
                    counts["refused" if answer and answer[1] == 174 else "other"] += 1

        threads = [threading.Thread(target=claimant, daemon=True) for _ in range(peers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(seconds + 120)
        tested = owner.count("pings") - tests
        dropped = owner.stopped or not owner.thread.is_alive()
        return tested / float(seconds), "%d tests in %d s for %d claims (%d answered 174, %d otherwise)%s" % (
            tested, seconds, counts["claims"], counts["refused"], counts["other"],
            ", the collector was dropped" if dropped else "")
    finally:
        owner.stop()


def churn_scenario(agent, pings, read_answer):
    """Trace growth in bytes for peers that ping as a known, disconnected
    server's collector and close."""
    first, answer = ping(agent.port, "churned", 60)
    first.close()
    if not answer or answer[0] != 2:
        raise RuntimeError("the churned server was not made: %r" % (answer,))
    time.sleep(3)  # its adoption has failed and its messages are written
    before = agent.trace_size()
    for _ in range(pings):
        sock = connect(agent.port)
        sock.sendall(ping_frame("churned"))
        if read_answer:
            read_frame(sock, 30)
        sock.close()
    # Handled in order, adopted on the server's own thread: once a later
    # collector of that server is served, every churned ping has been through.
    last = served_collector(agent, "churned")
    try:
        if not wait_for(lambda: last.count("polls") >= 1, 60):
            raise RuntimeError("the last collector was not adopted")
        time.sleep(1)
        after = agent.trace_size()
    finally:
        last.stop()
    return after - before, "%d pings%s, trace %d -> %d bytes, %.0f bytes a ping" % (
        pings, " (answers read)" if read_answer else "", before, after, (after - before) / float(pings))


def run(build, label, scenario, args):
    agent = Agent(build, label, args.keep, 3600 if scenario == "held" else 2,
                  CHURN_ENVIRONMENT if scenario == "tracefiles" else None)
    try:
        agent.start()
        if scenario == "held":
            return held_scenario(agent, args.hold)
        if scenario == "frames":
            return frames_scenario(agent)
        if scenario == "tracefiles":
            return trace_files_scenario(agent, args.churn)
        if scenario == "claim":
            return claim_scenario(agent, args.seconds)
        if scenario in ("churn", "churnread"):
            return churn_scenario(agent, args.pings, scenario == "churnread")
        return trace_scenario(agent, args.connections)
    finally:
        agent.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--after", default=os.path.join(TOP, "build", "release"))
    parser.add_argument("--before", default="/work/before")
    parser.add_argument("--hold", type=int, default=20)
    parser.add_argument("--connections", type=int, default=65000)
    parser.add_argument("--churn", type=int, default=30)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--pings", type=int, default=2000)
    parser.add_argument("--only", default="held,frames,trace,tracefiles,claim,churn,churnread")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    units = {"held": "s", "frames": "KiB", "trace": "bytes", "tracefiles": "bytes", "claim": "tests/s",
             "churn": "bytes", "churnread": "bytes"}
    references = {"held": (1.0, "within 1 s"), "frames": (8 * 1024, "< 8 MiB"), "trace": (64 * 1024, "< 64 KiB"),
                  "tracefiles": (2 * 1024 * 1024 + 1, "<= 2 MiB, two files of 1 MiB"),
                  "claim": (2.0, "< 2 tests a second"), "churn": (64 * 1024, "< 64 KiB"),
                  "churnread": (64 * 1024, "< 64 KiB")}
    failed = False
    for scenario in args.only.split(","):
        results = {}
        for label, build in (("before", args.before), ("after", args.after)):
            if not build:
                continue
            try:
                value, detail = run(build, label, scenario, args)
            except (RuntimeError, OSError) as error:
                print("%-6s %-6s failed: %s" % (scenario, label, error))
                failed = True
                continue
            results[label] = value
            print("%-6s %-6s %12.3f %-5s (%s)" % (scenario, label, value, units[scenario], detail))
            sys.stdout.flush()
        limit, reference = references[scenario]
        if "after" in results:
            met = results["after"] < limit
            failed |= not met
            ratio = ""
            if results.get("before") and results["after"]:
                ratio = ", before/after %.1fx" % (results["before"] / results["after"])
            print("%-6s reference %s: %s%s" % (scenario, reference, "met" if met else "MISSED", ratio))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
