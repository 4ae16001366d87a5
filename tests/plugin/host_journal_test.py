#!/usr/bin/env python3
"""plugin-host with the journal on, as the unit runs it: every event an administrator
reads arrives once, through libsystemd, at a journal socket of the test's own (bound at
/run/systemd/journal/socket in a private mount namespace), with its priority and its
VEMO_* fields; a session with transfers adds no speed entries, and standard output (not a
terminal) shows a status line per change of state, not one a second."""
import ftplib
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

STAGE = sys.argv[1]
INSIDE = "VEMO_JOURNAL_TEST_INSIDE"
SKIP = 77


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def parse_entry(data):
    """One datagram of the journal's native protocol: NAME=value lines, or NAME, a newline,
    a little-endian 64-bit length and the value's bytes for values with line breaks."""
    fields = {}
    i = 0
    while i < len(data):
        end = data.index(b"\n", i)
        line = data[i:end]
        if b"=" in line:
            name, value = line.split(b"=", 1)
            i = end + 1
        else:
            name = line
            (size,) = struct.unpack("<Q", data[end + 1:end + 9])
            value = data[end + 9:end + 9 + size]
            i = end + 9 + size + 1
        fields[name.decode()] = value.decode(errors="replace")
    return fields


class JournalSocket:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.settimeout(0.2)
        self.entries = []
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while self.running:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            with self.lock:
                self.entries.append(parse_entry(data))

    def events(self, name):
        with self.lock:
            return [e for e in self.entries if e.get("VEMO_EVENT") == name]

    def wait_for(self, name, count, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if len(self.events(name)) >= count:
                return self.events(name)
            time.sleep(0.05)
        with self.lock:
            fail(f"{count} {name} entries expected within {seconds} s; got {self.entries}")

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def login(port, user, password):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=10)
    try:
        ftp.login(user, password)
    except ftplib.error_perm as e:
        ftp.close()
        return str(e)
    except (ftplib.error_temp, EOFError, ConnectionError) as e:
        ftp.close()
        return str(e)
    return ftp


def run():
    work = tempfile.mkdtemp()
    host = None
    journal = None
    try:
        stage = os.path.join(work, "stage")
        shutil.copytree(STAGE, stage)
        shutil.rmtree(os.path.join(stage, "Plugins", "Vemo FTP Server"), ignore_errors=True)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET",
                     "WATCHDOG_PID", "WATCHDOG_USEC", "VEMO_JOURNAL"):
            env.pop(name, None)
        admin = os.path.join(stage, "vemo-admin")

        def setup(*args, stdin=None):
            subprocess.run([admin, *args], env=env, input=stdin, text=True, check=True,
                           stdout=subprocess.DEVNULL, timeout=20)

        port = free_port()
        pub = os.path.join(work, "pub")
        os.mkdir(pub)
        with open(os.path.join(pub, "big.bin"), "wb") as f:
            f.write(os.urandom(48 << 20))
        setup("setting", "set", "Port", str(port))
        setup("setting", "set", "ListenAddress", "127.0.0.1")
        setup("setting", "set", "LoginDelay", "0")
        setup("setting", "set", "AutoBan", "Yes")
        setup("setting", "set", "Attempts", "2")
        setup("setting", "set", "Span", "60")
        setup("setting", "set", "Duration", "60")
        setup("user", "add", "anna")
        setup("user", "password", "anna", stdin="anna-pw\n")
        setup("folder", "add", "anna", pub)

        os.makedirs("/run/systemd/journal", exist_ok=True)
        journal = JournalSocket("/run/systemd/journal/socket")
        env["VEMO_JOURNAL"] = "Yes"  # as the unit sets it
        out_path = os.path.join(work, "stdout")
        with open(out_path, "wb") as out:
            host = subprocess.Popen([os.path.join(stage, "plugin-host"), "--start"], env=env,
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.DEVNULL)
        started = journal.wait_for("start", 1, 15)[0]
        if started["PRIORITY"] != "5" or str(port) not in started["MESSAGE"]:
            fail(f"start entry: {started}")
        if started.get("SYSLOG_IDENTIFIER") != "vemo-ftp-server":
            fail(f"identifier: {started}")

        # A login, then a transfer that lasts a few seconds (the client limits its rate).
        ftp = login(port, "anna", "anna-pw")
        if isinstance(ftp, str):
            fail("anna could not log in: " + ftp)
        logins = journal.wait_for("login", 1, 5)
        # A download read at two speeds, a second or two each: a line per speed would show.
        ftp.voidcmd("TYPE I")
        data = ftp.transfercmd("RETR /pub/big.bin")
        received = 0
        for rate, until in ((16 << 20, 28 << 20), (8 << 20, 48 << 20)):
            while received < until:
                chunk = data.recv(min(256 << 10, until - received))
                if not chunk:
                    break
                received += len(chunk)
                time.sleep(len(chunk) / rate)
        data.close()
        ftp.voidresp()
        if received != 48 << 20:
            fail(f"download: {received} bytes")
        ftp.quit()

        # Two wrong passwords from one connection: two failed logins, then the auto-ban.
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=10)
        for _ in range(2):
            try:
                ftp.login("anna", "wrong")
                fail("a wrong password was let in")
            except (ftplib.error_perm, ftplib.error_temp, EOFError, ConnectionError):
                pass
        ftp.close()
        bans = journal.wait_for("auto-ban", 1, 5)
        failed = journal.wait_for("login-failed", 2, 5)

        host.send_signal(signal.SIGTERM)
        code = host.wait(timeout=20)
        host = None
        if code != 0:
            fail(f"exit status {code}")
        journal.wait_for("stop", 1, 5)

        # Exactly one entry per event, with the peer and the user named in their fields.
        expected = [("login", logins, "6", 1), ("login-failed", failed, "4", 2),
                    ("auto-ban", bans, "4", 1)]
        for name, entries, priority, count in expected:
            entries = journal.events(name)
            if len(entries) != count:
                fail(f"{name}: {len(entries)} entries, {count} expected: {entries}")
            for e in entries:
                if (e.get("VEMO_USER"), e.get("VEMO_ADDRESS"), e["PRIORITY"]) != \
                        ("anna", "127.0.0.1", priority):
                    fail(f"{name} entry: {e}")
        with journal.lock:
            kinds = sorted({e.get("VEMO_EVENT") for e in journal.entries})
            speedy = [e for e in journal.entries if "/s" in e.get("MESSAGE", "")]
        if kinds != ["auto-ban", "login", "login-failed", "start", "stop"] or speedy:
            fail(f"unexpected entries: {kinds} {speedy}")

        # Standard output: a few lines per change of state, not one per second of transfer.
        with open(out_path, "rb") as f:
            lines = f.read().decode(errors="replace").splitlines()
            status = [l for l in lines
                      if "速度" in l]  # the busy line: download and upload speeds
        if not status or len(status) > 2:
            fail(f"{len(status)} speed lines on standard output: {status}")
        print("PASS")
    finally:
        if host is not None:
            host.kill()
            host.wait()
        if journal is not None:
            journal.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    if os.environ.get(INSIDE):
        run()
        return
    # A private /run, so that the journal socket is ours and no real journal is touched.
    script = ('mount -t tmpfs vemo-journal-test /run && exec "$0" "$@"')
    env = dict(os.environ, **{INSIDE: "1"})
    probe = ["unshare", "--map-root-user", "--mount", "sh", "-c",
             "mount -t tmpfs vemo-journal-test /run"]
    try:
        usable = subprocess.run(probe, stderr=subprocess.DEVNULL, timeout=10).returncode == 0
    except FileNotFoundError:
        usable = False
    if not usable:
        print("SKIP: no private mount namespace here (unshare)")
        sys.exit(SKIP)
    code = subprocess.run(["unshare", "--map-root-user", "--mount", "sh", "-c", script,
                           sys.executable, __file__, STAGE], env=env, timeout=60).returncode
    sys.exit(code)


if __name__ == "__main__":
    main()
