"""A throw-away PostgreSQL server for the cluster tests: initdb into a temporary folder,
listening on a Unix socket in that folder only, run as nobody when the tests run as root
(PostgreSQL refuses root), stopped and removed at the end."""
import glob
import os
import pwd
import shutil
import subprocess
import tempfile


def _binaries():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                   key=lambda p: int(p.split("/")[4]) if p.split("/")[4].isdigit() else 0)
    return os.path.dirname(found[-1]) if found else None


class PostgresServer:
    def __init__(self):
        self.bin = _binaries()
        if self.bin is None:
            raise RuntimeError("PostgreSQL is not installed (scripts/test.sh installs it)")
        self.folder = tempfile.mkdtemp(prefix="vemo-cluster-pg-")
        self.as_owner = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
            self.as_owner = ["runuser", "-u", "nobody", "--"]
        self._run(["initdb", "-D", self.data, "-U", "vemo", "-A", "trust", "-E", "UTF8",
                   "--no-sync"])
        with open(os.path.join(self.data, "postgresql.conf"), "a") as conf:
            conf.write("listen_addresses = ''\nunix_socket_directories = '%s'\nfsync = off\n"
                       % self.folder)
        self._run(["pg_ctl", "start", "-D", self.data, "-w", "-t", "30", "-l",
                   os.path.join(self.folder, "server.log")])
        self.sql("CREATE DATABASE vemo", database="postgres")

    @property
    def data(self):
        return os.path.join(self.folder, "data")

    def _run(self, command):
        done = subprocess.run(self.as_owner + [os.path.join(self.bin, command[0])] + command[1:],
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError("%s: %s %s" % (command[0], done.stdout, done.stderr))

    def conninfo(self, database="vemo"):
        return "host=%s user=vemo dbname=%s" % (self.folder, database)

    def sql(self, statement, database="vemo"):
        """One statement's rows, as psql prints them unaligned."""
        done = subprocess.run([os.path.join(self.bin, "psql"), "-X", "-A", "-t", "-q",
                               "-d", self.conninfo(database), "-c", statement],
                              capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise RuntimeError("psql: %s" % done.stderr)
        return done.stdout.strip()

    def close(self):
        subprocess.run(self.as_owner + [os.path.join(self.bin, "pg_ctl"), "stop", "-D",
                                        self.data, "-m", "immediate"],
                       capture_output=True, timeout=60)
        shutil.rmtree(self.folder, ignore_errors=True)
