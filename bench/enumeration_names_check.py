#!/usr/bin/env python3
"""The real zoragent's CPU for one enumeration answer that describes its
server over and over, its names alternating between two sets.

    bench/enumeration_names_check.py [--build build/release] [--agent PROGRAM]
                                     [--rb FOLDER] [--descriptions 200000]
                                     [--same] [--before] [--keep]

Builds nothing: the release tree must hold agent/zoragent (or --agent names
another build, with --rb its message catalogue; --before takes the release
build of today's main). The agent runs in a temporary folder on free
loopback ports with the bundled configuration, which collects resource data
through remote client programs.

One made-up server plays a data collector and, on request 42, the remote
client program it starts (as in remote_budget_check.py). The program
answers the list of servers (request 23) with --descriptions descriptions
of its server in one answer, ended as a whole answer is; each names other
stdout, stderr and garbage-collection log files, cluster, node and cell than
the one before (with --same, every one names the same set: the reference).
The agent asks the program to refresh its names (request 30) once it has
applied the answer: the drill prints the agent's CPU time and the wall
time from the answer's first byte to that request.
Bounded: one answer; every wait is bounded (about three minutes in all), and
the agent is ended and the folder removed at the end.
"""
import argparse
import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
import remote_budget_check as peer  # noqa: E402

BEFORE = "/work/before/build/release"


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Describer(peer.Server):
    """The made-up server whose program describes it --descriptions times."""

    def __init__(self, port, agent_pid, descriptions, same):
        super().__init__(port, "desc1", 60001, 0, 1 << 20)
        self.agent_pid, self.descriptions, self.same = agent_pid, descriptions, same
        self.refreshed = threading.Event()
        self.started = self.cpu_start = None
        self.ended = self.cpu_end = None

    def serve_program(self, port, token):
        import socket
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
                connection.sendall(peer.program_ping(self.pid, token))
                for request in drill.agent_requests(connection, self.stop):
                    if request is None:
                        self.dropped.set()
                        return
                    record_type, numbers = request
                    correlator = numbers.get(13, 0)
                    if record_type == 30 and self.sent.is_set() and not self.refreshed.is_set():
                        self.ended, self.cpu_end = time.monotonic(), cpu_seconds(self.agent_pid)
                        self.refreshed.set()
                    if record_type != 23 or self.sent.is_set():
                        connection.sendall(peer.response(correlator, 7 if record_type == 22 else 0))
                        continue
                    self.send_descriptions(connection, correlator)
                    self.sent.set()
        except (ConnectionResetError, BrokenPipeError):
            self.dropped.set()
        except OSError as e:
            self.error = e
        finally:
            self.sent.set()

    def send_descriptions(self, connection, correlator):
        head = peer.header(2, 81) + peer.numeric(1370, 7) + peer.numeric(13, correlator)
        frames = []
        for i in range(self.descriptions):
            tag = b"a" if self.same or (self.descriptions - 1 - i) % 2 == 0 else b"b"
            text = (b"instanceName=desc1\nprocessId=%d\nstdoutFileName=/logs/out-%s.log"
                    b"\nstderrFileName=/logs/err-%s.log\nverboseGCFileName=/logs/gc-%s.log"
                    b"\nstartTime=1700000000000\nclusterName=cluster-%s\nhxsNodeName=node-%s\nhxsCellName=cell-%s\n"
                    % ((1000 + i % 1000,) + (tag,) * 6))
            frames.append(peer.framed(head + peer.text(1371, text)))
        frames.append(peer.framed(peer.header(2, 998) + peer.numeric(13, correlator)))
        data = b"".join(frames)
        connection.settimeout(120)
        self.started, self.cpu_start = time.monotonic(), cpu_seconds(self.agent_pid)
        connection.sendall(data)
        connection.settimeout(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_program_options(parser)
    parser.add_argument("--descriptions", type=int, default=200000)
    parser.add_argument("--same", action="store_true")
    parser.add_argument("--before", action="store_true")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if args.before:
        args.build = BEFORE
    agent_program, catalogue = drill.agent_programs(args)
    descriptions = max(2, min(args.descriptions, 400000))

    folder = tempfile.mkdtemp(prefix="zoragent_enumnames_")
    agent, server = None, None
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        agent = drill.start_agent(agent_program, folder, collector_port, operator_port, catalogue, 60)
        drill.Endpoint(operator_port, folder).wait_healthy(agent)
        server = Describer(collector_port, agent.pid, descriptions, args.same)
        server.start()
        server.sent.wait(120)
        server.refreshed.wait(120)
        if server.error:
            print("made-up server: %s" % server.error)
        if not server.refreshed.is_set() or server.started is None:
            print("%s: no refresh within 120 s of the answer of %d descriptions (agent alive: %s)" %
                  (agent_program, descriptions, agent.poll() is None))
            return
        print("%s: one answer of %d %s descriptions applied: agent CPU %.2f s, wall %.2f s "
              "(%.2f us of CPU a description)" %
              (agent_program, descriptions, "like" if args.same else "alternating",
               server.cpu_end - server.cpu_start, server.ended - server.started,
               (server.cpu_end - server.cpu_start) * 1e6 / descriptions))
    finally:
        if server:
            server.stop.set()
        drill.end([agent], folder, args.keep)


if __name__ == "__main__":
    main()
