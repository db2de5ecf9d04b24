#!/usr/bin/env python3
"""measure.py: the time and memory of the programs the benchmarks run (bench/large_entries.sh).

measure.py run -- COMMAND [ARGS...]
    Runs COMMAND and prints "wall=SECONDS cpu=SECONDS peak=BYTES status=CODE": its wall
    clock, its processor time (user and system, all its threads and waited-for children),
    and its peak resident set (the kernel's ru_maxrss of the process). Exits with
    COMMAND's status.

measure.py watch NAME
    Waits (up to 120 s) for a process whose program is NAME, compared ignoring case with
    the last part of its first argument (a Windows program under Wine is a Linux process
    whose first argument is its Windows path), then reads its /proc/PID/status every
    10 ms until it ends, and prints "peak=BYTES anon=BYTES": the last VmHWM read (the
    peak resident set, which only grows) and the largest RssAnon seen (its own memory,
    without the mapped files). Exits 1 when no such process appeared.
"""
import os
import resource
import subprocess
import sys
import time


def run(command):
    start = time.monotonic()
    child = subprocess.Popen(command)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    child.returncode = code
    print(f"wall={wall:.3f} cpu={usage.ru_utime + usage.ru_stime:.3f} peak={usage.ru_maxrss * 1024}"
          f" status={code}", flush=True)
    return code


def program_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            first = f.read().split(b"\0")[0].decode("utf-8", "replace")
    except OSError:
        return None
    return first.replace("\\", "/").rsplit("/", 1)[-1].lower()


def status_fields(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "RssAnon"):
                fields[key] = int(value.split()[0]) * 1024
    return fields


def watch(name):
    name = name.lower()
    me = os.getpid()
    deadline = time.monotonic() + 120
    pid = None
    while pid is None:
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) != me and program_of(entry) == name:
                pid = entry
                break
        else:
            if time.monotonic() > deadline:
                print(f"measure.py: no process {name} appeared", file=sys.stderr)
                return 1
            time.sleep(0.005)
    peak = anon = 0
    while True:
        try:
            fields = status_fields(pid)
        except OSError:
            break
        if program_of(pid) != name or "VmHWM" not in fields:  # ended (a zombie has no VmHWM)
            break
        peak = fields["VmHWM"]
        anon = max(anon, fields.get("RssAnon", 0))
        time.sleep(0.01)
    print(f"peak={peak} anon={anon}", flush=True)
    return 0


def main():
    args = sys.argv[1:]
    if len(args) >= 3 and args[0] == "run" and args[1] == "--":
        return run(args[2:])
    if len(args) == 2 and args[0] == "watch":
        return watch(args[1])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
