#!/usr/bin/env python3
"""The real zoragent while remote client programs hold answers open: how
many frame bytes do the answers make the agent keep?

    bench/remote_budget_check.py [--build build/release] [--agent PROGRAM]
                                 [--rb FOLDER] [--servers 6]
                                 [--answer-mib 240] [--frame-mib 8]
                                 [--window 20] [--names MIB]
                                 [--records N] [--keep]

Builds nothing: the release tree must hold agent/zoragent (or --agent names
another build, with --rb its message catalogue). The agent runs in a
temporary folder on free loopback ports with the bundled configuration,
which collects resource data through remote client programs.

--servers made-up servers (rem1, rem2...) each play a data collector and
the remote client program it starts: the collector pings, answers the
agent's requests (its polls with the end of the batch) and, on request 42,
connects back to the agent with the token as a remote client program, which
answers the client's creation, test and delimiter, then answers the list of
servers (request 23) with --answer-mib MiB of remote samples in frames of
--frame-mib MiB and stays silent without ending the answer: it stays open
until the agent's receive time-out, or until the agent ends it. The servers
come one after the other, each once the one before has sent its answer.

With --records N the answer is instead N remote samples of 40 bytes each
(a client id and a correlator, no text), also left open: they cost the
agent far more decoded than their frames.

With --names MIB the answer to request 23 is instead one server description
whose log file name is MIB MiB long, ended as a whole answer is: the agent
files it, and the drill shows what the server keeps of the name.

Printed once every answer is sent and again after --window seconds: the
agent's resident size and peak, the remote programs the agent dropped (it
closed their connections), and the trace lines about the budget of batch
bytes. Bounded: every program sends its answer once, each wait is bounded
(the run ends within --window plus 60 seconds a server), and the agent is
ended and the folder removed at the end.
"""
import argparse
import os
import socket
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402


def header(data_type, record_type):
    return struct.pack(">HHI", 2, data_type, record_type)


def numeric(key, value):
    return struct.pack(">IIq", 1, key, value)


def text(key, value):
    data = value if isinstance(value, bytes) else value.encode()
    return struct.pack(">III", 2, key, len(data)) + data


def framed(body):
    return struct.pack(">I", len(body)) + body


def collector_ping(name, pid):
    body = header(1, 1) + numeric(13, 1) + numeric(4, pid) + numeric(24, 6005164) + numeric(25, 6005164)
    body += text(31, "/w") + text(5, name) + text(38, "/opt/" + name) + text(39, "hxs6") + text(41, "en_US")
    return framed(body)


def program_ping(pid, token):
    return framed(header(1, 1) + numeric(13, 9) + numeric(4, pid) + numeric(1340, 2) + numeric(1341, token))


def response(correlator, value=0):
    body = header(1, 5) + numeric(13, correlator) + numeric(14, 2)
    return framed(body + (numeric(15, value) if value else b""))


class Server(threading.Thread):
    """One made-up server: its collector, and on request 42 its remote
    client program, on a thread of its own."""

    def __init__(self, port, name, pid, answer_bytes, frame_bytes, name_bytes=0, records=0):
        super().__init__(daemon=True)
        self.port, self.name, self.pid = port, name, pid
        self.answer_bytes, self.frame_bytes = answer_bytes, frame_bytes
        self.name_bytes, self.records = name_bytes, records
        self.sent = threading.Event()     # the answer to 23 is sent (or never will be)
        self.dropped = threading.Event()  # the agent closed the program's connection
        self.stop = threading.Event()
        self.error = None
        self.program = None

    def run(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=60) as connection:
                connection.sendall(collector_ping(self.name, self.pid))
                for request in drill.agent_requests(connection, self.stop):
                    if request is None:
                        return
                    record_type, numbers = request
                    correlator = numbers.get(13, 0)
                    if record_type == 2:  # a poll: an empty batch
                        connection.sendall(framed(header(2, 998)))
                        continue
                    connection.sendall(response(correlator))
                    if record_type == 42 and self.program is None:
                        self.program = threading.Thread(target=self.serve_program,
                                                        args=(numbers.get(3, 0), numbers.get(1400, 0)), daemon=True)
                        self.program.start()
        except OSError as e:
            self.error = e
        finally:
            self.sent.set()

    def serve_program(self, port, token):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
                connection.sendall(program_ping(self.pid, token))
                for request in drill.agent_requests(connection, self.stop):
                    if request is None:
                        self.dropped.set()
                        return
                    record_type, numbers = request
                    correlator = numbers.get(13, 0)
                    if record_type != 23 or self.sent.is_set():
                        connection.sendall(response(correlator, 7 if record_type == 22 else 0))
                        continue
                    self.send_answer(connection, correlator)
                    self.sent.set()
        except (ConnectionResetError, BrokenPipeError):
            self.dropped.set()
        except OSError as e:
            self.error = e
        finally:
            self.sent.set()

    def send_answer(self, connection, correlator):
        if self.name_bytes:
            description = b"instanceName=" + self.name.encode() + b"\nstdoutFileName=/" + b"l" * self.name_bytes
            connection.settimeout(60)
            connection.sendall(framed(header(2, 81) + numeric(1370, 7) + numeric(13, correlator) +
                                      text(1371, description + b"\n")))
            connection.sendall(framed(header(2, 998) + numeric(13, correlator)))
            connection.settimeout(1)
            return
        if self.records:
            connection.settimeout(60)
            connection.sendall(framed(header(2, 81) + numeric(1370, 7) + numeric(13, correlator)) * self.records)
            connection.settimeout(1)
            return
        filler = b"instanceName=" + self.name.encode() + b"\nx=" + b"x" * (self.frame_bytes - 100)
        frame = framed(header(2, 81) + numeric(1370, 7) + numeric(13, correlator) + text(1371, filler))
        connection.settimeout(60)
        for _ in range(max(1, self.answer_bytes // len(frame))):
            connection.sendall(frame)
        connection.settimeout(1)


def budget_lines(trace):
    if not os.path.exists(trace):
        return 0
    with open(trace, errors="replace") as f:
        return sum(1 for line in f if "budget of" in line and "batch bytes" in line)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_program_options(parser)
    parser.add_argument("--servers", type=int, default=6)
    parser.add_argument("--answer-mib", type=int, default=240)
    parser.add_argument("--frame-mib", type=int, default=8)
    parser.add_argument("--window", type=int, default=20)
    parser.add_argument("--names", type=int, default=0)
    parser.add_argument("--records", type=int, default=0)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    agent_program, catalogue, _ = drill.programs(args)
    if not 0 <= args.names <= 15:
        sys.exit("--names 0..15 (a description is one frame of at most 16 MiB)")
    if not 1 <= args.frame_mib <= 15 or not 1 <= args.answer_mib <= 255:
        sys.exit("--frame-mib 1..15 (a frame is at most 16 MiB), --answer-mib 1..255 (an answer's cap is 256 MiB)")

    folder = tempfile.mkdtemp(prefix="zoragent_remotebudget_")
    agent, servers = None, []
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        trace = os.path.join(folder, "trace.log")
        agent = drill.start_agent(agent_program, folder, collector_port, operator_port, catalogue, 60)
        drill.Endpoint(operator_port, folder).wait_healthy(agent)
        start_kib = drill.proc_status(agent.pid, "VmRSS")
        for n in range(1, args.servers + 1):
            server = Server(collector_port, "rem%d" % n, 60000 + n, args.answer_mib << 20, args.frame_mib << 20,
                            args.names << 20, args.records)
            servers.append(server)
            server.start()
            server.sent.wait(60)
            time.sleep(1)  # its last frames read before the next one comes

        def report(when):
            print("%s: %d of %d remote programs answered, %d dropped by the agent; agent resident %d MiB "
                  "(peak %d MiB, %d MiB at the start); %d trace lines about the budget of batch bytes" %
                  (when, sum(s.program is not None for s in servers), len(servers),
                   sum(s.dropped.is_set() for s in servers), drill.proc_status(agent.pid, "VmRSS") // 1024,
                   drill.proc_status(agent.pid, "VmHWM") // 1024, start_kib // 1024, budget_lines(trace)))
            sys.stdout.flush()

        if args.names:
            report("%d descriptions with log file names of %d MiB sent" % (args.servers, args.names))
        elif args.records:
            report("%d answers of %d records of 40 bytes sent" % (args.servers, args.records))
        else:
            report("%d answers of %d MiB sent" % (args.servers, args.answer_mib))
        end = time.monotonic() + args.window
        while time.monotonic() < end and agent.poll() is None:
            time.sleep(0.5)
        report("after %d s more" % args.window)
        for server in servers:
            if server.error:
                print("%s: %s" % (server.name, server.error))
    finally:
        for server in servers:
            server.stop.set()
        drill.end([agent], folder, args.keep)


if __name__ == "__main__":
    main()
