#!/usr/bin/env python3
"""The real zoragent's context file under collectors that report a huge
"file.encoding", over loopback, for two builds side by side (before and
after).

Each of --servers made-up servers pings, answers the agent's first poll with
one JVM property (sample type 41) whose name is "file.encoding" and whose
value is --encoding-mib MiB, then closes. After each server the drill prints
the size of the context file (<system name>_zorapctx) and the agent's
resident size. Then it stops the agent (SIGTERM), starts it again on the same
folder, waits for health and for the remembered servers to be loaded, and
prints its resident size and the context file's size once more.

    bench/encoding_check.py [--after build/release] [--before TREE]
                            [--servers 8] [--encoding-mib 15] [--keep]

A build folder holds agent/zoragent and rb/zormsg. Each build runs an agent of
its own in a temporary folder on free loopback ports; it is ended (SIGTERM,
then SIGKILL) and the folder removed unless --keep. Standard library only;
every wait is bounded.
"""
import argparse
import os
import socket
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_listener_check as records  # noqa: E402
import drill  # noqa: E402
from drill import TOP  # noqa: E402

# The goal after the change: the file holds names, not payloads.
CONTEXT_GOAL_BYTES = 1 << 20


def jvm_property_frame(name, value):
    """One JVM-property sample: a name (key 870) and a value (key 871)."""
    body = records.body_header(2, 41)
    records.numeric(body, 20, 4000000000)
    records.numeric(body, 21, 60)
    records.numeric(body, 833, 1)
    records.text(body, 870, name)
    data = value.encode() if isinstance(value, str) else value
    body.extend(struct.pack(">III", 2, 871, len(data)) + data)
    return records.framed(body)


class EncodingCollector(records.ServedCollector):
    """Answers its first poll with the one huge file.encoding."""

    def __init__(self, sock, frame):
        self.frame = frame
        super().__init__(sock)

    def batch_frames(self, poll):
        return (self.frame,) if poll == 0 else ()


def context_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return -1


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def resident_mib(agent):
    return drill.proc_status(agent.pid, "VmRSS") / 1024.0


def run(label, build, args):
    program = os.path.join(build, "agent", "zoragent")
    catalogue = os.path.join(build, "rb", "zormsg")
    if not os.access(program, os.X_OK):
        sys.exit("missing %s" % program)
    folder = tempfile.mkdtemp(prefix="zoragent_encoding_%s_" % label)
    context = os.path.join(folder, socket.gethostname().split(".")[0] + "_zorapctx")
    frame = jvm_property_frame("file.encoding", b"E" * (args.encoding_mib << 20))
    agent, collector = None, None
    result = {}
    try:
        collector_port, operator_port = drill.free_port(), drill.free_port()
        agent = drill.start_agent(program, folder, collector_port, operator_port, catalogue, 2)
        drill.Endpoint(operator_port, folder).wait_healthy(agent)
        # The registry loads (and creates) the file about 5 s after start.
        wait_for(lambda: context_size(context) >= 0, 30)
        print("%s: agent pid %d, resident %.0f MiB, context file %d bytes" %
              (label, agent.pid, resident_mib(agent), context_size(context)))
        for i in range(args.servers):
            name = "encoding%d" % (i + 1)
            sock, answer = records.ping(collector_port, name, 60)
            if not answer or answer[0] != 2:  # accepted, as the listener drill reads it
                sock.close()
                sys.exit("%s: the ping of %s was not accepted: %r" % (label, name, answer))
            collector = EncodingCollector(sock, frame)
            # The second poll comes only once the first batch is filed (and
            # the file rewritten): one collector thread per server.
            answered = wait_for(lambda: collector.count("answered") >= 2, 120)
            collector.stop()
            collector = None
            time.sleep(0.5)
            if agent.poll() is not None:
                sys.exit("%s: the agent ended (status %s)" % (label, agent.returncode))
            print("%s: server %d %s: context file %d bytes, resident %.0f MiB" %
                  (label, i + 1, "answered" if answered else "NOT answered", context_size(context),
                   resident_mib(agent)))
            sys.stdout.flush()
        time.sleep(3)
        result["context"] = context_size(context)
        result["resident"] = resident_mib(agent)
        result["peak"] = drill.proc_status(agent.pid, "VmHWM") / 1024.0
        print("%s: all collectors gone: context file %d bytes, resident %.0f MiB, peak %.0f MiB" %
              (label, result["context"], result["resident"], result["peak"]))

        drill.stop(agent, 90)
        print("%s: stopped with status %s; context file %d bytes" %
              (label, agent.returncode, context_size(context)))
        operator_port = drill.free_port()
        agent = drill.start_agent(program, folder, drill.free_port(), operator_port, catalogue, 2)
        endpoint = drill.Endpoint(operator_port, folder)
        healthy = drill.wait_serving(agent, lambda: endpoint.get("/v1/health", timeout=5)[0] == 200, seconds=120)
        # The remembered servers come back about 5 s after start; give the
        # load and its rewrite time to finish.
        time.sleep(10)
        healthy = healthy and endpoint.get("/v1/health", timeout=30)[0] == 200
        result["restart_healthy"] = healthy
        result["restart_resident"] = resident_mib(agent) if agent.poll() is None else 0
        result["restart_context"] = context_size(context)
        print("%s: restarted: health %s, resident %.0f MiB, context file %d bytes" %
              (label, "200" if healthy else "FAILED", result["restart_resident"], result["restart_context"]))
        sys.stdout.flush()
    finally:
        if collector:
            collector.stop()
        drill.end([agent], folder, args.keep)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--after", default=os.path.join(TOP, "build", "release"))
    parser.add_argument("--before", help="a release tree to compare with (optional)")
    parser.add_argument("--servers", type=int, default=8)
    parser.add_argument("--encoding-mib", type=int, default=15)
    parser.add_argument("--only", default="before,after")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    results = {}
    for label in args.only.split(","):
        if getattr(args, label) is None:
            continue
        results[label] = run(label, os.path.abspath(getattr(args, label)), args)
    for label, r in results.items():
        met = r["restart_context"] <= CONTEXT_GOAL_BYTES and r["context"] <= CONTEXT_GOAL_BYTES and \
            r["restart_healthy"]
        print("%s: context file %d bytes (goal %d: %s), resident after the collectors %.0f MiB, "
              "after the restart %.0f MiB (restart %s)" %
              (label, r["context"], CONTEXT_GOAL_BYTES, "met" if met else "missed", r["resident"],
               r["restart_resident"], "healthy" if r["restart_healthy"] else "NOT healthy"))
    if "before" in results and "after" in results:
        b, a = results["before"], results["after"]
        print("context file after/before: %d / %d bytes = %.6f" %
              (a["context"], b["context"], a["context"] / b["context"] if b["context"] > 0 else float("nan")))
        print("resident after the collectors after/before: %.0f / %.0f MiB = %.2f" %
              (a["resident"], b["resident"], a["resident"] / b["resident"] if b["resident"] > 0 else float("nan")))
        print("resident after the restart after/before: %.0f / %.0f MiB = %.2f" %
              (a["restart_resident"], b["restart_resident"],
               a["restart_resident"] / b["restart_resident"] if b["restart_resident"] > 0 else float("nan")))


if __name__ == "__main__":
    main()
