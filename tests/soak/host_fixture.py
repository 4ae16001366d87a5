"""plugin-host with the real module, run from a private copy of the stage folder (so its
install folder and registry are the test's own), and vemo-admin beside it."""
import ftplib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ONLINE = "Vemo FTP Server: 在线"
# What the address and undefined behaviour sanitizers print when they find something.
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer")
SKIP_CODE = 77


def fail(message):
    print("FAIL: " + message, file=sys.stderr, flush=True)
    sys.exit(1)


def skip(message):
    print("SKIP: " + message, flush=True)
    sys.exit(SKIP_CODE)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def eventually(condition, timeout):
    """Polls `condition` until it holds or `timeout` seconds have passed; its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


class Host:
    def __init__(self, stage):
        self.work = tempfile.mkdtemp(prefix="vemo-soak-")
        self.stage = os.path.join(self.work, "stage")
        shutil.copytree(stage, self.stage, symlinks=True)
        self.install = os.path.join(self.stage, "Plugins", "Vemo FTP Server")
        shutil.rmtree(self.install, ignore_errors=True)  # no state from earlier runs
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.work, "config"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        self.process = None
        self.port = free_port()
        self.runs = 0
        self.admin("setting", "set", "Port", str(self.port))

    def path(self, *names):
        return os.path.join(self.work, *names)

    def admin(self, *args, stdin=None, check=True):
        done = subprocess.run([os.path.join(self.stage, "vemo-admin"), *args], input=stdin,
                              capture_output=True, text=True, env=self.env, timeout=120)
        if check and done.returncode != 0:
            fail("vemo-admin %s: exit %d, %s" % (" ".join(args), done.returncode, done.stderr))
        return done

    def admin_json(self, *args):
        return json.loads(self.admin(*args, "--json").stdout)

    def add_user(self, name, password, folder, rights):
        self.admin("user", "add", name)
        self.admin("user", "password", name, stdin=password + "\n")
        self.admin("folder", "add", name, folder, "--rights", rights)

    def start(self, timeout=60):
        """Starts the host with its server on; returns once the server listens."""
        self.runs += 1
        self.out = self.path("host-%d.out" % self.runs)
        self.err = self.path("host-%d.err" % self.runs)
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            self.process = subprocess.Popen([os.path.join(self.stage, "plugin-host"), "--start"],
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            env=self.env)
        socket_file = os.path.join(self.install, "VemoFTP.sock")
        if not eventually(lambda: ONLINE in self.output() and os.path.exists(socket_file)
                          or self.process.poll() is not None, timeout) \
                or self.process.poll() is not None:
            fail("the host did not start: %s %s" % (self.output(), self.errors()))

    def output(self):
        with open(self.out, encoding="utf-8", errors="replace") as f:
            return f.read()

    def errors(self):
        with open(self.err, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self, timeout=120):
        """SIGTERM and the wait for a clean exit; fails on another exit status."""
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            fail("the host did not stop within %d s" % timeout)
        self.process = None
        if status != 0:
            fail("host exit status %d: %s" % (status, self.errors()[-4000:]))

    def sanitizer_report(self):
        text = self.errors()
        return text if any(mark in text for mark in SANITIZER_MARKS) else ""

    def login(self, user, password, timeout=60):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.port, timeout=timeout)
        client.login(user, password)
        return client

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if os.environ.get("VEMO_TEST_KEEP"):
            print("kept: " + self.work)  # the logs and files, to look into a failure
        else:
            shutil.rmtree(self.work, ignore_errors=True)
