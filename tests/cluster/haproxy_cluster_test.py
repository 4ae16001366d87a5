"""Three nodes (plugin-host with the real module, each its own install folder, the same
accounts and one shared folder) behind a real HAProxy in TCP mode with PROXY protocol v2,
configured by scripts/cluster-haproxy-config.py. Clients from two source addresses reach
only the balancer: their logins spread over the nodes, each node's text log shows the
client's own address, plain and TLS transfers (explicit and implicit) through the
nodes' passive sub-ranges (PASV and EPSV) come back byte-identical, and a node refuses a spoofed header sent to it
directly and a connection without a header from the balancer's own address."""
import ftplib
import os
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "soak"))
from host_fixture import Host, eventually, fail  # noqa: E402

BALANCER = "127.0.0.10"
NODES = ["127.0.0.2", "127.0.0.3", "127.0.0.4"]
CLIENTS = ["127.0.0.5", "127.0.0.6"]
PER_NODE = 10
PASSWORD = "cluster-pw"


def port_free(address, port):
    with socket.socket() as probe:
        try:
            probe.bind((address, port))
            return True
        except OSError:
            return False


def pick_ports():
    """A control port and an implicit-TLS port free on every address, and a passive range
    free on the balancer's and the nodes' addresses."""
    for _ in range(50):
        with socket.socket() as probe, socket.socket() as other:
            probe.bind((BALANCER, 0))
            other.bind((BALANCER, 0))
            port = probe.getsockname()[1]
            tls_port = other.getsockname()[1]
        first = 20000 + (port * 7) % 30000
        needed = [(a, p) for a in [BALANCER] + NODES for p in (port, tls_port)]
        needed += [(a, p) for a in [BALANCER] + NODES
                   for p in range(first, first + PER_NODE * len(NODES))]
        if all(port_free(a, p) for a, p in needed):
            return port, tls_port, first
    fail("no free ports")


def make_certificate(folder):
    key = os.path.join(folder, "node.key")
    cert = os.path.join(folder, "node.crt")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=vemo-cluster", "-keyout", key, "-out", cert],
                   check=True, capture_output=True, timeout=60)
    return cert, key


def node_log(host):
    path = os.path.join(host.install, "VemoFTP.log")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def login(source, port):
    client = ftplib.FTP()
    client.connect(BALANCER, port, timeout=20, source_address=(source, 0))
    client.login("anna", PASSWORD)
    return client


def fetch(client, name):
    chunks = []
    client.retrbinary("RETR " + name, chunks.append)
    return b"".join(chunks)


def curl(source, port, path, tls, *options, upload=None, output=None):
    command = ["curl", "-sS", "--max-time", "30", "--interface", source,
               "--user", "anna:" + PASSWORD, *options]
    if tls:
        command += ["--ssl-reqd", "-k"]
    if upload:
        command += ["-T", upload]
    if output:
        command += ["-o", output]
    command.append("ftp://%s:%d/%s" % (BALANCER, port, path))
    done = subprocess.run(command, capture_output=True, text=True, timeout=40)
    if done.returncode != 0:
        fail("%s: exit %d: %s" % (" ".join(command), done.returncode, done.stderr))


def refused_silently(source, address, port, payload):
    """Sends `payload` from `source` straight to a node; True when the node closes the
    connection without a byte."""
    with socket.socket() as raw:
        raw.settimeout(10)
        raw.bind((source, 0))
        raw.connect((address, port))
        raw.sendall(payload)
        try:
            return raw.recv(4096) == b""
        except ConnectionResetError:
            return True


def main():
    stage = sys.argv[1]
    generator = sys.argv[2]
    if shutil.which("haproxy") is None:
        fail("haproxy is not installed (scripts/test.sh installs it)")
    port, tls_port, passive_first = pick_ports()
    hosts = []
    balancer = None
    try:
        for i, address in enumerate(NODES):
            host = Host(stage)
            hosts.append(host)
            if i == 0:
                shared = host.path("shared")
                os.makedirs(shared)
                cert, key = make_certificate(host.work)
                payload = os.urandom(3 * 1024 * 1024 + 17)
                with open(os.path.join(shared, "big.bin"), "wb") as f:
                    f.write(payload)
            first = passive_first + i * PER_NODE
            for name, value in (("Port", str(port)), ("TlsImplicitPort", str(tls_port)),
                                ("ListenAddress", address),
                                ("PassivePortFirst", str(first)),
                                ("PassivePortLast", str(first + PER_NODE - 1)),
                                ("PassiveAddress", BALANCER), ("ProxyProtocol", "Yes"),
                                ("ProxyFrom", BALANCER), ("TlsCertFile", cert),
                                ("TlsKeyFile", key), ("LoginDelay", "0")):
                host.admin("setting", "set", name, value)
            host.add_user("anna", PASSWORD, shared, "read,write,delete,list,subdirs")
            host.start()

        work = hosts[0].work
        config = os.path.join(work, "haproxy.cfg")
        with open(config, "w") as f:
            subprocess.run([sys.executable, generator, "--balancer", BALANCER, "--port",
                            str(port), "--tls-port", str(tls_port), "--nodes", ",".join(NODES),
                            "--passive-first",
                            str(passive_first), "--passive-per-node", str(PER_NODE),
                            "--source", BALANCER, "--maxconn", "1000"],
                           stdout=f, check=True, timeout=30)
        os.chmod(work, 0o755)
        os.chmod(config, 0o644)
        command = ["haproxy", "-db", "-f", config]
        if os.geteuid() == 0:
            command = ["runuser", "-u", "nobody", "--"] + command
        balancer_log = open(os.path.join(work, "haproxy.out"), "wb")
        balancer = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=balancer_log,
                                    stderr=subprocess.STDOUT)
        if not eventually(lambda: not port_free(BALANCER, port) or balancer.poll() is not None,
                          15) or balancer.poll() is not None:
            fail("haproxy did not start: " + open(os.path.join(work, "haproxy.out")).read())

        # Logins from two addresses, all open at once: leastconn spreads them.
        sessions = [login(CLIENTS[i % 2], port) for i in range(6)]
        for i, client in enumerate(sessions):
            # PASV (ftplib over IPv4) through the sub-range of whichever node it landed on.
            if fetch(client, "shared/big.bin") != payload:
                fail("download %d through the balancer differs" % i)
        for client in sessions:
            client.quit()
        logs = lambda: [node_log(h) for h in hosts]  # noqa: E731
        for i, text in enumerate(logs()):
            if "anna" not in text:
                fail("node %s served no login: %s" % (NODES[i], text[-2000:]))
            if ("%s - anna" % BALANCER) in text:
                fail("node %s logged the balancer as the client" % NODES[i])
        everything = "".join(logs())
        for source in CLIENTS:
            if ("%s - anna" % source) not in everything:
                fail("no node logged the client %s" % source)

        # TLS (explicit, PROT P, the data connection resuming the control session) and
        # plain, up by EPSV and down by PASV, through curl; an upload through one node is read back
        # through the others.
        for n, source in enumerate(CLIENTS * 2):
            tls = n < 2
            name = "up-%d.bin" % n
            upload = os.path.join(work, name)
            with open(upload, "wb") as f:
                f.write(payload[n:] + payload[:n])
            curl(source, port, "shared/" + name, tls, upload=upload)
            fetched = os.path.join(work, "down-%d.bin" % n)
            curl(source, port, "shared/" + name, tls, "--disable-epsv", output=fetched)
            with open(fetched, "rb") as f, open(upload, "rb") as g:
                if f.read() != g.read():
                    fail("%s transfer %d differs" % ("TLS" if tls else "plain", n))

        # Implicit TLS through the balancer's second port.
        fetched = os.path.join(work, "implicit.bin")
        subprocess.run(["curl", "-sS", "--max-time", "30", "--interface", CLIENTS[0], "-k",
                        "--user", "anna:" + PASSWORD, "-o", fetched,
                        "ftps://%s:%d/shared/big.bin" % (BALANCER, tls_port)],
                       check=True, capture_output=True, timeout=40)
        with open(fetched, "rb") as f:
            if f.read() != payload:
                fail("the implicit-TLS download through the balancer differs")

        # Straight to a node: a spoofed header from outside ProxyFrom, and the balancer's
        # own address without a header.
        spoofed = b"PROXY TCP4 203.0.113.66 127.0.0.2 4000 21\r\n"
        if not refused_silently("127.0.0.9", NODES[0], port, spoofed):
            fail("a spoofed header straight to a node was answered")
        if not refused_silently(BALANCER, NODES[0], port, b"USER anna\r\n"):
            fail("a connection without a header from the balancer was answered")
        text = lambda: node_log(hosts[0])  # noqa: E731
        if not eventually(lambda: "Control connection from 127.0.0.9 refused: ProxyProtocol is on"
                          in text() and "Control connection from balancer %s refused: the "
                          "connection does not begin with a PROXY header" % BALANCER in text(), 10):
            fail("the node's log does not say why it refused: " + text()[-3000:])
        if "203.0.113.66" in text():
            fail("the spoofed address reached the node's log")
        print("ok: %d nodes, logins spread, transfers identical, spoofing refused" % len(NODES))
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


if __name__ == "__main__":
    main()
