#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Measures what a run of zel_init_sku costs on each of its main roads, beside the floor of what
any process costs and the shell script a device maker would otherwise write, and prints a
Markdown table.

    sku_bench.py RUNS

It runs inside the sandbox, where tools/bench starts it with the command, bench_noop,
publish.sh and prepare.sh mounted in /system_ext/bin: every run sees the device's paths, and
hyperfine, started in here too, times the runs alone, not the sandbox's start-up (a sandbox
per run would cost more than the command). Before every run, timed or counted, prepare.sh puts
the device in the road's starting state. Each figure comes from the tool made for it:

- wall time: hyperfine, RUNS runs of each road, interleaved, after warm-up runs, started with
  no shell (the median and the 10th and 90th percentiles of the runs' times);
- instructions: valgrind's callgrind, which counts the same on a loaded machine;
- system calls: strace -c;
- peak resident memory: GNU time (%M), the highest of a few runs.

A host has no property service and no logd: their stand-ins (host/) are part of every run,
and cost what a device's services do not. So each count is also given without what is spent
inside their entry points: the instructions callgrind counts with --toggle-collect on them, and
the system calls whose call stack (strace -k) passes through them.
"""
import json
import re
import subprocess
import sys

BIN = "/system_ext/bin/"
COMMAND = BIN + "zel_init_sku"
# name, the device's state before each run (prepare.sh), command line
ROADS = [
    ("/bin/true (floor)", "stored", ["/usr/bin/true"]),
    ("program doing nothing (floor)", "stored", [BIN + "bench_noop"]),
    ("publish, switch off (every boot)", "stored", [COMMAND, "0"]),
    ("publish, switch on", "debug-on", [COMMAND, "0"]),
    ("feature gate closed", "gate-closed", [COMMAND, "0"]),
    ("second store, refused", "stored", [COMMAND, "1", "67890"]),
    ("first store (durable)", "nothing-stored", [COMMAND, "1", "12345"]),
    ("shell script publishing", "stored", ["/bin/sh", BIN + "publish.sh"]),
]
# The host's stand-ins for the platform's services: their entry points, as the command calls
# them.
STAND_INS = ["property_get", "property_set", "__android_log_print"]
WARMUP = 3
PEAK_RUNS = 5


def prepare(state):
    subprocess.run([BIN + "prepare.sh", state], check=True)


def run(state, argv):
    """One run of argv from the state, with its output discarded; returns what it wrote to
    standard error (a tool's report)."""
    prepare(state)
    return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=True).stderr


def wall_times(runs):
    """Each road's run times in milliseconds, sorted, from hyperfine. hyperfine makes all of a
    command's runs before the next command's, so it is started once per round, for one run of
    each road: a slow moment of the machine is then shared by all roads. The first round starts
    with warm-up runs."""
    report = "/tmp/hyperfine.json"
    times = [[] for _ in ROADS]
    for round_ in range(runs):
        command = ["hyperfine", "--shell=none", "--style=none", "--runs=1",
                   f"--warmup={WARMUP if round_ == 0 else 0}", f"--export-json={report}"]
        for name, state, argv in ROADS:
            command += [f"--prepare={BIN}prepare.sh {state}", f"--command-name={name}",
                        " ".join(argv)]
        # Its warnings would cut into the table: they are shown on failure only.
        timing = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if timing.returncode != 0:
            sys.exit(timing.stdout + timing.stderr)
        with open(report) as results:
            for road_times, result in zip(times, json.load(results)["results"]):
                road_times += (t * 1e3 for t in result["times"])
    return [sorted(road_times) for road_times in times]


def percentile(ordered, fraction):
    return ordered[int(fraction * (len(ordered) - 1) + 0.5)]


def instructions(state, argv, only=()):
    """Instructions of one run, every process of it included (the shell's children too): all
    of them, or those spent inside the functions `only` and what they call."""
    callgrind = ["valgrind", "--tool=callgrind", "--trace-children=yes",
                 "--callgrind-out-file=/dev/null"]
    callgrind += [f"--toggle-collect={function}*" for function in only]
    report = run(state, callgrind + argv)
    return sum(int(n) for n in re.findall(r"Collected : (\d+)", report))


def syscalls(state, argv):
    """System calls of one run, every process of it included: strace -c's total."""
    run(state, ["strace", "-f", "-c", "-o", "/tmp/strace.txt"] + argv)
    with open("/tmp/strace.txt") as report:
        return int(next(line for line in report if line.rstrip().endswith("total")).split()[3])


def stand_in_syscalls(state, argv):
    """System calls made inside the stand-ins: those whose call stack (strace -k, one " > "
    line per frame below the call's line) passes through one of their entry points, such as
    "(property_set+0x25f)" or, for a C++ name, "(property_set(char const*, ...)+0x25f)"."""
    run(state, ["strace", "-f", "-k", "-o", "/tmp/strace-k.txt"] + argv)
    entry = re.compile(r"\((%s)[+(]" % "|".join(STAND_INS))
    calls, counted = 0, True  # counted: the current call is known to be a stand-in's
    with open("/tmp/strace-k.txt") as trace:
        for line in trace:
            if not line.startswith(" > "):
                counted = False
            elif not counted and entry.search(line):
                counted = True
                calls += 1
    return calls


def peak_rss_kib(state, argv):
    """Peak resident memory of a run, from GNU time: the highest of PEAK_RUNS runs. What GNU
    time reports is the kernel's count of the process's peak (wait4's ru_maxrss), which leaves
    out the pages still counted per CPU when the process exits: a run reads up to a few hundred
    KiB under the high-water mark /proc shows, by a different amount each time."""
    peaks = []
    for _ in range(PEAK_RUNS):
        run(state, ["/usr/bin/time", "-f", "%M", "-o", "/tmp/time.txt"] + argv)
        with open("/tmp/time.txt") as report:
            peaks.append(int(report.read().split()[-1]))
    return max(peaks)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: sku_bench.py RUNS")
    runs = int(sys.argv[1])
    rows = []
    for (name, state, argv), times in zip(ROADS, wall_times(runs)):
        total = instructions(state, argv)
        calls = syscalls(state, argv)
        rows.append({
            "name": name, "median": percentile(times, 0.5), "p10": percentile(times, 0.1),
            "p90": percentile(times, 0.9), "instructions": total,
            "own_instructions": total - instructions(state, argv, STAND_INS),
            "syscalls": calls, "own_syscalls": calls - stand_in_syscalls(state, argv),
            "peak": peak_rss_kib(state, argv),
        })

    floor = rows[0]
    print(f"{runs} runs of each road, interleaved, after {WARMUP} warm-up runs. Ratios are to "
          '/bin/true. "own": without what the host\'s stand-ins for the platform\'s property and '
          "log services cost.\n")
    print("| road | median ms | p10-p90 ms | x time | instructions (own) | x instr. (own) "
          "| syscalls (own) | peak RSS KiB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for row in rows:
        print(f"| {row['name']} | {row['median']:.3f} | {row['p10']:.3f}-{row['p90']:.3f} "
              f"| {row['median'] / floor['median']:.2f} "
              f"| {row['instructions']} ({row['own_instructions']}) "
              f"| {row['instructions'] / floor['instructions']:.2f} "
              f"({row['own_instructions'] / floor['instructions']:.2f}) "
              f"| {row['syscalls']} ({row['syscalls'] - floor['syscalls']:+}) "
              f"({row['own_syscalls']} ({row['own_syscalls'] - floor['syscalls']:+})) "
              f"| {row['peak']} |")

    publish, shell = rows[2], rows[-1]
    instruction_ratio = publish["instructions"] / floor["instructions"]
    own_instruction_ratio = publish["own_instructions"] / floor["instructions"]
    time_ratio = publish["median"] / floor["median"]
    shell_ratio = shell["median"] / publish["median"]
    extra_syscalls = publish["syscalls"] - floor["syscalls"]
    own_extra_syscalls = publish["own_syscalls"] - floor["syscalls"]

    def verdict(met):
        return "met" if met else "missed"

    print("\nEvery-boot road (publish, switch off) against its targets:")
    print(f"- instructions {instruction_ratio:.2f}x /bin/true, {own_instruction_ratio:.2f}x "
          "without the host's property store (target at most 1.20x): "
          + verdict(instruction_ratio <= 1.20))
    print(f"- wall time {time_ratio:.2f}x /bin/true (target at most 1.3x): "
          + verdict(time_ratio <= 1.3))
    print(f"- the shell script takes {shell_ratio:.2f}x as long (target at least 2x): "
          + verdict(shell_ratio >= 2))
    print(f"- {extra_syscalls} system calls beyond /bin/true's, "
          f"{extra_syscalls - own_extra_syscalls} of them the host's property store's; the "
          f"command's own {own_extra_syscalls} (target at most 15): "
          + verdict(own_extra_syscalls <= 15))


if __name__ == "__main__":
    main()
