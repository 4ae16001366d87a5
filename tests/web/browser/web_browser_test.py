"""The web administration against real outside programs, with plugin-host and the real
module: `page` drives the page in Debian's Chromium (page_test.js, through playwright-core
installed here by `npm ci` from the committed lock file); `prometheus` lets Debian's
Prometheus (run as nobody, its own configuration and storage in a temporary folder, a
loopback port, a scrape every second) scrape /metrics during a download and asks its HTTP
API for the session and byte counters. Nothing is skipped: a missing chromium, npm or
prometheus fails the test (scripts/test.sh installs them).

usage: web_browser_test.py STAGE page|prometheus WORK_FOLDER"""
import ftplib
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "soak"))
from host_fixture import Host, eventually, fail, free_port  # noqa: E402

ADMIN_PASSWORD = "root-secret-password"
IDLE_SECONDS = 6


def need(program):
    path = shutil.which(program)
    if path is None:
        fail("%s is not installed (scripts/test.sh installs it)" % program)
    return path


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def install_node_modules(work):
    """npm ci of the committed lock file into WORK/node (again only when the lock changed)."""
    need("npm")
    target = os.path.join(work, "node")
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(HERE, "package-lock.json"), "rb") as f:
        lock = f.read()
    stamp = os.path.join(target, "installed.lock")
    if os.path.exists(stamp) and open(stamp, "rb").read() == lock and \
            os.path.isdir(os.path.join(target, "node_modules", "playwright-core")):
        return os.path.join(target, "node_modules")
    for name in ("package.json", "package-lock.json"):
        shutil.copyfile(os.path.join(HERE, name), os.path.join(target, name))
    done = subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"],
                          cwd=target, capture_output=True, text=True, timeout=240)
    if done.returncode != 0:
        fail("npm ci: " + done.stdout + done.stderr)
    with open(stamp, "wb") as f:
        f.write(lock)
    return os.path.join(target, "node_modules")


def start_host(host, settings):
    for name, value in settings.items():
        host.admin("setting", "set", name, value)
    host.admin("admin", "add", "root", "--password-stdin", stdin=ADMIN_PASSWORD + "\n")
    host.start()


def page_test(stage, work):
    need("chromium")
    need("curl")
    modules = install_node_modules(work)
    host = Host(stage)
    try:
        web_port = free_port()
        folder = host.path("carol-files")
        os.makedirs(folder)
        with open(os.path.join(folder, "small.bin"), "wb") as f:
            f.write(os.urandom(64 * 1024))
        with open(os.path.join(folder, "large.bin"), "wb") as f:
            f.truncate(16 << 20)
        start_host(host, {"WebAdminAddress": "127.0.0.1:%d" % web_port, "LoginDelay": "0",
                          "WebAdminIdleSeconds": str(IDLE_SECONDS)})
        if not eventually(lambda: listening(web_port), 10):
            fail("the web administration does not listen: " + host.errors())
        shots = os.path.join(work, "screenshots")
        shutil.rmtree(shots, ignore_errors=True)
        env = dict(os.environ, VEMO_URL="https://127.0.0.1:%d" % web_port,
                   VEMO_FTP_PORT=str(host.port), VEMO_FOLDER_PATH=folder, VEMO_SHOTS=shots,
                   VEMO_NODE_MODULES=modules, VEMO_ADMIN_PASSWORD=ADMIN_PASSWORD,
                   VEMO_IDLE_SECONDS=str(IDLE_SECONDS))
        try:
            done = subprocess.run(["node", os.path.join(HERE, "page_test.js")], env=env,
                                  timeout=90)
        except subprocess.TimeoutExpired:
            fail("the browser scenario did not end within 90 s")
        if done.returncode != 0:
            fail("the browser scenario failed (exit %d)" % done.returncode)
        host.stop()
        print("screenshots: " + shots)
    finally:
        host.close()


def prometheus_query(port, query):
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (port, urllib.parse.urlencode({"query": query}))
    with urllib.request.urlopen(url, timeout=5) as reply:
        answer = json.load(reply)
    results = answer.get("data", {}).get("result", [])
    return float(results[0]["value"][1]) if results else None


def prometheus_test(stage, work):
    prometheus = need("prometheus")
    host = Host(stage)
    server = None
    scratch = tempfile.mkdtemp(prefix="vemo-prometheus-")
    try:
        metrics_port = free_port()
        prometheus_port = free_port()
        folder = host.path("anna-files")
        os.makedirs(folder)
        size = 3 << 20
        with open(os.path.join(folder, "payload.bin"), "wb") as f:
            f.write(os.urandom(size))
        host.admin("user", "add", "anna")
        host.admin("user", "password", "anna", stdin="anna-pw\n")
        host.admin("folder", "add", "anna", folder, "--rights", "read,list,subdirs")
        # Paced by the server (1 MiB/s): the download runs for about three seconds.
        host.admin("user", "set", "anna", "--max-download", "1024")
        start_host(host, {"WebAdminAddress": "127.0.0.1:%d" % free_port(),
                          "MetricsAddress": "127.0.0.1:%d" % metrics_port, "LoginDelay": "0"})
        if not eventually(lambda: listening(metrics_port), 10):
            fail("the metrics address does not listen: " + host.errors())

        with open(os.path.join(scratch, "prometheus.yml"), "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: vemo\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % metrics_port)
        os.makedirs(os.path.join(scratch, "data"))
        command = [prometheus, "--config.file=" + os.path.join(scratch, "prometheus.yml"),
                   "--storage.tsdb.path=" + os.path.join(scratch, "data"),
                   "--web.listen-address=127.0.0.1:%d" % prometheus_port, "--log.level=warn"]
        if os.geteuid() == 0:  # as nobody, in a folder of its own
            nobody = pwd.getpwnam("nobody")
            os.chmod(scratch, 0o755)
            for root, folders, files in os.walk(scratch):
                for name in folders + files + [""]:
                    os.chown(os.path.join(root, name), nobody.pw_uid, nobody.pw_gid)
            command = ["runuser", "-u", "nobody", "--"] + command
        log = open(os.path.join(work, "prometheus.log"), "wb")
        server = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, cwd=scratch)

        def ready():
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/-/ready" % prometheus_port,
                                            timeout=1) as reply:
                    return reply.status == 200
            except OSError:
                return False
        if not eventually(ready, 20):
            fail("Prometheus did not become ready")
        if not eventually(lambda: prometheus_query(prometheus_port, 'up{job="vemo"}') == 1, 10):
            fail("Prometheus does not scrape the metrics address")

        client = ftplib.FTP()
        client.connect("127.0.0.1", host.port, timeout=20)
        client.login("anna", "anna-pw")
        received = []
        started = time.monotonic()
        client.retrbinary("RETR /%s/payload.bin" % os.path.basename(folder), received.append)
        took = time.monotonic() - started
        if sum(len(chunk) for chunk in received) != size:
            fail("the download came short")
        if took < 2:
            fail("the download took %.1f s: too short for a scrape to see it" % took)

        # Seen during the download: the logged-in session and the running transfer.
        checks = {
            'max_over_time(vemo_sessions{state="logged_in"}[1m])': lambda v: v == 1,
            'max_over_time(vemo_transfers_active{direction="download"}[1m])': lambda v: v == 1,
            'vemo_transfer_bytes_total{direction="download"}': lambda v: v == size,
            'vemo_transfer_files_total{direction="download"}': lambda v: v == 1,
            'vemo_logins_total{result="ok"}': lambda v: v >= 1,
            'vemo_connections_total': lambda v: v >= 1,
            'vemo_ftp_replies_total{class="2xx"}': lambda v: v >= 3,
        }
        for query, good in checks.items():
            value = eventually(lambda: (lambda v: v if v is not None and good(v) else None)(
                prometheus_query(prometheus_port, query)), 10)
            if value is None:
                fail("Prometheus: %s is %s" % (query, prometheus_query(prometheus_port, query)))
            print("%s = %s" % (query, value))
        client.quit()
        host.stop()
    finally:
        if server is not None:
            server.terminate()
            try:
                server.wait(10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(scratch, ignore_errors=True)
        host.close()


def main():
    if len(sys.argv) != 4 or sys.argv[2] not in ("page", "prometheus"):
        fail(__doc__)
    stage, mode, work = sys.argv[1:]
    os.makedirs(work, exist_ok=True)
    (page_test if mode == "page" else prometheus_test)(stage, work)


if __name__ == "__main__":
    main()
