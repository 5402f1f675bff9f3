"""What the bench drills share: free loopback ports, /proc readings, and a
zoragent started in a temporary folder of its own with the bundled
configuration. Standard library only; imported by the drills from their own
folder, so they run from anywhere.
"""
import http.client
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_status(pid, field, missing=0):
    """A /proc/PID/status field in KiB (VmRSS, VmHWM...); missing when the
    field is absent or the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return missing


def add_program_options(parser):
    """--build, --agent, --rb and --collector, for a drill that starts the
    agent and feeds it through the test collector."""
    parser.add_argument("--build", default=os.path.join(TOP, "build", "release"))
    parser.add_argument("--agent")
    parser.add_argument("--rb")
    parser.add_argument("--collector", default=os.path.join(TOP, "build", "test", "tests", "zor_test_collector"))


def agent_programs(args):
    """(agent, catalogue) from --build, --agent and --rb, made absolute since
    the agent runs in a folder of its own; exits if the agent is not built."""
    build = os.path.abspath(args.build)
    agent_program = os.path.abspath(args.agent or os.path.join(build, "agent", "zoragent"))
    catalogue = os.path.abspath(args.rb or os.path.join(build, "rb", "zormsg"))
    if not os.access(agent_program, os.X_OK):
        sys.exit("missing %s" % agent_program)
    return agent_program, catalogue


def programs(args):
    """(agent, catalogue, collector) from add_program_options' options; exits
    naming a program that is not built."""
    agent_program, catalogue = agent_programs(args)
    collector_program = os.path.abspath(args.collector)
    if not os.access(collector_program, os.X_OK):
        sys.exit("missing %s" % collector_program)
    return agent_program, catalogue, collector_program


def read_exactly(connection, n):
    """n bytes from connection, or None once the peer closed before them."""
    data = bytearray()
    while len(data) < n:
        chunk = connection.recv(n - len(data))
        if not chunk:
            return None
        data.extend(chunk)
    return bytes(data)


def read_record(connection):
    """(data type, record type, {numeric key: value}) of the agent's next
    frame; None once the agent closed the connection."""
    length = read_exactly(connection, 4)
    if length is None:
        return None
    body = read_exactly(connection, struct.unpack(">I", length)[0])
    if body is None or len(body) < 8:
        return None
    _, data_type, record_type = struct.unpack(">HHI", body[:8])
    numbers, at = {}, 8
    while at + 12 <= len(body):
        kind, key = struct.unpack(">II", body[at:at + 8])
        if kind == 1 and at + 16 <= len(body):
            numbers[key] = struct.unpack(">q", body[at + 8:at + 16])[0]
            at += 16
        elif kind == 2:
            at += 12 + struct.unpack(">I", body[at + 8:at + 12])[0]
        else:
            break
    return data_type, record_type, numbers


def agent_requests(connection, stop):
    """(record type, {numeric key: value}) of each request the agent sends on
    connection, responses and other records left out, until stop (an Event)
    is set; None last once the agent closed the connection. Reads a second
    at a time, so stop is seen; a caller that sends sets the time-out it
    needs and back to 1 s."""
    connection.settimeout(1)
    while not stop.is_set():
        try:
            record = read_record(connection)
        except socket.timeout:
            continue
        if record is None:
            yield None
            return
        data_type, record_type, numbers = record
        if data_type == 1 and record_type != 5:
            yield record_type, numbers


def peer_closed(sock):
    """Whether the peer closed its end, without taking a byte it sent: for a
    read that timed out with nothing."""
    try:
        sock.settimeout(0)
        return sock.recv(1, socket.MSG_PEEK) == b""
    except (BlockingIOError, OSError):
        return False


def descriptors(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return -1


def read_token(folder):
    """The agent's operator token, or None where it wrote none."""
    token_file = os.path.join(folder, "operator.token")
    if not os.path.exists(token_file):
        return None
    with open(token_file) as f:
        return f.read().strip()


class Endpoint:
    """GETs on the operator port, carrying the token where there is one."""

    def __init__(self, port, folder):
        self.port = port
        self.folder = folder

    def headers(self):
        token = read_token(self.folder)
        return {"Authorization": "Bearer " + token} if token is not None else {}

    def wait_healthy(self, process):
        """Returns once health answers 200; ends the drill (through the
        caller's clean-up) if the process ends first or a minute passes."""
        if not wait_serving(process, lambda: self.get("/v1/health", timeout=5)[0] == 200):
            sys.exit("the agent did not serve")

    def get(self, path, timeout=120):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request("GET", path, headers=self.headers())
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()


def program_of(build):
    """The zoragent of a build folder: a release tree's agent/zoragent, or a
    folder holding zoragent itself."""
    for candidate in (os.path.join(build, "agent", "zoragent"), os.path.join(build, "zoragent")):
        if os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError("no zoragent in %s" % build)


def start_agent(program, folder, collector_port, operator_port, rb, interval, environment=None, settings=None,
                output=None, **popen):
    """Writes the bundled configuration with the collector port and the
    fixed collection interval (seconds; None keeps the bundled sampling)
    into folder, and starts program there with a ZOR_ environment of its
    own: none of the caller's ZOR_ settings leak in, only those of
    environment (a dict). settings adds configuration lines by section
    ({"Advanced_Agent_Config": ["ZOR_...=..."]}). The trace goes to
    folder/trace.log; output names a file for the agent's own output."""
    sections = {"Advanced_Agent_Config": ["ZOR_PORT=%d" % collector_port]}
    if interval is not None:
        sections["Advanced_J2EE_Config"] = ["ZOR_REQ_FIXEDINTERVAL_TIME=%d" % interval]
    for section, lines in (settings or {}).items():
        sections.setdefault(section, []).extend(lines)
    system_name = socket.gethostname().split(".")[0]
    with open(os.path.join(TOP, "agent", "default-zr.cfg")) as f:
        config = f.read()
    with open(os.path.join(folder, system_name + "_zr.cfg"), "w") as f:
        f.write(config + "\n" + "".join("[%s]\n%s\n" % (section, "\n".join(lines))
                                        for section, lines in sections.items()))
    extra = environment or {}
    environment = {k: v for k, v in os.environ.items() if not k.startswith("ZOR_")}
    environment.update(ZOR_CONFIG_DIR=folder, ZOR_OPERATOR_PORT=str(operator_port),
                       ZOR_TRACE_FILE=os.path.join(folder, "trace.log"), ZOR_RB_PATH=rb)
    environment.update(extra)
    if output is None:
        return subprocess.Popen([program], env=environment, cwd=folder, **popen)
    with open(output, "w") as out:
        return subprocess.Popen([program], env=environment, cwd=folder, stdout=out, stderr=subprocess.STDOUT,
                                **popen)


def wait_serving(process, probe, seconds=60, pause=0.2):
    """Whether probe() held before the process ended or the seconds passed;
    an OSError from probe counts as not yet."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            if probe():
                return True
        except OSError:
            pass
        if process.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(pause)


def stop(process, seconds=30):
    """SIGTERM, then SIGKILL once the seconds pass."""
    if process and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def end(processes, folder, keep):
    """Stops the processes in order, then removes the folder, or says where
    it is kept."""
    for process in processes:
        stop(process)
    if keep:
        print("folder kept: %s" % folder)
    else:
        shutil.rmtree(folder, ignore_errors=True)


def add_build_options(parser):
    """--before (a release tree of the code as it was; optional) and --after
    (this checkout's release tree), for a drill that compares two builds."""
    parser.add_argument("--before")
    parser.add_argument("--after", default=os.path.join(TOP, "build", "release"))


def each_build(run, args, report):
    """Runs run(build, label, args) for --before (when given) then --after
    and report(label, result) after each; a run that raises RuntimeError or
    OSError is printed as failed. ({label: result}, whether a run failed)."""
    results, failed = {}, False
    for label, build in (("before", args.before), ("after", args.after)):
        if not build:
            continue
        try:
            results[label] = run(os.path.abspath(build), label, args)
        except (RuntimeError, OSError) as error:
            print("%-6s failed: %s" % (label, error))
            failed = True
            continue
        report(label, results[label])
        sys.stdout.flush()
    return results, failed


def before_after(name, run, args, limit_kib, unit="KiB", measure="resident growth"):
    """Runs run(build, label, args) -> (KiB of resident growth, detail) for
    --before (when given) then --after, prints each figure and the after
    figure against limit_kib with the ratio; the exit status: 1 when a run
    failed or the after figure missed. A drill that measures something else
    names its unit and measure."""
    results = {}
    failed = False
    for label, build in (("before", args.before), ("after", args.after)):
        if not build:
            continue
        try:
            value, detail = run(os.path.abspath(build), label, args)
        except (RuntimeError, OSError) as error:
            print("%s %-6s failed: %s" % (name, label, error))
            failed = True
            continue
        results[label] = value
        print("%s %-6s %8d %s %s (%s)" % (name, label, value, unit, measure, detail))
        sys.stdout.flush()
    if "after" in results:
        met = results["after"] < limit_kib
        failed |= not met
        ratio = ""
        if results.get("before") and results["after"] > 0:
            ratio = ", before/after %.1fx" % (results["before"] / results["after"])
        print("%s reference < %d %s: %s%s" % (name, limit_kib, unit, "met" if met else "MISSED", ratio))
    return 1 if failed else 0
