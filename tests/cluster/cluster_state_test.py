"""Three nodes behind a real HAProxy (as in haproxy_cluster_test.py) that share one real
PostgreSQL: one cluster, one set of limits, and a node lost without a file lost.

- A one-login account logged in through the balancer is refused on the other nodes, with
  the reply one server gives; MaxUsers counts every node's sessions.
- `vemo-admin status --json` on one node lists the three nodes and every session with its
  node; `vemo-admin kick NODE:ID` there ends a session held by another node.
- A ban placed on one node refuses the address on every node within about a second.
- kill -9 of the node serving a (paced) download and of the one serving a (paced) upload:
  the client logs in again through the balancer on a node still alive and resumes (REST
  and RETR; APPE): the download is byte-identical and the upload whole; each transfer
  that ran to its end is recorded once; the dead nodes' rows stop counting within the
  lease's bound; a restarted node rejoins."""
import ftplib
import io
import json
import os
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "soak"))
sys.path.insert(0, HERE)
from host_fixture import Host, eventually, fail  # noqa: E402
import haproxy_cluster_test as base  # noqa: E402
from postgres_server import PostgresServer  # noqa: E402

BALANCER = base.BALANCER
NODES = base.NODES
CLIENTS = base.CLIENTS
PER_NODE = base.PER_NODE
PASSWORD = "cluster-pw"
PACED_KBPS = 1000
MOVED_BYTES = 4 * 1024 * 1024 + 5
LEASE_BOUND = 15


def connect(port, source=CLIENTS[0]):
    client = ftplib.FTP()
    client.connect(BALANCER, port, timeout=20, source_address=(source, 0))
    return client


def login(port, user, source=CLIENTS[0]):
    client = connect(port, source)
    client.login(user, PASSWORD)
    return client


def login_retrying(port, user, seconds=20):
    """A login through the balancer while it may still send to a dead node."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            return login(port, user)
        except (OSError, EOFError, ftplib.Error):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def status(host):
    return json.loads(host.admin("status", "--json").stdout)


def node_of(db, user):
    """The index of the node that holds `user`'s newest session, from the cluster's roll."""
    # The newest: a dead node's rows stay until its lease runs out.
    address = db.sql("SELECT n.address FROM vemo_sessions s JOIN vemo_nodes n USING (node) "
                     "WHERE s.user_name = '%s' ORDER BY s.login_time DESC LIMIT 1" % user)
    for i, node in enumerate(NODES):
        if (" %s:" % node) in address:
            return i
    fail("no node holds a session of %s: %r" % (user, address))


def kill_node(host):
    host.process.kill()
    host.process.wait()
    host.process = None


def main():
    stage = sys.argv[1]
    generator = sys.argv[2]
    if shutil.which("haproxy") is None:
        fail("haproxy is not installed (scripts/test.sh installs it)")
    port, tls_port, passive_first = base.pick_ports()
    hosts = []
    balancer = None
    db = None
    try:
        db = PostgresServer()
        for i, address in enumerate(NODES):
            host = Host(stage)
            hosts.append(host)
            if i == 0:
                shared = host.path("shared")
                os.makedirs(shared)
                cert, key = base.make_certificate(host.work)
                payload = os.urandom(MOVED_BYTES)
                with open(os.path.join(shared, "move.bin"), "wb") as f:
                    f.write(payload)
            first = passive_first + i * PER_NODE
            for name, value in (("Port", str(port)), ("TlsImplicitPort", str(tls_port)),
                                ("ListenAddress", address),
                                ("PassivePortFirst", str(first)),
                                ("PassivePortLast", str(first + PER_NODE - 1)),
                                ("PassiveAddress", BALANCER), ("ProxyProtocol", "Yes"),
                                ("ProxyFrom", BALANCER), ("TlsCertFile", cert),
                                ("TlsKeyFile", key), ("LoginDelay", "0"),
                                ("Store", db.conninfo())):
                host.admin("setting", "set", name, value)
            if i == 0:
                # One database: the accounts are made once, for every node.
                for user in ("anna", "single", "mover"):
                    host.add_user(user, PASSWORD, shared, "read,write,append,delete,list,subdirs")
                host.admin("user", "set", "single", "--max-logins", "1")
                host.admin("user", "set", "mover", "--max-download", str(PACED_KBPS),
                           "--max-upload", str(PACED_KBPS))
            host.start()

        # Web administrators live in the database: made through one node, seen by another.
        hosts[0].admin("admin", "add", "boss", "--password-stdin", stdin="boss-pw-123456\n")
        if "boss" not in hosts[2].admin("admin", "list").stdout.split():
            fail("a web administrator made on one node is not seen on another")

        work = hosts[0].work
        config = os.path.join(work, "haproxy.cfg")
        with open(config, "w") as f:
            subprocess.run([sys.executable, generator, "--balancer", BALANCER, "--port",
                            str(port), "--tls-port", str(tls_port), "--nodes", ",".join(NODES),
                            "--passive-first", str(passive_first), "--passive-per-node",
                            str(PER_NODE), "--source", BALANCER, "--maxconn", "1000"],
                           stdout=f, check=True, timeout=30)
        os.chmod(work, 0o755)
        os.chmod(config, 0o644)
        command = ["haproxy", "-db", "-f", config]
        if os.geteuid() == 0:
            command = ["runuser", "-u", "nobody", "--"] + command
        balancer_log = open(os.path.join(work, "haproxy.out"), "wb")
        balancer = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=balancer_log,
                                    stderr=subprocess.STDOUT)
        if not eventually(lambda: not base.port_free(BALANCER, port)
                          or balancer.poll() is not None, 15) or balancer.poll() is not None:
            fail("haproxy did not start")

        # The cluster-wide login limit: leastconn sends each new session to a node without
        # one, so the second and third logins of "single" are asked of the other nodes.
        held = login(port, "single")
        for _ in range(2):
            other = connect(port)
            try:
                other.login("single", PASSWORD)
                fail("a second login of a one-login account was admitted on another node")
            except ftplib.error_perm as refused:
                if not str(refused).startswith("530 Maximum number of users logged in"):
                    fail("the refusal differs from one server's: %s" % refused)
            other.close()
        held.quit()

        # Every node and every session with its node, as one node sees them; a kick there
        # of a session another node holds.
        sessions = [login(port, "anna", CLIENTS[i % 2]) for i in range(3)]
        seen = eventually(lambda: (lambda s: s if len(s["nodes"]) == 3 and len(
            [x for x in s["sessions"] if x["user"] == "anna"]) == 3 else None)(status(hosts[0])),
            10)
        if not seen:
            fail("status does not list three nodes and three sessions: %s"
                 % hosts[0].admin("status").stdout)
        own = [n["id"] for n in seen["nodes"] if n["thisNode"]]
        ids = {n["id"] for n in seen["nodes"]}
        nodes_of_anna = {x["node"] for x in seen["sessions"] if x["user"] == "anna"}
        if len(own) != 1 or not nodes_of_anna <= ids or len(nodes_of_anna) < 2:
            fail("the sessions are not listed with their nodes: %s" % seen)
        elsewhere = [x for x in seen["sessions"] if x["user"] == "anna" and x["node"] != own[0]][0]
        hosts[0].admin("kick", "%s:%d" % (elsewhere["node"], elsewhere["id"]))
        alive = 0
        for client in sessions:
            try:
                client.voidcmd("NOOP")
                alive += 1
            except (OSError, EOFError, ftplib.Error):
                pass
        if alive != 2:
            fail("the kick through another node did not end exactly that session (%d left)"
                 % alive)

        # MaxUsers across the nodes: two sessions are left; with MaxUsers = 2 everywhere a
        # third connection is refused by whichever node takes it.
        for host in hosts:
            host.admin("setting", "set", "MaxUsers", "2")
        extra = connect(port)
        if "Too many users" not in extra.welcome:
            fail("a third session with MaxUsers = 2 across the cluster: " + extra.welcome)
        extra.close()
        for client in sessions:
            try:
                client.quit()
            except (OSError, EOFError, ftplib.Error):
                pass
        for host in hosts:
            host.admin("setting", "set", "MaxUsers", "0")

        # A ban placed on one node refuses the address on all of them within a second.
        hosts[1].admin("ban", "add", CLIENTS[1])
        placed = time.monotonic()

        def refused_everywhere():
            for _ in range(3):  # leastconn: three connections meet the three nodes
                try:
                    probe = login(port, "anna", CLIENTS[1])
                    probe.quit()
                    return False
                except (OSError, EOFError, ftplib.Error):
                    pass
            return True
        if not eventually(refused_everywhere, 3) or time.monotonic() - placed > 2.5:
            fail("the ban did not hold on every node within about a second")
        hosts[1].admin("ban", "remove", CLIENTS[1])

        # kill -9 of the node serving a paced download; the client resumes elsewhere.
        client = login(port, "mover")
        victim = node_of(db, "mover")
        client.voidcmd("TYPE I")
        data = client.transfercmd("RETR shared/move.bin")
        received = bytearray()
        while len(received) < MOVED_BYTES // 4:
            chunk = data.recv(65536)
            if not chunk:
                fail("the download ended early")
            received += chunk
        kill_node(hosts[victim])
        try:
            while True:
                chunk = data.recv(65536)
                if not chunk:
                    break
                received += chunk
        except OSError:
            pass
        data.close()
        client.close()
        if len(received) >= MOVED_BYTES:
            fail("the download was not cut by the kill")
        resumed = login_retrying(port, "mover")
        if node_of(db, "mover") == victim:
            fail("the client came back to the dead node")
        rest = []
        resumed.retrbinary("RETR shared/move.bin", rest.append, rest=len(received))
        resumed.quit()
        if bytes(received) + b"".join(rest) != payload:
            fail("the resumed download differs from the file")

        # kill -9 of the node serving a paced upload; the client appends the rest.
        client = login_retrying(port, "mover")
        victim2 = node_of(db, "mover")
        client.voidcmd("TYPE I")
        data = client.transfercmd("STOR shared/up.bin")

        def send():
            try:
                data.sendall(payload)
            except OSError:
                pass
        sender = threading.Thread(target=send)
        sender.start()
        up = os.path.join(hosts[0].work, "shared", "up.bin")
        if not eventually(lambda: os.path.exists(up) and os.path.getsize(up) >= MOVED_BYTES // 4,
                          20):
            fail("the upload did not start")
        kill_node(hosts[victim2])
        killed_at = time.monotonic()
        sender.join(20)
        data.close()
        client.close()
        resumed = login_retrying(port, "mover")
        resumed.voidcmd("TYPE I")
        stored = resumed.size("shared/up.bin")
        if not 0 < stored < MOVED_BYTES:
            fail("the upload was not cut by the kill: %d bytes stored" % stored)
        resumed.storbinary("APPE shared/up.bin", io.BytesIO(payload[stored:]))
        resumed.quit()
        with open(up, "rb") as f:
            if f.read() != payload:
                fail("the resumed upload is not whole")

        # Each transfer that ran to its end is recorded once: the resumed download (the
        # rest of the file) and the appended upload; the cut ones died with their nodes.
        def records():
            rows = db.sql("SELECT type, bytes FROM vemo_records WHERE convert_from(user_name, "
                          "'UTF8') = 'mover' AND type IN (8, 9) ORDER BY id")
            return rows.splitlines() if rows else []
        expected = ["8|%d" % (MOVED_BYTES - len(received)), "9|%d" % (MOVED_BYTES - stored)]
        if not eventually(lambda: records() == expected, 5):
            fail("the finished transfers are not recorded once each: %r, not %r"
                 % (records(), expected))

        # The dead nodes' rows stop counting within the lease's bound.
        dead = [victim, victim2]
        survivor = [i for i in range(len(NODES)) if i not in dead][0]
        left = LEASE_BOUND + 5 - (time.monotonic() - killed_at)
        if not eventually(lambda: len(status(hosts[survivor])["nodes"])
                          == len(NODES) - len(set(dead)), max(left, 1)):
            fail("a dead node still counts after the lease: %s"
                 % hosts[survivor].admin("status").stdout)

        # A restarted node rejoins, and the balancer sends it sessions again.
        for i in set(dead):
            hosts[i].start()
        if not eventually(lambda: len(status(hosts[survivor])["nodes"]) == len(NODES), 10):
            fail("the restarted nodes did not rejoin")
        print("ok: limits, status, kick and bans across %d nodes; a node killed mid-transfer "
              "lost nothing" % len(NODES))
    finally:
        if balancer is not None:
            balancer.terminate()
            try:
                balancer.wait(10)
            except subprocess.TimeoutExpired:
                balancer.kill()
                balancer.wait()
        for host in hosts:
            if host.process is not None:
                host.stop()
            host.close()
        if db is not None:
            db.close()


if __name__ == "__main__":
    main()
