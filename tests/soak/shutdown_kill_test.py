"""kill -9 of plugin-host while it saves at shut-down, round after round: the settings file
and the accounts file (with the byte totals of the accounts) must each hold their old or
their new content whole, vemo-admin must read them, start-up must never move one aside as
unreadable, and a temporary file a killed save left must not disturb the next start.

Each round the settings file is written with LF line ends (which the server reads) and an
upload raises the account's upload total, so a completed save changes both files: LF
becomes CR LF, and the total grows by the upload. Half the rounds kill at a random moment
after SIGTERM, half just after a save's temporary file appears.

Usage: shutdown_kill_test.py STAGE_DIR   (VEMO_KILL_ROUNDS: rounds, at least 20; default 24)
"""
import io
import os
import random
import signal
import sys
import time

from host_fixture import Host, fail

ROUNDS = max(20, int(os.environ.get("VEMO_KILL_ROUNDS", "24")))


def upload(host, name, size):
    client = host.login("anna", "anna-pw")
    reply = client.storbinary("STOR /pub/" + name, io.BytesIO(os.urandom(size)))
    client.quit()
    if not reply.startswith("226"):
        fail("upload of %s: %s" % (name, reply))


def uploaded_total(host):
    return host.admin_json("user", "show", "anna")["bytesUploaded"]


def leftovers(host, tag):
    return sorted(name for name in os.listdir(host.install) if tag in name)


def kill_during_save(host, clean_stop_seconds, targeted):
    """SIGTERM, then SIGKILL at a random moment of the shut-down; whether it was killed."""
    process = host.process
    process.send_signal(signal.SIGTERM)
    if targeted:
        # Just after a save has created its temporary file (or at once if none is seen);
        # polled without a pause, as a save lasts milliseconds.
        deadline = time.monotonic() + clean_stop_seconds * 2 + 1
        while not leftovers(host, ".tmp-") and process.poll() is None \
                and time.monotonic() < deadline:
            pass
        time.sleep(random.uniform(0, 0.002))
    else:
        time.sleep(random.uniform(0, clean_stop_seconds))
    killed = process.poll() is None
    if killed:
        process.kill()
    process.wait(60)
    host.process = None
    return killed


def main():
    host = Host(sys.argv[1])
    try:
        run(host)
    finally:
        host.close()


def run(host):
    os.mkdir(host.path("pub"))
    host.add_user("anna", "anna-pw", host.path("pub"), "read,write,list,subdirs")
    settings_path = os.path.join(host.install, "VemoFTP.ini")

    # A clean round: what a completed save writes, and how long a shut-down takes.
    host.start()
    upload(host, "calibration.bin", 1000)
    began = time.monotonic()
    host.stop()
    clean_stop_seconds = time.monotonic() - began
    with open(settings_path, "rb") as f:
        new_settings = f.read()
    if b"\r\n" not in new_settings:
        fail("the saved settings file has no CR LF line ends")
    old_settings = new_settings.replace(b"\r\n", b"\n")
    uploads = 1

    tally = {}
    for round_number in range(1, ROUNDS + 1):
        with open(settings_path, "wb") as f:
            f.write(old_settings)
        before = uploaded_total(host)
        host.start()
        for tag in (".tmp-", ".unreadable-"):
            if leftovers(host, tag):
                fail("round %d: after start-up: %s" % (round_number, leftovers(host, tag)))
        size = 1000 + round_number
        upload(host, "round-%d.bin" % round_number, size)
        uploads += 1
        killed = kill_during_save(host, clean_stop_seconds, targeted=round_number % 2 == 1)

        where = "round %d (%s)" % (round_number, "killed" if killed else "stopped before the kill")
        if leftovers(host, ".unreadable-"):
            fail("%s: a file was moved aside: %s" % (where, leftovers(host, ".unreadable-")))
        with open(settings_path, "rb") as f:
            settings = f.read()
        if settings not in (old_settings, new_settings):
            fail("%s: the settings file is neither old nor new: %r" % (where, settings[:400]))
        read = host.admin("setting", "get", "Port")
        if read.stdout != "Port = %d (int)\n" % host.port or read.stderr:
            fail("%s: vemo-admin setting get Port: %r %r" % (where, read.stdout, read.stderr))
        after = uploaded_total(host)
        if after not in (before, before + size):
            fail("%s: upload total %d, neither the old %d nor the new %d"
                 % (where, after, before, before + size))
        received = host.admin_json("stats")["filesReceived"]
        if received != uploads:
            fail("%s: the statistics count %d uploads, not %d" % (where, received, uploads))
        outcome = "settings %s, accounts %s, %d temporary file(s) left" % (
            "new" if settings == new_settings else "old",
            "new" if after != before else "old", len(leftovers(host, ".tmp-")))
        tally[outcome] = tally.get(outcome, 0) + 1

    # The last killed save's leftovers go at the next start, which reads both files.
    host.start()
    if leftovers(host, ".tmp-") or leftovers(host, ".unreadable-"):
        fail("after the last start: %s" % os.listdir(host.install))
    upload(host, "last.bin", 10)
    host.stop()
    print("%d rounds, clean shut-down %.3f s:" % (ROUNDS, clean_stop_seconds))
    for outcome, count in sorted(tally.items()):
        print("  %2d x %s" % (count, outcome))
    print("PASS")


if __name__ == "__main__":
    main()
