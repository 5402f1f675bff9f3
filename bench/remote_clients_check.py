#!/usr/bin/env python3
"""The real zoragent's threads while an operator asks again and again for
the resource data of a server whose remote client program gives each client
an id but never lists that server.

    bench/remote_clients_check.py [--build build/release] [--agent PROGRAM]
                                  [--rb FOLDER] [--collector PROGRAM]
                                  [--rvd-client PROGRAM] [--commands 40]
                                  [--keep]

Builds nothing: the release tree must hold agent/zoragent (or --agent names
another build, with --rb its message catalogue), and the test tree the test
collector and the test remote client program. The agent runs in a temporary
folder on free loopback ports. The test collector is server1; on request 42
it starts the test remote client program, which answers request 22 with a
client id and request 23 with no server at all. The drill then posts
"StartResourceMonitor server1" --commands times through the operator
endpoint, half a second apart (each asks the remote resource manager for a
client of server1), and prints the agent's threads and descriptors before
the first and after the last. Bounded: about a minute; the collector, its
program and the agent are ended and the folder removed.
"""
import argparse
import http.client
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402


def post_command(endpoint, text):
    connection = http.client.HTTPConnection("127.0.0.1", endpoint.port, timeout=30)
    try:
        connection.request("POST", "/v1/commands", body=text.encode(), headers=endpoint.headers())
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def threads(pid):
    return drill.proc_status(pid, "Threads", missing=-1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    drill.add_program_options(parser)
    parser.add_argument("--rvd-client",
                        default=os.path.join(drill.TOP, "build", "test", "tests", "zor_test_rvd_client"))
    parser.add_argument("--commands", type=int, default=40)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    agent_program, catalogue, collector_program = drill.programs(args)
    rvd_program = os.path.abspath(args.rvd_client)
    if not os.access(rvd_program, os.X_OK):
        sys.exit("missing %s" % rvd_program)
    commands = max(1, min(args.commands, 200))

    folder = tempfile.mkdtemp(prefix="zor-remote-clients-")
    collector_port = drill.free_port()
    operator_port = drill.free_port()
    agent = collector = None
    try:
        agent = drill.start_agent(agent_program, folder, collector_port, operator_port, catalogue, 60,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        endpoint = drill.Endpoint(operator_port, folder)
        endpoint.wait_healthy(agent)
        collector = subprocess.Popen([collector_program, "--port", str(collector_port), "--name", "server1",
                                      "--pid", "4242", "--rvd-client", rvd_program],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The program started on request 42 and got its first client: the
        # agent's threads settle.
        time.sleep(8)
        before_threads, before_fds = threads(agent.pid), drill.descriptors(agent.pid)
        answers = {}
        for _ in range(commands):
            status, body = post_command(endpoint, "ZR:StartResourceMonitor server1")
            answers[status] = answers.get(status, 0) + 1
            time.sleep(0.5)
        time.sleep(3)
        after_threads, after_fds = threads(agent.pid), drill.descriptors(agent.pid)
        print("commands posted: %d (answers by status: %s)" % (commands, answers))
        print("agent threads: %d before, %d after (%+d)" % (before_threads, after_threads,
                                                          after_threads - before_threads))
        print("agent descriptors: %d before, %d after" % (before_fds, after_fds))
        print("agent alive: %s" % (agent.poll() is None))
    finally:
        drill.end([collector, agent], folder, args.keep)


if __name__ == "__main__":
    main()
