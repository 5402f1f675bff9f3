#!/usr/bin/env python3
"""What zoragent does with a trace path that is not a regular file, over
loopback, each case in a scratch folder of its own:

  fifo-start  ZOR_TRACE_FILE names a FIFO with no reader from the start.
  fifo-retry  every unit traced (ZOR_TRACE=*=0xFF) at a 1-MiB limit, a folder
              at <file>.1 so the cut fails and the file is tried again every
              second; once it has failed, a FIFO with no reader takes the
              file's name.
  device      ZOR_TRACE_FILE names a character device made in the scratch
              folder (the null device's numbers; needs root), every unit
              traced at a 1-MiB limit, and enough health requests to write
              3 MiB of trace lines.

Aims: in the FIFO cases health answers within 5 s and SIGTERM ends the agent
within 5 s; in the device case the device is still a character device
afterwards and no <device>.1 exists. The machine's /dev/null is never named;
it is checked at the end.

    bench/trace_path_check.py [--build build/release | --agent PATH --rb PATH] [--cases fifo-start,device]

Before SIGTERM, health requests go on for 4 s (an agent stopped within its
first seconds waits on start-up work, whatever the trace path). An agent that
blocks on a FIFO is let go afterwards by opening the FIFO for
reading, then killed. Standard library only.
"""
import argparse
import http.client
import os
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drill  # noqa: E402
from drill import TOP  # noqa: E402

ANSWER_SECONDS = 5
STOP_SECONDS = 5
SETTLE_SECONDS = 4
TRACE_EVERYTHING = {"ZOR_TRACE": "*=0xFF", "ZOR_TRACE_FILE_LIMIT": "1"}


class Health:
    """GET /v1/health on one kept-alive connection, opened again after a
    failure; every call bounded by its timeout."""

    def __init__(self, port, timeout):
        self.port = port
        self.timeout = timeout
        self.connection = None

    def get(self):
        if self.connection is None:
            self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
        try:
            self.connection.request("GET", "/v1/health")
            response = self.connection.getresponse()
            response.read()
            return response.status
        except (OSError, http.client.HTTPException):
            self.close()
            raise

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


def first_answer(agent, port, seconds):
    """(status, seconds) of the first health answer within the seconds, or
    (None, seconds) when none came."""
    health = Health(port, 1)
    began = time.monotonic()
    try:
        while time.monotonic() - began < seconds and agent.poll() is None:
            try:
                return health.get(), time.monotonic() - began
            except (OSError, http.client.HTTPException):
                time.sleep(0.1)
        return None, time.monotonic() - began
    finally:
        health.close()


def stop_timed(agent, fifo):
    """SIGTERM; (seconds to end or None, how it ended). An agent still there
    after STOP_SECONDS is let go (the FIFO opened for reading) and killed."""
    began = time.monotonic()
    agent.terminate()
    try:
        agent.wait(STOP_SECONDS)
        return time.monotonic() - began, "status %d" % agent.returncode
    except subprocess.TimeoutExpired:
        pass
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK) if fifo else -1
    try:
        agent.wait(10)
        how = "ended %.1f s after SIGTERM%s (status %d)" % (
            time.monotonic() - began, ", once the FIFO had a reader" if fifo else "", agent.returncode)
    except subprocess.TimeoutExpired:
        agent.kill()
        agent.wait()
        how = "killed"
    if reader >= 0:
        os.close(reader)
    return None, how


def start(program, rb, folder, environment, port):
    errors = open(os.path.join(folder, "stderr"), "wb")
    return drill.start_agent(program, folder, drill.free_port(), port, rb, 3600, environment,
                             stdout=subprocess.DEVNULL, stderr=errors)


def drive(port, until, requests, seconds):
    """Health requests until until() holds or the bound is reached; how many
    were answered."""
    health = Health(port, 5)
    answered = 0
    deadline = time.monotonic() + seconds
    try:
        for n in range(requests):
            if n % 200 == 0 and (until() or time.monotonic() > deadline):
                break
            try:
                health.get()
                answered += 1
            except (OSError, http.client.HTTPException):
                time.sleep(0.05)
    finally:
        health.close()
    return answered


def report_fifo(name, agent, port, fifo, started):
    status, waited = first_answer(agent, port, ANSWER_SECONDS)
    answered = "health %s after %.2f s" % (status, waited) if status else "no health answer in %.1f s" % waited
    if status:
        # Traced requests for a while (their lines go to stderr), and past
        # the agent's start: a stop within its first seconds waits on start-up
        # work whatever the trace path is.
        drive(port, lambda: False, 100000, SETTLE_SECONDS)
    stopped, how = stop_timed(agent, fifo)
    ended = "SIGTERM ended it in %.2f s (%s)" % (stopped, how) if stopped is not None else \
        "SIGTERM did not end it in %d s; %s" % (STOP_SECONDS, how)
    met = status is not None and stopped is not None
    with open(os.path.join(os.path.dirname(fifo), "stderr"), "rb") as f:
        said = f.read().count(b"not a regular file or a character device")
    print("%-10s %s; %s; %s; %d stderr line(s) saying why [%s]" %
          (name, started, answered, ended, said, "met" if met else "MISSED"))
    return met


def fifo_start(program, rb, folder):
    fifo = os.path.join(folder, "trace.fifo")
    os.mkfifo(fifo, 0o600)
    port = drill.free_port()
    agent = start(program, rb, folder, {"ZOR_TRACE_FILE": fifo}, port)
    return report_fifo("fifo-start", agent, port, fifo, "FIFO named from the start")


def fifo_retry(program, rb, folder):
    trace = os.path.join(folder, "trace.log")
    os.mkdir(trace + ".1")
    port = drill.free_port()
    agent = start(program, rb, folder, TRACE_EVERYTHING, port)
    if not drill.wait_serving(agent, lambda: Health(port, 5).get() == 200):
        drill.stop(agent)
        print("fifo-retry the agent did not serve [MISSED]")
        return False
    errors = os.path.join(folder, "stderr")

    def cut_failed():
        with open(errors, "rb") as f:
            return b"cannot be renamed" in f.read()

    driven = drive(port, cut_failed, 200000, 60)
    if not cut_failed():
        drill.stop(agent)
        print("fifo-retry the cut never failed after %d requests [MISSED]" % driven)
        return False
    os.unlink(trace)
    os.mkfifo(trace, 0o600)
    time.sleep(1.5)  # past the second after which the file is tried again
    return report_fifo("fifo-retry", agent, port, trace,
                       "cut failed after %d requests, then a FIFO at the name" % driven)


def is_character_device(path):
    try:
        return stat.S_ISCHR(os.lstat(path).st_mode)
    except OSError:
        return False


def agent_write_bytes(pid):
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def device(program, rb, folder):
    # Trace bytes per request, measured into a regular file first: a device
    # that discards cannot be read back.
    calibration = os.path.join(folder, "calibration")
    os.mkdir(calibration)
    port = drill.free_port()
    agent = start(program, rb, calibration, {"ZOR_TRACE": "*=0xFF"}, port)
    if not drill.wait_serving(agent, lambda: Health(port, 5).get() == 200):
        drill.stop(agent)
        print("device     the agent did not serve [MISSED]")
        return False
    trace = os.path.join(calibration, "trace.log")
    before = os.path.getsize(trace)
    sent = drive(port, lambda: False, 2000, 30)
    per_request = (os.path.getsize(trace) - before) / max(sent, 1)
    drill.stop(agent)

    node = os.path.join(folder, "null")
    try:
        os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        print("device     skipped: device nodes need root")
        return True
    requests = int(3 * 1024 * 1024 / max(per_request, 1)) + 1
    port = drill.free_port()
    agent = start(program, rb, folder, dict(TRACE_EVERYTHING, ZOR_TRACE_FILE=node), port)
    if not drill.wait_serving(agent, lambda: Health(port, 5).get() == 200):
        drill.stop(agent)
        print("device     the agent did not serve [MISSED]")
        return False
    written = agent_write_bytes(agent.pid)
    driven = drive(port, lambda: False, requests, 120)
    written = agent_write_bytes(agent.pid) - written
    drill.stop(agent)
    still = is_character_device(node)
    predecessor = os.path.lexists(node + ".1")
    met = still and not predecessor
    print("device     %d requests at %.0f trace bytes each (~%.1f MiB; the agent wrote %.1f MiB in all); "
          "afterwards the path is %s, %s [%s]" %
          (driven, per_request, driven * per_request / 1048576, written / 1048576,
           "still a character device" if still else "NO LONGER a character device",
           "a .1 exists" if predecessor else "no .1", "met" if met else "MISSED"))
    return met


CASES = {"fifo-start": fifo_start, "fifo-retry": fifo_retry, "device": device}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(TOP, "build", "release"))
    parser.add_argument("--agent")
    parser.add_argument("--rb")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    program = os.path.abspath(args.agent or os.path.join(build, "agent", "zoragent"))
    rb = os.path.abspath(args.rb or os.path.join(build, "rb", "zormsg"))
    if not os.access(program, os.X_OK):
        sys.exit("missing %s" % program)
    print("agent: %s" % program)
    all_met = True
    for name in args.cases.split(","):
        folder = tempfile.mkdtemp(prefix="zoragent_trace_%s_" % name)
        try:
            all_met = CASES[name](program, rb, folder) and all_met
        finally:
            drill.end([], folder, args.keep)
    null_kept = is_character_device("/dev/null")
    print("/dev/null: %s" % ("still a character device" if null_kept else "NOT A CHARACTER DEVICE"))
    sys.exit(0 if all_met and null_kept else 1)


if __name__ == "__main__":
    main()
