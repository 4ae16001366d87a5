#!/usr/bin/env python3
"""plugin-host under a service manager that listens on NOTIFY_SOCKET, as systemd runs the
unit (Type=notify, WatchdogSec=): READY=1 once clients can connect, the service's status
with its sessions, RELOADING=1 and READY=1 around SIGHUP, watchdog pings that stop while
the server is stuck and come back when it answers again, STOPPING=1 at SIGTERM."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

STAGE = sys.argv[1]
WATCHDOG_USEC = 3_000_000


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


class NotifySocket:
    """The service manager's end: every datagram, with the time it came."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.settimeout(0.2)
        self.messages = []  # (time, line)
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while self.running:
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            now = time.monotonic()
            with self.lock:
                for line in data.decode().split("\n"):
                    if line:
                        self.messages.append((now, line))

    def mark(self):
        with self.lock:
            return len(self.messages)

    def since(self, mark):
        with self.lock:
            return [line for _, line in self.messages[mark:]]

    def times_of(self, line, mark=0):
        with self.lock:
            return [t for t, text in self.messages[mark:] if text == line]

    def wait_for(self, predicate, mark, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for line in self.since(mark):
                if predicate(line):
                    return line
            time.sleep(0.05)
        fail(f"no {what} within {seconds} s; got {self.since(mark)}")

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def greeting(port):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        return s.recv(200).decode(errors="replace")


def main():
    work = tempfile.mkdtemp()
    host = None
    notify = None
    try:
        stage = os.path.join(work, "stage")
        shutil.copytree(STAGE, stage)
        shutil.rmtree(os.path.join(stage, "Plugins", "Vemo FTP Server"), ignore_errors=True)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET",
                     "WATCHDOG_PID", "WATCHDOG_USEC"):
            env.pop(name, None)
        port = free_port()
        subprocess.run([os.path.join(stage, "vemo-admin"), "setting", "set", "Port", str(port)],
                       env=env, check=True, stdout=subprocess.DEVNULL, timeout=20)
        install = os.path.join(stage, "Plugins", "Vemo FTP Server")

        notify = NotifySocket(os.path.join(work, "notify"))
        env["NOTIFY_SOCKET"] = os.path.join(work, "notify")
        env["WATCHDOG_USEC"] = str(WATCHDOG_USEC)
        host = subprocess.Popen([os.path.join(stage, "plugin-host"), "--start"], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)

        # Ready: the listener answers at once; the status names the sessions.
        notify.wait_for(lambda l: l == "READY=1", 0, 15, "READY=1")
        if not greeting(port).startswith("220"):
            fail("READY=1 came before the server greets")
        notify.wait_for(lambda l: l.startswith("STATUS=Serving: 0 sessions"), 0, 5, "idle status")
        client = socket.create_connection(("127.0.0.1", port), timeout=5)
        client.recv(200)
        notify.wait_for(lambda l: l.startswith("STATUS=Serving: 1 session,"), 0, 5,
                        "the status with one session")
        client.close()

        # The watchdog is fed well within its interval while the server answers.
        mark = notify.mark()
        time.sleep(2.5)
        if len(notify.times_of("WATCHDOG=1", mark)) < 2:
            fail(f"watchdog not fed while serving: {notify.since(mark)}")

        # A reload is framed by RELOADING=1 and READY=1.
        mark = notify.mark()
        host.send_signal(signal.SIGHUP)
        notify.wait_for(lambda l: l == "READY=1", mark, 10, "READY=1 after the reload")
        lines = [l for l in notify.since(mark) if l.split("=")[0] in ("RELOADING", "READY")]
        if lines[:2] != ["RELOADING=1", "READY=1"]:
            fail(f"reload: {lines}")
        if not any(l.startswith("MONOTONIC_USEC=") for l in notify.since(mark)):
            fail("RELOADING=1 without MONOTONIC_USEC")

        # Stuck for real: the certificate is replaced by a pipe nobody writes, so the reload
        # blocks reading it while it holds the server's lock. The status pass waits on that
        # lock, and the watchdog goes hungry; once the pipe delivers, it is fed again.
        certificate = os.path.join(install, "VemoFTP.crt")
        with open(certificate, "rb") as f:
            pem = f.read()
        os.unlink(certificate)
        os.mkfifo(certificate)
        mark = notify.mark()
        host.send_signal(signal.SIGHUP)
        notify.wait_for(lambda l: l == "RELOADING=1", mark, 10, "RELOADING=1")
        time.sleep(1.5)  # a ping already on its way may still come
        hungry = notify.mark()
        time.sleep(WATCHDOG_USEC / 1e6 + 0.5)
        if notify.times_of("WATCHDOG=1", hungry):
            fail("the watchdog was fed while the server was stuck")
        if host.poll() is not None:
            fail("the host died instead of hanging")
        with open(certificate, "wb") as f:  # the blocked reader takes it
            f.write(pem)
        notify.wait_for(lambda l: l == "READY=1", hungry, 10, "READY=1 once unstuck")
        notify.wait_for(lambda l: l == "WATCHDOG=1", hungry, 5, "WATCHDOG=1 once unstuck")

        # Stop: STOPPING=1 and a clean exit.
        mark = notify.mark()
        host.send_signal(signal.SIGTERM)
        code = host.wait(timeout=20)
        host = None
        if code != 0:
            fail(f"exit status {code}")
        notify.wait_for(lambda l: l == "STOPPING=1", mark, 2, "STOPPING=1")
        print("PASS")
    finally:
        if host is not None:
            host.kill()
            host.wait()
        if notify is not None:
            notify.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
