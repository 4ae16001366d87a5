"""Many sessions at once against plugin-host with the real module, for a while: logins (some
with a wrong password first), LIST, NLST and MLSD, uploads and downloads, every file checked
byte for byte. Afterwards the statistics count exactly what the clients did, the host's
threads and open descriptors come back to where they were before, and it stops cleanly
without a sanitizer report (run it against the sanitizer build).

Usage: soak_test.py STAGE_DIR
Environment: VEMO_SOAK_SECONDS (default 60), VEMO_SOAK_SESSIONS (default 500).
"""
import ftplib
import hashlib
import os
import random
import sys
import threading
import time
import traceback

from host_fixture import Host, eventually, fail

SECONDS = float(os.environ.get("VEMO_SOAK_SECONDS", "60"))
SESSIONS = int(os.environ.get("VEMO_SOAK_SESSIONS", "500"))
PASSWORD = "soak-pw"
# Files every session reads: name and size (edges of the transfer blocks among them).
SHARED_SIZES = {"empty.bin": 0, "one.bin": 1, "page.bin": 4095, "block.bin": 65536,
                "quarter.bin": 262151, "mega.bin": 1048579}
PRE_LOGIN_IDLE_SECONDS = 5  # the idle time-out of a session that has not logged in
KEPT_UPLOADS = 3  # per session; older uploads are deleted
# A session that waits longer than this for a reply is a failure, not a slow machine.
REPLY_SECONDS = 120


def digest(data):
    return hashlib.sha256(data).digest()


def shared_bytes(name):
    return random.Random(name).randbytes(SHARED_SIZES[name])


def census(pid):
    """The host's thread and open descriptor counts."""
    return (len(os.listdir("/proc/%d/task" % pid)), len(os.listdir("/proc/%d/fd" % pid)))


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {"logins": 0, "failedLogins": 0, "filesSent": 0, "filesReceived": 0,
                       "listings": 0, "slowClientDrops": 0}
        self.problems = []

    def add(self, what):
        with self.lock:
            self.counts[what] += 1

    def problem(self, text):
        with self.lock:
            self.problems.append(text)


class SlowClient(Exception):
    pass


class Session(threading.Thread):
    def __init__(self, index, host, gates, deadline, tally):
        super().__init__(daemon=True)
        self.index, self.host, self.gates, self.deadline, self.tally = \
            index, host, gates, deadline, tally
        self.random = random.Random(index)
        self.uploads = {}  # name -> digest of what was stored, oldest first
        self.sequence = 0
        self.local_port = 0
        self.sent = 0.0  # when the last command before login went out

    def run(self):
        try:
            client = self.connect()
            for gate in self.gates:  # every session logged in at the same moment
                gate.wait(REPLY_SECONDS)
            while True:
                for _ in range(self.random.randint(2, 6)):
                    if time.monotonic() >= self.deadline:
                        break
                    self.random.choice(self.OPERATIONS)(self, client)
                client.quit()
                if time.monotonic() >= self.deadline:
                    return
                client = self.connect()
        except Exception as error:  # every failure is reported, whatever its kind
            for gate in self.gates:
                gate.abort()
            where = traceback.extract_tb(error.__traceback__)
            self.tally.problem("session %d (port %d): %s: %s (in %s)" % (
                self.index, self.local_port, type(error).__name__, error,
                " < ".join(frame.name for frame in reversed(where) if "soak" in frame.filename)))

    def connect(self):
        while True:
            try:
                return self.log_in()
            except SlowClient:
                self.tally.add("slowClientDrops")
                if time.monotonic() > self.deadline:
                    raise AssertionError("dropped before login again and again") from None

    def log_in(self):
        client = ftplib.FTP()
        self.sent = time.monotonic()
        client.connect("127.0.0.1", self.host.port, timeout=REPLY_SECONDS)
        self.local_port = client.sock.getsockname()[1]
        if self.random.random() < 0.1:
            self.login_step(client, "USER soak", "331")
            try:
                self.login_step(client, "PASS wrong-pw", "")
                raise AssertionError("a wrong password was accepted")
            except ftplib.error_perm as error:
                if not str(error).startswith("530"):
                    raise
            self.tally.add("failedLogins")
        self.login_step(client, "USER soak", "331")
        self.login_step(client, "PASS " + PASSWORD, "230")
        self.tally.add("logins")
        return client

    def login_step(self, client, command, expected):
        """One command before login. A session that has not logged in is dropped, without
        a reply, after 5 s without a command; a client thread starved that long by the
        load of this test earns that, and logs in anew. A drop sooner than 5 s after the
        previous command (or the connect) cannot be that, and fails the test."""
        previous, self.sent = self.sent, time.monotonic()
        try:
            reply = client.sendcmd(command)
        except EOFError:
            if time.monotonic() - previous < PRE_LOGIN_IDLE_SECONDS:
                raise
            client.close()
            raise SlowClient() from None
        if not reply.startswith(expected):
            raise AssertionError("%s: %s" % (command.split()[0], reply))
        return reply

    def list_shared(self, client):
        lines = []
        client.retrlines("LIST /soak/shared", lines.append)
        self.expect_names([line.split()[-1] for line in lines], "LIST")

    def name_list_shared(self, client):
        self.expect_names([name.rsplit("/", 1)[-1] for name in client.nlst("/soak/shared")],
                          "NLST")

    def machine_list_shared(self, client):
        facts = {name: fact for name, fact in client.mlsd("/soak/shared", ["type", "size"])
                 if fact.get("type") == "file"}
        sizes = {name: int(fact["size"]) for name, fact in facts.items()}
        if sizes != SHARED_SIZES:
            raise AssertionError("MLSD: %s" % sizes)
        self.tally.add("listings")

    def expect_names(self, names, command):
        if sorted(names) != sorted(SHARED_SIZES):
            raise AssertionError("%s: %s" % (command, names))
        self.tally.add("listings")

    def download(self, client, path, expected):
        received = bytearray()
        client.retrbinary("RETR " + path, received.extend, blocksize=65536)
        self.tally.add("filesSent")
        if digest(received) != expected:
            raise AssertionError("RETR %s: %d bytes, not the ones expected" % (path, len(received)))

    def download_shared(self, client):
        name = self.random.choice(sorted(SHARED_SIZES))
        self.download(client, "/soak/shared/" + name, SHARED_DIGESTS[name])

    def upload(self, client):
        self.sequence += 1
        name = "s%03d-%d.bin" % (self.index, self.sequence)
        pick = self.random.random()
        size = self.random.randint(0, 65536) if pick < 0.7 else \
            self.random.randint(65537, 524288) if pick < 0.97 else 2 * 1024 * 1024 + 5
        data = self.random.randbytes(size)
        reply = client.storbinary("STOR /soak/up/" + name, _Reader(data), blocksize=65536)
        if not reply.startswith("226"):
            raise AssertionError("STOR %s: %s" % (name, reply))
        self.tally.add("filesReceived")
        self.uploads[name] = digest(data)
        if len(self.uploads) > KEPT_UPLOADS:
            oldest = next(iter(self.uploads))
            client.delete("/soak/up/" + oldest)
            del self.uploads[oldest]

    def download_own(self, client):
        if not self.uploads:
            return self.upload(client)
        name = self.random.choice(sorted(self.uploads))
        self.download(client, "/soak/up/" + name, self.uploads[name])

    OPERATIONS = (list_shared, name_list_shared, machine_list_shared, download_shared,
                  download_shared, upload, upload, download_own, download_own)


class _Reader:
    """A file-like view of bytes for storbinary."""

    def __init__(self, data):
        self.view, self.offset = memoryview(data), 0

    def read(self, size):
        chunk = self.view[self.offset:self.offset + size]
        self.offset += len(chunk)
        return bytes(chunk)


SHARED_DIGESTS = {name: digest(shared_bytes(name)) for name in SHARED_SIZES}


def main():
    host = Host(sys.argv[1])
    try:
        run(host)
    finally:
        host.close()


def run(host):
    root = host.path("soak")
    os.makedirs(os.path.join(root, "shared"))
    os.makedirs(os.path.join(root, "up"))
    for name in SHARED_SIZES:
        with open(os.path.join(root, "shared", name), "wb") as f:
            f.write(shared_bytes(name))
    host.add_user("soak", PASSWORD, root, "read,write,delete,list,create,subdirs")
    # Room for every session from one address, and no ban for the wrong passwords.
    host.admin("setting", "set", "MaxUsers", str(SESSIONS * 2))
    host.admin("setting", "set", "AutoBan", "no")
    host.admin("user", "set", "soak", "--max-logins", "0", "--max-logins-per-ip", "0")

    host.start()
    pid = host.process.pid
    baseline = census(pid)
    before = host.admin_json("stats")

    tally = Tally()
    threading.stack_size(512 * 1024)
    gates = [threading.Barrier(SESSIONS + 1), threading.Barrier(SESSIONS + 1)]
    began = time.monotonic()
    deadline = began + REPLY_SECONDS + SECONDS  # reset once every session is in
    sessions = [Session(i, host, gates, deadline, tally) for i in range(SESSIONS)]
    for session in sessions:
        session.start()
    try:
        gates[0].wait(REPLY_SECONDS * 2)
        logged_in = sum(1 for s in host.admin_json("status")["sessions"] if s["loggedIn"])
        if logged_in != SESSIONS:
            tally.problem("%d sessions logged in at once, not %d" % (logged_in, SESSIONS))
        deadline = time.monotonic() + SECONDS
        for session in sessions:
            session.deadline = deadline
        gates[1].wait(REPLY_SECONDS)
    except threading.BrokenBarrierError:
        tally.problem("not every session logged in")
        for gate in gates:
            gate.abort()
    for session in sessions:
        session.join(max(1, deadline + REPLY_SECONDS * 2 - time.monotonic()))
    busy = sum(1 for session in sessions if session.is_alive())
    if busy or tally.problems:
        fail("%d sessions still busy; %d problems, the first: %s"
             % (busy, len(tally.problems), "\n".join(tally.problems[:10])))

    # What is on disk is what the sessions stored, byte for byte, and nothing else.
    expected = {}
    for session in sessions:
        expected.update(session.uploads)
    stored = {}
    for name in os.listdir(os.path.join(root, "up")):
        with open(os.path.join(root, "up", name), "rb") as f:
            stored[name] = digest(f.read())
    if stored != expected:
        wrong = sorted(set(stored.items()) ^ set(expected.items()))
        fail("%d stored files differ from what was uploaded: %s" % (len(wrong), wrong[:5]))

    after = host.admin_json("stats")
    for figure in ("logins", "failedLogins", "filesSent", "filesReceived"):
        if after[figure] - before[figure] != tally.counts[figure]:
            fail("statistics: %s grew by %d, the sessions made %d"
                 % (figure, after[figure] - before[figure], tally.counts[figure]))

    settled = eventually(lambda: census(pid)[0] <= baseline[0] and census(pid)[1] <= baseline[1],
                         60)
    if not settled:
        fail("threads and descriptors %s, before the sessions %s; descriptors: %s"
             % (census(pid), baseline,
                sorted(os.readlink("/proc/%d/fd/%s" % (pid, fd))
                       for fd in os.listdir("/proc/%d/fd" % pid))[:40]))
    host.stop()
    if host.sanitizer_report():
        fail("sanitizer report:\n" + host.sanitizer_report()[-8000:])
    print("PASS: %d sessions for %.0f s: %s, %d files kept; threads and descriptors back to %s"
          % (SESSIONS, SECONDS, tally.counts, len(stored), baseline))


if __name__ == "__main__":
    main()
