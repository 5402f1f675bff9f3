#!/usr/bin/env python3
"""The real zoragent's short names of long data-source names while a made-up
server floods the list, for two builds side by side (before and after):

    bench/short_names_check.py [--after build/release] [--before FOLDER]
                               [--flood 5000] [--per-poll 100] [--real 50]
                               [--reads 5] [--keep]

A build folder holds agent/zoragent and rb/zormsg (a release tree) or
zoragent and rb/zormsg. Each build gets its own agent in a temporary folder
on free loopback ports, collecting resource data every 5 s. Two collectors
are served by this script:

  flood  answers its first poll with --flood DB connection pools (type 7)
         whose names are longer than 32 bytes, and every later poll with
         --per-poll new ones; the script reads its pools (table ZORDBCONP)
         once they are stored, so that every build has shown them;
  real   answers every poll with the same --real long pool names.

Printed: of the real server's pools, how many changed their short name
(column dssh_name) across --reads reads through the operator endpoint, and
whether any answer showed one short name for two names. Then the flood's
collector ends and its server is removed (RemSubNode), which deletes its
pools, and the real server names --real new long pools at its next poll:
printed are the numbers the new names got (the lowest free numbers where the
flood's went with its pools) and the agent's resident size. Reference: no
real pool changes its short name. Standard library only; every wait is
bounded; the agents are ended and the folders removed unless --keep.
"""
import argparse
import json
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_listener_check as records  # noqa: E402
import drill  # noqa: E402
from drill import TOP  # noqa: E402

FLOOD = "jdbc/a-made-up-pool-with-a-name-over-32-bytes-"
REAL = "jdbc/a-real-pool-whose-name-is-over-32-bytes-"


def pool_frame(name):
    body = records.body_header(2, 7)
    records.numeric(body, 20, int(time.time()) + 2177452800)
    records.numeric(body, 21, 60)
    records.text(body, 8, name)
    records.numeric(body, 17, 0)
    records.numeric(body, 55, 2)
    return records.framed(body)


class PoolCollector(records.ServedCollector):
    """Answers each poll with the pools names(poll) gives."""

    def __init__(self, sock, names):
        self.names = names
        super().__init__(sock)

    def batch_frames(self, poll):
        return (pool_frame(name) for name in self.names(poll))


def pools(endpoint, server):
    """{pool name: short name} of the server's rows in one answer, and
    whether that answer showed a short name for two names."""
    query = "/v1/tables/ZORDBCONP/rows?" + urllib.parse.urlencode(
        [("where", "SERVER_NAM=" + server), ("where", "PARMA=TOP;NEW_SAMP;1")])
    status, body = endpoint.get(query, timeout=300)
    if status != 200:
        raise RuntimeError("rows answered %d: %s" % (status, body[:200]))
    rows = json.loads(body)["rows"]
    named = {row["name"]: row["dssh_name"] for row in rows}
    shared = len(set(named.values())) != len(named)
    return named, shared


def wait_pools(endpoint, agent, server, count, seconds=120):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and agent.poll() is None:
        named, _ = pools(endpoint, server)
        if len(named) >= count:
            return named
        time.sleep(1)
    raise RuntimeError("%s: fewer than %d pools stored within %d s" % (server, count, seconds))


def remove_subnode(endpoint, port, subnode):
    """The result enumeration of RemSubNode aimed at the subnode (1: done)."""
    connection = drill.http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request("POST", "/v1/commands?" + urllib.parse.urlencode({"node": subnode}), body=b"RemSubNode",
                           headers=endpoint.headers())
        answer = json.loads(connection.getresponse().read())
    finally:
        connection.close()
    message = answer.get("message", "")
    return int(message.split("ENUM=")[1].split(";")[0]) if "ENUM=" in message else None


def number_of(short_name):
    return int(short_name[26:]) if len(short_name) > 26 and short_name[26:].isdigit() else -1


def run(build, label, args):
    # Resource data (the pools) collected every 5 s, so the flood names new
    # pools at every poll whoever reads.
    agent = records.Agent(build, label, args.keep, interval=2, settings={"Advanced_J2EE_Config": [
        "ZOR_RESOURCE_SAMPLEMETHOD=FIXEDINTERVAL", "ZOR_RESOURCE_FIXEDINTERVAL_TIME=5"]})
    collectors = []
    try:
        agent.start()
        endpoint = drill.Endpoint(agent.operator_port, agent.folder)
        endpoint.wait_healthy(agent.process)

        def flood_names(poll):
            if poll == 0:
                return (FLOOD + "%d" % i for i in range(args.flood))
            return (FLOOD + "p%d-%d" % (poll, i) for i in range(args.per_poll))

        flood = PoolCollector(records.ping(agent.port, "flood", 60)[0], flood_names)
        collectors.append(flood)
        wait_pools(endpoint, agent.process, "flood", args.flood)

        real_after_removal = []

        def real_names(poll):
            names = [REAL + "%d" % i for i in range(args.real)]
            return names + real_after_removal

        real = PoolCollector(records.ping(agent.port, "real", 60)[0], real_names)
        collectors.append(real)
        wait_pools(endpoint, agent.process, "real", args.real)

        reads, shared_answers = [], 0
        for _ in range(args.reads):
            named, shared = pools(endpoint, "real")
            reads.append(named)
            shared_answers += shared
            time.sleep(1)
        changed = sum(1 for name in reads[0] if any(read.get(name) != reads[0][name] for read in reads[1:]))
        numbers = sorted(number_of(short) for short in reads[-1].values())

        # The flood goes: its collector ends, its server is removed with its pools.
        flooded = len(pools(endpoint, "flood")[0])
        flood.stop()
        collectors.remove(flood)
        _, body = endpoint.get("/v1/subnodes")
        subnode = [s["name"] for s in json.loads(body) if ":flood:" in s["name"]][0]
        # Refused while the server still counts as connected: its next poll
        # finds the collector gone.
        removed, deadline = None, time.monotonic() + 60
        while removed != 1 and time.monotonic() < deadline:
            removed = remove_subnode(endpoint, agent.operator_port, subnode)
            if removed != 1:
                time.sleep(1)
        if removed != 1:
            raise RuntimeError("RemSubNode for %s answered %s" % (subnode, removed))
        resident_before = drill.proc_status(agent.process.pid, "VmRSS")
        real_after_removal.extend(REAL + "new-%d" % i for i in range(args.real))
        named = wait_pools(endpoint, agent.process, "real", 2 * args.real)
        new_numbers = sorted(number_of(named[name]) for name in real_after_removal)
        detail = ("across %d reads; answers showing one short name for two names: %d; real pools' numbers "
                  "%d..%d; the flood's %d pools removed (result %s); %d new real pools numbered %d..%d; "
                  "resident %d MiB" %
                  (args.reads, shared_answers, numbers[0], numbers[-1], flooded, removed, len(new_numbers),
                   new_numbers[0], new_numbers[-1], resident_before // 1024))
        return changed, detail
    finally:
        for collector in collectors:
            collector.stop()
        agent.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--after", default=os.path.join(TOP, "build", "release"))
    parser.add_argument("--before")
    parser.add_argument("--flood", type=int, default=5000)
    parser.add_argument("--per-poll", type=int, default=100)
    parser.add_argument("--real", type=int, default=50)
    parser.add_argument("--reads", type=int, default=5)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    return drill.before_after("shortnames", run, args, 1, unit="of %d real pools" % args.real,
                              measure="changed their short name")


if __name__ == "__main__":
    sys.exit(main())
