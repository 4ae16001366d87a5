"""The balancer's cost and a cluster's capacity: three nodes (the release build's
plugin-host, each its own install folder, one shared folder and account) behind Debian's
HAProxy in TCP mode with PROXY protocol v2 (the configuration scripts/cluster-haproxy-config.py
writes, the one docs/cluster.md gives), and a fourth node alone without the PROXY protocol
for comparison. ftp-load measures, round by round alternating the two ways in:

- RETR and STOR of FILE_MIB MiB, session churn with CHURN_CLIENTS clients, NOOP round trips
  on one session and on 100, through the balancer and straight to the lone node;
- IDLE_SESSIONS logged-in sessions held through the balancer: how they spread over the
  three nodes, each node's and HAProxy's memory, and the time to log them all in.

Prints a Markdown report. Run as root on a quiet machine, after bench/run.sh has built the
release stage and the load tools (or give their paths):

    python3 bench/cluster.py                     # 1 GiB files, 3 rounds, 10,000 idle sessions
    FILE_MIB=16 ROUNDS=1 IDLE_SESSIONS=300 python3 bench/cluster.py    # smoke run
"""
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "soak"))
from host_fixture import Host, eventually, fail  # noqa: E402

STAGE = os.environ.get("VEMO_STAGE", os.path.join(ROOT, "build-release", "stage"))
LOAD = os.environ.get("FTP_LOAD", os.path.join(ROOT, "build-bench", "ftp-load"))
GENERATOR = os.path.join(ROOT, "scripts", "cluster-haproxy-config.py")
FILE_MIB = int(os.environ.get("FILE_MIB", "1024"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))
SECONDS = float(os.environ.get("SECONDS_PER_ROW", "4"))
CHURN_CLIENTS = int(os.environ.get("CHURN_CLIENTS", "10"))
IDLE_SESSIONS = int(os.environ.get("IDLE_SESSIONS", "10000"))

BALANCER = "127.0.0.10"
NODES = ["127.0.0.2", "127.0.0.3", "127.0.0.4"]
LONE = "127.0.0.7"
PER_NODE = 50  # passive ports per node
PASSWORD = "cluster-bench-pw"
PORT, TLS_PORT, PASSIVE_FIRST = 2621, 2622, 42000


def rss_kib(pid):
    """Resident memory of a process and its threads, KiB."""
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def load(mode, host, *arguments, timeout=600):
    command = [LOAD, mode, "--host", host, "--port", str(PORT), "--user", "anna", "--pass",
               PASSWORD, *arguments]
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        fail("%s: %s" % (" ".join(command), done.stderr.strip()[-500:]))
    return dict(pair.split("=", 1) for pair in done.stdout.split() if "=" in pair)


def summary(values):
    return "%s (%s–%s)" % (fmt(statistics.median(values)), fmt(min(values)), fmt(max(values)))


def fmt(value):
    return "{:,.0f}".format(value) if value >= 100 else "{:,.2f}".format(value)


def start_nodes(hosts, shared):
    for i, address in enumerate(NODES + [LONE]):
        host = Host(STAGE)
        hosts.append(host)
        behind = address != LONE
        settings = [("Port", str(PORT)), ("ListenAddress", address), ("LoginDelay", "0")]
        if behind:
            first = PASSIVE_FIRST + i * PER_NODE
            settings += [("PassivePortFirst", str(first)),
                         ("PassivePortLast", str(first + PER_NODE - 1)),
                         ("PassiveAddress", BALANCER), ("ProxyProtocol", "Yes"),
                         ("ProxyFrom", BALANCER), ("TlsImplicitPort", str(TLS_PORT))]
        for name, value in settings:
            host.admin("setting", "set", name, value)
        host.add_user("anna", PASSWORD, shared, "read,write,delete,append,create,list,subdirs")
        host.start()


def start_balancers(work):
    """HAProxy as the configuration generator writes it; as many processes on the same
    address as the open-files limit needs for the idle sessions (each holds two descriptors
    per session, and HAProxy binds with SO_REUSEPORT, so the kernel spreads the clients'
    connections over the processes)."""
    limit = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    count = 1
    while (IDLE_SESSIONS // count + 300) * 2 + 1000 > limit:
        count += 1
    config = os.path.join(work, "haproxy.cfg")
    with open(config, "w") as f:
        subprocess.run([sys.executable, GENERATOR, "--balancer", BALANCER, "--port", str(PORT),
                        "--tls-port", str(TLS_PORT), "--nodes", ",".join(NODES),
                        "--passive-first", str(PASSIVE_FIRST), "--passive-per-node",
                        str(PER_NODE), "--source", BALANCER,
                        "--maxconn", str(IDLE_SESSIONS // count + 300)],
                       stdout=f, check=True, timeout=30)
    os.chmod(work, 0o755)
    os.chmod(config, 0o644)
    command = ["haproxy", "-db", "-f", config]
    if os.geteuid() == 0:
        # Not runuser: its PAM session would put the open-files limit back to the default.
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                   "--"] + command
    balancers = []
    for i in range(count):
        out = open(os.path.join(work, "haproxy-%d.out" % i), "wb")
        balancers.append(subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                          stderr=subprocess.STDOUT))
    probe = ["bash", "-c", "exec 3<>/dev/tcp/%s/%d" % (BALANCER, PORT)]
    gone = lambda: any(b.poll() is not None for b in balancers)  # noqa: E731
    if not eventually(lambda: subprocess.run(probe, capture_output=True).returncode == 0
                      or gone(), 15) or gone():
        fail("haproxy did not start: " + open(os.path.join(work, "haproxy-0.out")).read())
    time.sleep(1)  # every process listening
    return balancers


def transfer_rows():
    ways = {"through the balancer": BALANCER, "straight to one node": LONE}
    figures = {}
    for round_number in range(ROUNDS):
        order = list(ways.items())
        if round_number % 2:
            order.reverse()
        for label, host in order:
            def add(row, value):
                figures.setdefault(row, {}).setdefault(label, []).append(float(value))
            add("RETR %d MiB, MiB/s" % FILE_MIB,
                load("retr", host, "--file", "shared/big.bin")["mib_s"])
            add("STOR %d MiB, MiB/s" % FILE_MIB,
                load("stor", host, "--file", "shared/up-%s.bin" % host, "--bytes",
                     str(FILE_MIB << 20), "--delete")["mib_s"])
            add("Session churn, %d clients, sessions/s" % CHURN_CLIENTS,
                load("churn", host, "--clients", str(CHURN_CLIENTS), "--seconds",
                     str(SECONDS))["sessions_s"])
            add("NOOP, one session, per s", load("noop", host, "--seconds", str(SECONDS))["rtt_s"])
            add("NOOP, 100 sessions, per s (sum)",
                load("noop", host, "--clients", "100", "--seconds", str(SECONDS))["rtt_s"])
            time.sleep(1)
    print("| Row (%d rounds, alternating) | Through HAProxy to 3 nodes | Straight to one node "
          "| Balancer ÷ direct |" % ROUNDS)
    print("|---|---|---|---|")
    for row, by_way in figures.items():
        through = by_way["through the balancer"]
        direct = by_way["straight to one node"]
        print("| %s | %s | %s | %.2f |" % (row, summary(through), summary(direct),
                                          statistics.median(through) / statistics.median(direct)))


def idle_row(hosts, balancers):
    behind = hosts[:len(NODES)]
    before = [rss_kib(h.process.pid) for h in behind]
    # setpriv executes HAProxy in its own place: the process is the one started.
    balancer_before = sum(rss_kib(b.pid) for b in balancers)
    started = time.monotonic()
    idle = subprocess.Popen([LOAD, "idle", "--host", BALANCER, "--port", str(PORT), "--user",
                             "anna", "--pass", PASSWORD, "--sessions", str(IDLE_SESSIONS),
                             "--in-flight", "32", "--seconds", "900"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = idle.stdout.readline()
        if not line.startswith("ready"):
            fail("idle sessions: %s %s" % (line, idle.stderr.read()[-500:]))
        figures = dict(pair.split("=", 1) for pair in line.split() if "=" in pair)
        if figures.get("failed", "0") != "0":
            fail("idle sessions: some failed to log in: " + line)
        time.sleep(2)
        after = [rss_kib(h.process.pid) for h in behind]
        balancer_after = sum(rss_kib(b.pid) for b in balancers)
        counts = []
        for host in behind:
            counts.append(len(host.admin_json("status").get("sessions", [])))
    finally:
        idle.terminate()
        idle.wait(60)
    print()
    print("%s idle sessions through the balancer, logged in %s at a time in %.1f s (%s s by "
          "ftp-load's own clock):" % ("{:,}".format(IDLE_SESSIONS), 32,
                                       time.monotonic() - started, figures.get("login_seconds")))
    print()
    print("| Process | Sessions | RSS before, MiB | RSS with the sessions, MiB | KiB per session |")
    print("|---|---|---|---|---|")
    for i, address in enumerate(NODES):
        per = (after[i] - before[i]) / counts[i] if counts[i] else 0
        print("| node %s | %s | %.1f | %.1f | %.1f |" % (address, "{:,}".format(counts[i]),
                                                        before[i] / 1024, after[i] / 1024, per))
    print("| HAProxy (%d process%s) | %s (two connections each) | %.1f | %.1f | %.1f |" % (
        len(balancers), "" if len(balancers) == 1 else "es", "{:,}".format(IDLE_SESSIONS), balancer_before / 1024, balancer_after / 1024,
        (balancer_after - balancer_before) / IDLE_SESSIONS))


def main():
    for tool in ("haproxy", LOAD):
        if shutil.which(tool) is None and not os.path.exists(tool):
            fail("%s is missing (bench/run.sh builds ftp-load; scripts/test.sh installs "
                 "haproxy)" % tool)
    # Each idle session holds a descriptor in ftp-load, two in HAProxy and one in a node.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    for limit in (1048576, hard):
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, max(limit, hard)))
            break
        except (ValueError, OSError):
            continue
    hosts = []
    balancers = []
    shared = None
    try:
        shared = os.path.join(tempfile.mkdtemp(prefix="vemo-cluster-bench-"), "shared")
        os.makedirs(shared)
        block = os.urandom(16 << 20)
        with open(os.path.join(shared, "big.bin"), "wb") as f:
            for _ in range(max(1, FILE_MIB // 16)):
                f.write(block)
        os.chmod(os.path.dirname(shared), 0o755)
        start_nodes(hosts, shared)
        balancers = start_balancers(hosts[0].work)
        print("Load before: %s" % open("/proc/loadavg").read().split(" ")[0])
        print()
        if os.environ.get("SKIP_TRANSFERS") != "1":
            transfer_rows()
        idle_row(hosts, balancers)
        print()
        print("Load after: %s" % open("/proc/loadavg").read().split(" ")[0])
    finally:
        for balancer in balancers:
            balancer.terminate()
            balancer.wait(10)
        for host in hosts:
            if host.process is not None:
                host.stop()
            host.close()
        if shared:
            shutil.rmtree(os.path.dirname(shared), ignore_errors=True)


if __name__ == "__main__":
    main()
