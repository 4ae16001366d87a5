"""An upload bigger than the free space of its shared folder (a 4 MiB tmpfs): the server
answers 451 or 452, keeps serving (a small upload on a new connection works once space is
freed), and the statistics do not count the upload that was not stored whole.

Needs root and mount; otherwise it says why and exits with the skip code.
Usage: disk_full_test.py STAGE_DIR
"""
import ftplib
import hashlib
import io
import os
import subprocess
import sys

from host_fixture import Host, fail, skip


def main():
    if os.geteuid() != 0:
        skip("mounting a small tmpfs needs root")
    host = Host(sys.argv[1])
    small = host.path("small")
    os.mkdir(small)
    mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", small],
                           capture_output=True, text=True)
    if mount.returncode != 0:
        host.close()
        skip("cannot mount a tmpfs: " + mount.stderr.strip())
    try:
        run(host)
    finally:
        if host.process is not None:
            host.process.kill()
            host.process.wait()
        subprocess.run(["umount", small])
        host.close()


def stor_reply(client, name, data):
    """STOR that keeps going when the server stops reading; the final reply's text."""
    client.voidcmd("TYPE I")
    with client.transfercmd("STOR " + name) as connection:
        try:
            connection.sendall(data)
        except OSError:
            pass  # the server closed the data connection: its reply says why
    try:
        return client.voidresp()
    except ftplib.Error as error:
        return str(error)


def run(host):
    host.add_user("anna", "anna-pw", host.path("small"), "read,write,delete,list,subdirs")
    host.start()
    before = host.admin_json("stats")

    client = host.login("anna", "anna-pw")
    refused = stor_reply(client, "/small/big.bin", os.urandom(6 * 1024 * 1024))
    if refused[:3] not in ("451", "452"):
        fail("an upload that did not fit: %r" % refused)
    client.voidcmd("NOOP")  # the session goes on
    client.delete("/small/big.bin")
    client.quit()

    data = os.urandom(100 * 1024)
    client = host.login("anna", "anna-pw")
    reply = stor_reply(client, "/small/after.bin", data)
    if not reply.startswith("226"):
        fail("an upload after space was freed: %r" % reply)
    received = bytearray()
    client.retrbinary("RETR /small/after.bin", received.extend)
    client.quit()
    if hashlib.sha256(received).digest() != hashlib.sha256(data).digest():
        fail("the upload after space was freed came back different")

    after = host.admin_json("stats")
    uploads = [row["file"] for row in after["transfers"] if row["direction"] == "upload"]
    if uploads != ["after.bin"] or after["filesReceived"] != before["filesReceived"] + 1 \
            or after["bytesUploaded"] != before["bytesUploaded"] + len(data):
        fail("statistics count %d files, %d bytes, uploads %s"
             % (after["filesReceived"], after["bytesUploaded"], uploads))
    host.stop()
    if host.sanitizer_report():
        fail("sanitizer report: " + host.sanitizer_report())
    print("PASS: the upload that did not fit got %r" % refused)


if __name__ == "__main__":
    main()
