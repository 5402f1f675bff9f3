#!/usr/bin/env python3
"""The real zoragent's operator endpoint under attacks by a local peer
(without the token, or a buggy client with it): how long health and an
authorised read take to answer, and what the agent's descriptors, resident
size and stop do meanwhile.

    bench/operator_attack_check.py [--agent PROGRAM] [--rb DIR]
                                   [--attack drip|idle|headers|sigterm|codings|unread|evict|pieces|all]
                                   [--agent-nofile 1024] [--header-streams 1]
                                   [--collector PROGRAM] [--servlets 100000]
                                   [--unread 48] [--keep]

  drip     16 connections each send one byte of a request head every 2.5 s;
           meanwhile health and an authorised GET /v1/tables are timed (each
           given up after 60 s, when the drip stops).
  idle     2,000 connections that send nothing; health and an authorised
           GET /v1/tables are timed (each given up after 120 s), the agent's
           descriptors are counted, and the collector port is tried once.
  headers  one connection (--header-streams N: N at once) sends 64 MiB of
           short header lines; the agent's VmRSS and VmHWM before and after,
           and the status or close each stream got. N > 1 runs only where
           MemAvailable leaves 12 GiB, and the agent is killed if it passes
           6 GiB resident.
  sigterm  one connection drips; SIGTERM; the time to exit (SIGKILL after
           30 s), the exit status, and whether the trace says "Agent
           shutdown occurred".
  codings  a POST whose body is framed by a Transfer-Encoding other than
           chunked alone (and one HTTP/1.0 POST that expects 100-continue),
           each followed on its connection by a health request: the status
           line of every answer, in order, and whether the agent closed.
  unread   with --servlets stored (fed by the test tree's zor_test_collector,
           or --collector), --unread authorised clients with a 4 KiB receive
           buffer each ask for every servlet, again a second after a 503,
           until answered or 45 s pass, and never read the answer;
           meanwhile health is timed every second (each given up after
           10 s) and VmRSS sampled; the answers held, the resident growth
           with them held, and health once they close.
  evict    5 tries: an authorised connection kept alive after GET /v1/tables,
           300 idle connections without the token, then its next request on
           the same connection: answered or closed.
  pieces   complete health requests sent in pieces 0.3 s apart, each on a
           fresh connection: a request line alone then its final CRLF, a cut
           inside the final CRLF, and the like; the status of each answer and
           its time from the last piece (given up after 12 s).

Builds nothing: the agent is build/release/agent/zoragent unless named, and
its message catalogue the rb/zormsg beside the agent's tree (or --rb). Each
attack starts its own agent in a temporary folder on free loopback ports,
with the configuration bundled in agent/default-zr.cfg, and an open-file
limit of --agent-nofile (a usual service limit; 0 keeps this script's).
Traffic goes to 127.0.0.1 only, every loop is bounded in count and time, and
the agent is ended and the folder removed at the end (kept with --keep).
"""
import argparse
import http.client
import json
import os
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
from drill import TOP, descriptors, proc_status  # noqa: E402

import large_table_check  # noqa: E402

DRIP_INTERVAL = 2.5
DRIP_HEAD = b"GET /v1/tables HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: " + b"a" * 4000


def mem_available_kib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1])
    return 0


class Agent:
    """One zoragent in a temporary folder of its own."""

    def __init__(self, program, rb, nofile, keep, interval=2):
        self.keep = keep
        self.folder = tempfile.mkdtemp(prefix="zoragent_attack_")
        self.collector_port, self.port = drill.free_port(), drill.free_port()
        self.trace_path = os.path.join(self.folder, "trace.log")

        def limit():
            if nofile:
                hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
                resource.setrlimit(resource.RLIMIT_NOFILE, (min(nofile, hard), hard))

        output = open(os.path.join(self.folder, "agent.out"), "wb")
        self.process = drill.start_agent(program, self.folder, self.collector_port, self.port, rb, interval,
                                         preexec_fn=limit, stdout=output, stderr=subprocess.STDOUT)
        output.close()
        self.pid = self.process.pid
        if not drill.wait_serving(self.process, lambda: self.get("/v1/health", timeout=5)[0] == 200):
            self.close()
            sys.exit("the agent did not serve")
        self.token = drill.read_token(self.folder)

    def get(self, path, timeout, token=None):
        """(status, elapsed seconds); status is the error's text on a failure."""
        start = time.perf_counter()
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request("GET", path, headers={"Authorization": "Bearer " + token} if token else {})
            response = connection.getresponse()
            response.read()
            return response.status, time.perf_counter() - start
        except (OSError, http.client.HTTPException) as e:
            return type(e).__name__, time.perf_counter() - start
        finally:
            connection.close()

    def trace(self):
        try:
            with open(self.trace_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        drill.stop(self.process, 10)
        if self.keep:
            print("  folder kept: %s" % self.folder)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)


class Drip:
    """Connections that each send one byte of a request head every interval,
    on a thread of their own, until stopped or the head runs out."""

    def __init__(self, port, count):
        self.sockets = []
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.setblocking(False)
            self.sockets.append(s)
        self.connected_at = time.time()
        self.stopped = threading.Event()
        self.sent = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        for byte in range(len(DRIP_HEAD)):
            for s in self.sockets:
                try:
                    s.send(DRIP_HEAD[byte:byte + 1])
                except OSError:
                    pass  # closed by the agent: the others go on
            self.sent = byte + 1
            if self.stopped.wait(DRIP_INTERVAL):
                return

    def closed_by_agent(self):
        """How many of the connections the agent has closed (EOF or reset)."""
        closed = 0
        for s in self.sockets:
            try:
                if s.recv(65536, socket.MSG_PEEK) == b"":
                    closed += 1
            except BlockingIOError:
                pass
            except OSError:
                closed += 1
        return closed

    def stop(self):
        self.stopped.set()
        self.thread.join()
        for s in self.sockets:
            s.close()


def timed_in_background(function):
    result = {}

    def run():
        result["value"] = function()

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread, result


def attack_drip(args):
    print("drip: 16 connections, one head byte every %.1f s each" % DRIP_INTERVAL)
    agent = Agent(args.agent, args.rb, args.agent_nofile, args.keep)
    drip = None
    try:
        drip = Drip(agent.port, 16)
        time.sleep(2 * DRIP_INTERVAL)  # every connection has started its head
        started = time.time()
        health = timed_in_background(lambda: agent.get("/v1/health", timeout=60))
        tables = timed_in_background(lambda: agent.get("/v1/tables", timeout=60, token=agent.token))
        for thread, _ in (health, tables):
            thread.join(65)
        closed = drip.closed_by_agent()
        print("  drip went on for %.1f s (%d head bytes sent per connection); the agent closed %d of 16" %
              (time.time() - started, drip.sent, closed))
        # Until the agent closes every dripping connection, or 20 s more.
        deadline = time.time() + 20
        while closed < 16 and time.time() < deadline:
            time.sleep(0.2)
            closed = drip.closed_by_agent()
        print("  the agent closed %d of 16 within %.1f s of their first byte" %
              (closed, time.time() - drip.connected_at))
        for name, (_, result) in (("health", health), ("authorised GET /v1/tables", tables)):
            status, elapsed = result.get("value", ("no answer", 65.0))
            print("  %s during the drip: %s in %.2f s" % (name, status, elapsed))
        drip.stop()
        drip = None
        status, elapsed = agent.get("/v1/health", timeout=60)
        print("  health after the drip stopped: %s in %.2f s" % (status, elapsed))
    finally:
        if drip:
            drip.stop()
        agent.close()


def open_idle(port, count, limit_seconds):
    """count non-blocking connects, each waited for together; the connected ones."""
    pending, connected = {}, []
    poller = select.poll()
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        pending[s.fileno()] = s
        poller.register(s, select.POLLOUT)
    deadline = time.time() + limit_seconds
    while pending and time.time() < deadline:
        for fd, _ in poller.poll(500):
            s = pending.pop(fd)
            poller.unregister(fd)
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                connected.append(s)
            else:
                s.close()
    for s in pending.values():
        s.close()
    return connected


def accepted_by(pid, client, server_port):
    """Whether the process holds the server end of the client's connection:
    until accepted, that end has no inode in /proc/net/tcp."""
    client_port = client.getsockname()[1]
    inode = None
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote = fields[1].split(":"), fields[2].split(":")
            if int(local[1], 16) == server_port and int(remote[1], 16) == client_port:
                inode = fields[9]
    if not inode or inode == "0":
        return False
    try:
        return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)) == "socket:[%s]" % inode
                   for fd in os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return False


def attack_idle(args):
    print("idle: 2,000 connections that send nothing (agent open-file limit %s)" %
          (args.agent_nofile or "inherited"))
    agent = Agent(args.agent, args.rb, args.agent_nofile, args.keep)
    idle = []
    try:
        base = descriptors(agent.pid)
        idle = open_idle(agent.port, 2000, 30)
        # The agent accepts at its own pace: its count settles, or 15 s pass.
        peak, last, steady_since, deadline = base, -1, time.time(), time.time() + 15
        while time.time() < deadline and time.time() - steady_since < 2:
            now = descriptors(agent.pid)
            peak = max(peak, now)
            if now != last:
                last, steady_since = now, time.time()
            time.sleep(0.2)
        print("  connected %d of 2000; agent descriptors %d before, %d once settled" % (len(idle), base, last))
        collector = socket.create_connection(("127.0.0.1", agent.collector_port), timeout=5)
        accepted = False
        deadline = time.time() + 5
        while time.time() < deadline and not accepted:
            accepted = accepted_by(agent.pid, collector, agent.collector_port)
            time.sleep(0.1)
        print("  collector port with the idle connections open: %s" %
              ("accepted" if accepted else "connected, but not accepted within 5 s"))
        collector.close()

        sampling = threading.Event()
        peaks = [peak]

        def sample():
            while not sampling.wait(0.2):
                peaks[0] = max(peaks[0], descriptors(agent.pid))

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        status, elapsed = agent.get("/v1/health", timeout=120)
        print("  health with the idle connections open: %s in %.2f s" % (status, elapsed))
        status, elapsed = agent.get("/v1/tables", timeout=120, token=agent.token)
        print("  authorised GET /v1/tables with the idle connections open: %s in %.2f s" % (status, elapsed))
        sampling.set()
        sampler.join()
        now = descriptors(agent.pid)
        print("  agent descriptors %d after health, peak %d" % (now, max(peaks[0], now)))
        full = [line for line in agent.trace().splitlines()
                if "errno=24" in line or "Too many open" in line or "description table is full" in line]
        if full:
            print("  descriptor exhaustion traced %d times, first: %s" % (len(full), full[0][-150:]))
    finally:
        for s in idle:
            s.close()
        agent.close()


def header_stream(port, total, result):
    """Sends a head of short header lines up to total bytes, then reads the answer."""
    line = b"X-Fill: abcdefghijklmnopqrstuvwxyz\r\n"
    chunk = line * (65536 // len(line))
    sent = 0
    start = time.perf_counter()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
    except OSError as e:
        result.update(outcome="connect: %s" % e, sent=0, elapsed=0.0)
        return
    try:
        s.sendall(b"GET /v1/tables HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        outcome = None
        while sent < total:
            try:
                s.sendall(chunk)
                sent += len(chunk)
            except socket.timeout:
                outcome = "send stalled 30 s"
                break
            except OSError as e:
                outcome = "send failed: %s" % e.__class__.__name__
                break
        if outcome is None:
            s.sendall(b"\r\n")
        try:
            answer = s.recv(4096)
            status = answer.split(b"\r\n", 1)[0].decode(errors="replace") if answer else "closed"
        except OSError as e:
            status = "recv: %s" % e.__class__.__name__
        result.update(outcome=("%s; then %s" % (outcome, status)) if outcome else status, sent=sent,
                      elapsed=time.perf_counter() - start)
    finally:
        s.close()


def attack_headers(args):
    streams = args.header_streams
    if streams > 1 and mem_available_kib() < 12 * 1024 * 1024:
        print("headers: %d streams asked, but MemAvailable is under 12 GiB: one stream" % streams)
        streams = 1
    print("headers: %d connection(s), 64 MiB of short header lines each" % streams)
    agent = Agent(args.agent, args.rb, args.agent_nofile, args.keep)
    try:
        time.sleep(1)
        rss, hwm = proc_status(agent.pid, "VmRSS"), proc_status(agent.pid, "VmHWM")
        results = [{} for _ in range(streams)]
        threads = [threading.Thread(target=header_stream, args=(agent.port, 64 << 20, r), daemon=True)
                   for r in results]
        for t in threads:
            t.start()
        deadline = time.time() + 180
        peak, killed = rss, False
        while any(t.is_alive() for t in threads) and time.time() < deadline:
            now = proc_status(agent.pid, "VmRSS")
            peak = max(peak, now)
            if now > 6 * 1024 * 1024:
                agent.process.kill()
                killed = True
                break
            time.sleep(0.1)
        for t in threads:
            t.join(35)
        time.sleep(1)
        rss_after, hwm_after = proc_status(agent.pid, "VmRSS"), proc_status(agent.pid, "VmHWM")
        for n, r in enumerate(results):
            print("  stream %d: %s after %.1f MiB sent, %.2f s" %
                  (n + 1, r.get("outcome", "unfinished at 180 s"), r.get("sent", 0) / 1048576.0, r.get("elapsed", 0)))
        if killed:
            print("  agent killed at %d MiB resident" % (peak // 1024))
        print("  VmRSS %d MiB before, %d MiB after (%+d MiB), peak sampled %d MiB; VmHWM %d -> %d MiB" %
              (rss // 1024, rss_after // 1024, (rss_after - rss) // 1024, peak // 1024, hwm // 1024,
               hwm_after // 1024))
        status, elapsed = agent.get("/v1/health", timeout=30)
        print("  health afterwards: %s in %.2f s" % (status, elapsed))
    finally:
        agent.close()


def attack_sigterm(args):
    print("sigterm: one connection drips, then SIGTERM")
    agent = Agent(args.agent, args.rb, args.agent_nofile, args.keep)
    drip = None
    try:
        drip = Drip(agent.port, 1)
        time.sleep(2 * DRIP_INTERVAL)
        signalled = time.time()
        agent.process.send_signal(signal.SIGTERM)
        try:
            code = agent.process.wait(30)
            elapsed = time.time() - signalled
            how = "exited with status %d" % code if code >= 0 else "ended by signal %d" % -code
        except subprocess.TimeoutExpired:
            elapsed = time.time() - signalled
            agent.process.kill()
            agent.process.wait()
            how = "still running 30 s after SIGTERM: killed"
        shut = "Agent shutdown occurred" in agent.trace()
        print("  %s %.2f s after SIGTERM; \"Agent shutdown occurred\" traced: %s" %
              (how, elapsed, "yes" if shut else "no"))
    finally:
        if drip:
            drip.stop()
        agent.close()


def answers_to(port, data, limit_seconds=10):
    """The status lines the agent sends for these bytes, and whether it
    closed the connection within the limit."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    received = b""
    closed = False
    try:
        s.sendall(data)
        deadline = time.time() + limit_seconds
        while time.time() < deadline:
            ready, _, _ = select.select([s], [], [], max(0.0, deadline - time.time()))
            if not ready:
                break
            piece = s.recv(65536)
            if not piece:
                closed = True
                break
            received += piece
    except OSError:
        closed = True
    finally:
        s.close()
    # An answer's body ends without a line break, so the next status line
    # follows it on the same line.
    lines = [m.decode(errors="replace") for m in re.findall(rb"HTTP/1\.[01] \d{3} [^\r]*", received)]
    return lines, closed


def attack_codings(args):
    print("codings: a POST framed by a Transfer-Encoding, then a health request on the same connection")
    agent = Agent(args.agent, args.rb, args.agent_nofile, args.keep)
    try:
        host = b"Host: 127.0.0.1\r\n"
        auth = b"Authorization: Bearer " + agent.token.encode() + b"\r\n"
        body = b"4\r\nZR:x\r\n0\r\n\r\n"
        health = b"GET /v1/health HTTP/1.1\r\n" + host + b"Connection: close\r\n\r\n"
        cases = [
            ("chunked", auth, b"Transfer-Encoding: chunked\r\n"),
            ("gzip, chunked", auth, b"Transfer-Encoding: gzip, chunked\r\n"),
            ("chunked, identity", auth, b"Transfer-Encoding: chunked, identity\r\n"),
            ("chunked, identity, no token", b"", b"Transfer-Encoding: chunked, identity\r\n"),
            ("identity", auth, b"Transfer-Encoding: identity\r\n"),
            ("gzip beside Content-Length", auth, b"Transfer-Encoding: gzip\r\nContent-Length: %d\r\n" % len(body)),
        ]
        for name, token, fields in cases:
            lines, closed = answers_to(agent.port, b"POST /v1/commands HTTP/1.1\r\n" + host + token + fields +
                                       b"\r\n" + body + health)
            print("  %-28s %s; %s" % (name, " | ".join(lines) or "no answer", "closed" if closed else "left open"))
        lines, closed = answers_to(agent.port, b"POST /v1/commands HTTP/1.0\r\n" + host + auth +
                                   b"Expect: 100-continue\r\nContent-Length: 4\r\n\r\nZR:x")
        print("  %-28s %s; %s" % ("HTTP/1.0 100-continue", " | ".join(lines) or "no answer",
                                  "closed" if closed else "left open"))
    finally:
        agent.close()


def authorised_request(path, token):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n\r\n" % (path, token)).encode()


def read_answer(s, timeout):
    """One answer's status line and body (by Content-Length) from a socket;
    None when the peer closes or stays silent."""
    s.settimeout(timeout)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                return None
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                return None
            body += chunk
        return head.split(b"\r\n")[0].decode(errors="replace"), body
    except OSError:
        return None


def store_servlets(agent, collector_program, count):
    """Feeds count servlets through the collector port; the collector, once
    every one is stored."""
    batch = os.path.join(agent.folder, "servlets.batch")
    large_table_check.write_servlet_batch(batch, count)
    collector = subprocess.Popen([collector_program, "--port", str(agent.collector_port), "--batch", batch],
                                 stdout=subprocess.DEVNULL)
    last = large_table_check.QUERY + "&where=SVLT_NAME%%3Dservlet%d" % (count - 1)
    deadline = time.time() + 600
    while time.time() < deadline:
        connection = http.client.HTTPConnection("127.0.0.1", agent.port, timeout=120)
        try:
            connection.request("GET", last, headers={"Authorization": "Bearer " + agent.token})
            response = connection.getresponse()
            body = response.read()
            if response.status == 200 and json.loads(body)["count"] == 1:
                return collector
        except (OSError, http.client.HTTPException, ValueError):
            pass
        finally:
            connection.close()
        time.sleep(1)
    collector.kill()
    collector.wait()
    sys.exit("the servlets were not stored")


def unread_client(port, request, deadline, held):
    """Asks until answered 200 (a 503 is asked again a second later), then
    holds the connection unread; what it ended with."""
    last = "no answer"
    while time.time() < deadline:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(request)
            s.settimeout(max(1.0, deadline - time.time()))
            first = s.recv(12)
            last = first.decode(errors="replace")[9:12] if first else "closed"
        except OSError as e:
            last = type(e).__name__
        if last == "200":
            held.append(s)
            return last
        s.close()
        time.sleep(1)
    return last


def attack_unread(args):
    print("unread: %d authorised clients ask for %d servlets (again a second after a 503, for up to 45 s) "
          "and never read" % (args.unread, args.servlets))
    agent = Agent(args.agent, args.rb, args.agent_nofile, args.keep, interval=3600)
    collector = None
    held = []
    try:
        collector = store_servlets(agent, args.collector, args.servlets)
        time.sleep(2)
        before = proc_status(agent.pid, "VmRSS")
        request = authorised_request(large_table_check.QUERY, agent.token)
        # Within the agent's 60-s write deadline, so every answer held is
        # still held when the resident size is read.
        deadline = time.time() + 45
        outcomes = []
        clients = [threading.Thread(target=lambda: outcomes.append(unread_client(agent.port, request, deadline, held)),
                                    daemon=True) for _ in range(args.unread)]
        for c in clients:
            c.start()
        peak, health = before, []
        while any(c.is_alive() for c in clients) and time.time() < deadline + 2:
            peak = max(peak, proc_status(agent.pid, "VmRSS"))
            health.append(agent.get("/v1/health", timeout=10))
            peak = max(peak, proc_status(agent.pid, "VmRSS"))
            time.sleep(max(0.0, 1 - health[-1][1]))
        time.sleep(2)
        settled = proc_status(agent.pid, "VmRSS")
        health.append(agent.get("/v1/health", timeout=10))
        counts = {}
        for outcome in outcomes:
            counts[outcome] = counts.get(outcome, 0) + 1
        ok = sum(1 for status, _ in health if status == 200)
        print("  clients ended with: %s (%d answers held unread)" %
              (", ".join("%s x%d" % (k, v) for k, v in sorted(counts.items())), len(held)))
        print("  VmRSS %d MiB before; with the answers held %d MiB (%+d MiB, target at most +512 MiB); "
              "peak sampled %d MiB (%+d MiB)" % (before // 1024, settled // 1024, (settled - before) // 1024,
                                                 peak // 1024, (peak - before) // 1024))
        print("  health meanwhile: %d of %d answered 200, slowest %.2f s (target within 5 s)" %
              (ok, len(health), max(elapsed for _, elapsed in health)))
        for s in held:
            s.close()
        held = []
        time.sleep(2)
        status, elapsed = agent.get("/v1/health", timeout=30)
        print("  health after they closed: %s in %.2f s; VmRSS %d MiB" %
              (status, elapsed, proc_status(agent.pid, "VmRSS") // 1024))
    finally:
        for s in held:
            s.close()
        agent.close()
        if collector:
            drill.stop(collector, 5)


def attack_evict(args):
    print("evict: a kept-alive authorised connection and 300 idle ones without the token, 5 tries")
    agent = Agent(args.agent, args.rb, args.agent_nofile, args.keep)
    answered = 0
    try:
        request = authorised_request("/v1/tables", agent.token)
        for attempt in range(5):
            kept = socket.create_connection(("127.0.0.1", agent.port), timeout=5)
            kept.sendall(request)
            first = read_answer(kept, 5)
            idle = open_idle(agent.port, 300, 10)
            status, _ = agent.get("/v1/health", timeout=10)  # accepted after every idle one
            try:
                kept.sendall(request)
                again = read_answer(kept, 5)
            except OSError:
                again = None
            answered += 1 if again else 0
            print("  try %d: first %s; %d idle connected, health %s; then %s" %
                  (attempt + 1, first[0] if first else "no answer", len(idle), status,
                   again[0] if again else "closed by the agent"))
            kept.close()
            for s in idle:
                s.close()
            time.sleep(1)
        print("  the authorised connection was answered again in %d of 5 tries" % answered)
    finally:
        agent.close()


PIECE_PAUSE = 0.3
PIECE_SEQUENCES = [
    [b"GET /v1/health HTTP/1.1\r\nHost: a\r\n\r\n"],
    [b"GET /v1/health HTTP/1.1\r\nHost: a\r\n", b"\r\n"],
    [b"GET /v1/health HTTP/1.0\r\n", b"\r\n"],
    [b"GET /v1/health HTTP/1.1\r\nHost: a\r\n\r", b"\n"],
]


def answer_after_pieces(port, pieces, limit_seconds=12):
    """(status line or what happened, seconds from the last piece)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    received = b""
    try:
        for piece in pieces:
            time.sleep(PIECE_PAUSE)
            s.sendall(piece)
        last = time.perf_counter()
        deadline = last + limit_seconds
        while b"\r\n" not in received:
            ready, _, _ = select.select([s], [], [], max(0.0, deadline - time.perf_counter()))
            if not ready:
                return "no answer in %d s" % limit_seconds, time.perf_counter() - last
            piece = s.recv(65536)
            if not piece:
                return "closed without an answer", time.perf_counter() - last
            received += piece
        return received.split(b"\r\n")[0].decode(errors="replace"), time.perf_counter() - last
    except OSError as e:
        return type(e).__name__, time.perf_counter() - last
    finally:
        s.close()


def attack_pieces(args):
    print("pieces: complete health requests in pieces %.1f s apart, each on a fresh connection" % PIECE_PAUSE)
    agent = Agent(args.agent, args.rb, args.agent_nofile, args.keep)
    try:
        for pieces in PIECE_SEQUENCES:
            line, seconds = answer_after_pieces(agent.port, pieces)
            shown = " + ".join(repr(p)[2:-1] for p in pieces)
            print("  %-52s %s, %.3f s after the last piece" % (shown, line, seconds))
    finally:
        agent.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--agent", default=os.path.join(TOP, "build", "release", "agent", "zoragent"))
    parser.add_argument("--rb", help="message catalogue folder (default: rb/zormsg beside the agent's tree)")
    parser.add_argument("--attack",
                        choices=["drip", "idle", "headers", "sigterm", "codings", "unread", "evict", "pieces", "all"],
                        default="all")
    parser.add_argument("--collector", default=os.path.join(TOP, "build", "test", "tests", "zor_test_collector"))
    parser.add_argument("--servlets", type=int, default=100000)
    parser.add_argument("--unread", type=int, default=48)
    parser.add_argument("--agent-nofile", type=int, default=1024)
    parser.add_argument("--header-streams", type=int, default=1, choices=range(1, 9))
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    args.agent = os.path.abspath(args.agent)
    if not os.access(args.agent, os.X_OK):
        sys.exit("missing %s: build zoragent (cmake --build build/release --target zoragent)" % args.agent)
    if not args.rb:
        beside = os.path.dirname(args.agent)
        candidates = [os.path.join(beside, "rb", "zormsg"), os.path.join(os.path.dirname(beside), "rb", "zormsg")]
        args.rb = next((c for c in candidates if os.path.isdir(c)), candidates[-1])
    args.rb = os.path.abspath(args.rb)
    args.collector = os.path.abspath(args.collector)

    # 2,000 idle sockets and a few more: this process's own limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 4096:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(4096, hard), hard))
    print("agent %s (catalogue %s)" % (args.agent, args.rb))
    attacks = {"drip": attack_drip, "idle": attack_idle, "headers": attack_headers, "sigterm": attack_sigterm,
               "codings": attack_codings, "unread": attack_unread, "evict": attack_evict, "pieces": attack_pieces}
    for name in (attacks if args.attack == "all" else [args.attack]):
        attacks[name](args)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
