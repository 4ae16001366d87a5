#!/usr/bin/python3
"""Runs a program under the kernel filters a systemd unit asks for, where no systemd runs:
the unit's SystemCallFilter= lines (their sets as this machine's systemd defines them,
`systemd-analyze syscall-filter`), SystemCallErrorNumber=, RestrictAddressFamilies= and
MemoryDenyWriteExecute=, all through one seccomp filter, with no new privileges.

Usage: unit_sandbox.py UNIT PROGRAM [ARGUMENTS...]"""
import errno
import mmap
import os
import socket
import subprocess
import sys

import seccomp


def unit_values(path, name):
    values = []
    with open(path, encoding="utf-8") as unit:
        for line in unit:
            line = line.strip()
            if line.startswith(name + "="):
                values.append(line[len(name) + 1:])
    return values


def expand(word, seen=None):
    """The system calls of one name or @set, nested sets included."""
    if not word.startswith("@"):
        return {word}
    seen = set() if seen is None else seen
    if word in seen:
        return set()
    seen.add(word)
    text = subprocess.run(["systemd-analyze", "syscall-filter", word], check=True,
                          capture_output=True, text=True).stdout
    calls = set()
    for line in text.splitlines()[1:]:
        line = line.strip()
        if line and not line.startswith("#"):
            calls |= expand(line, seen)
    return calls


def main():
    unit, program = sys.argv[1], sys.argv[2:]
    allowed = None
    for value in unit_values(unit, "SystemCallFilter"):
        deny = value.startswith("~")
        words = value.lstrip("~").split()
        calls = set().union(*(expand(w) for w in words))
        if deny:
            allowed = (allowed if allowed is not None else set()) - calls
        else:
            allowed = (allowed if allowed is not None else set()) | calls
    if allowed is None:
        sys.exit("unit_sandbox: the unit has no SystemCallFilter=")
    number = unit_values(unit, "SystemCallErrorNumber")
    refusal = getattr(errno, number[-1]) if number else errno.EPERM
    families = set()
    for value in unit_values(unit, "RestrictAddressFamilies"):
        families |= {getattr(socket, name) for name in value.split()}
    deny_write_execute = "yes" in unit_values(unit, "MemoryDenyWriteExecute")

    rules = seccomp.SyscallFilter(defaction=seccomp.ERRNO(refusal))
    conditional = set()
    if families:
        conditional.add("socket")
        if "socket" in allowed:
            for family in families:
                rules.add_rule(seccomp.ALLOW, "socket", seccomp.Arg(0, seccomp.EQ, family))
    if deny_write_execute:
        write_execute = mmap.PROT_WRITE | mmap.PROT_EXEC
        conditional |= {"mmap", "mprotect", "pkey_mprotect"}
        if "mmap" in allowed:
            for prot in (0, mmap.PROT_WRITE, mmap.PROT_EXEC):
                rules.add_rule(seccomp.ALLOW, "mmap",
                               seccomp.Arg(2, seccomp.MASKED_EQ, write_execute, prot))
        for call in ("mprotect", "pkey_mprotect"):
            if call in allowed:
                rules.add_rule(seccomp.ALLOW, call,
                               seccomp.Arg(2, seccomp.MASKED_EQ, mmap.PROT_EXEC, 0))
    for call in sorted(allowed - conditional):
        try:
            rules.add_rule(seccomp.ALLOW, call)
        except (RuntimeError, ValueError, OSError):
            pass  # not a system call of this architecture
    rules.load()
    os.execv(program[0], program)


if __name__ == "__main__":
    main()
