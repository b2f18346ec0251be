#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Packets per second and anonymous memory of whole quillon-cli runs, for builds side by side.

usage: scripts/pipeline_figures.py [--packets N] [--runs R] [--scenarios stress,mixed] BUILD [BUILD ...]

For each scenario it makes a capture of N packets with the first build's simulated usb_sniffer
(high speed, --rate max) and then times, alternating the builds run by run:
  load   quillon-cli decode FILE --view parse                (the four views filled)
  live   quillon-cli capture -s hs --view parse              (usb_sniffer --rate max, the pipe)
  jsonl  quillon-cli decode FILE --view all --format jsonl   (every row printed)
  tshark tshark -r FILE -T fields -e usbll.pid               (once per scenario, for the ratio)
and prints the median time, packets per second and peak RssAnon (sampled every 20 ms) per
packet. The capture program runs under another name (usbsim_figures), so that a window that
ends every usb_sniffer of the user does not end it. Captures go to a scratch folder that is
removed afterwards. Figures are whole-program times: start-up and exit are included."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def peak_run(cmd, env=None, must_say=None):
    """Runs cmd; returns (seconds, peak RssAnon in kB), or None when must_say is not in its stderr."""
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
    peak = 0
    while p.poll() is None:
        try:
            with open(f"/proc/{p.pid}/status", encoding="ascii") as f:
                for line in f:
                    if line.startswith("RssAnon:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.02)
    seconds = time.monotonic() - start
    err = p.stderr.read()
    if must_say is not None and must_say not in err:
        return None
    return seconds, peak


def sniffer_env(scratch, build, scenario, packets):
    """An environment whose PATH starts with a usb_sniffer that runs build's simulator as asked."""
    wrap = os.path.join(scratch, "wrap-" + str(abs(hash(build))))
    os.makedirs(wrap, exist_ok=True)
    program = os.path.join(wrap, "usbsim_figures")
    shutil.copy(os.path.join(build, "sim", "usb_sniffer"), program)
    with open(os.path.join(wrap, "usb_sniffer"), "w", encoding="ascii") as f:
        f.write(f'#!/bin/sh\nexec "{program}" "$@" --scenario {scenario} --rate max --count {packets}\n')
    os.chmod(os.path.join(wrap, "usb_sniffer"), 0o755)
    env = dict(os.environ)
    env["PATH"] = wrap + ":" + env["PATH"]
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--packets", type=int, default=5000000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scenarios", default="stress,mixed")
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    builds = [os.path.abspath(b) for b in args.builds]
    cli = {b: os.path.join(b, "cli", "quillon-cli") for b in builds}
    done = f"after {args.packets} decoded packets"
    scratch = tempfile.mkdtemp(prefix="quillon-figures-")
    try:
        for scenario in args.scenarios.split(","):
            capture = os.path.join(scratch, scenario + ".pcap")
            made = subprocess.run([cli[builds[0]], "capture", "-s", "hs", "-w", capture, "--view", "parse"],
                                  env=sniffer_env(scratch, builds[0], scenario, args.packets), cwd=scratch,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done not in made.stderr:
                sys.exit(f"{scenario}: the capture was not made whole: {made.stderr.strip()}")
            kinds = {
                "load": lambda b: ([cli[b], "decode", capture, "--view", "parse", "--quiet"], None, None),
                "live": lambda b: ([cli[b], "capture", "-s", "hs", "--view", "parse"],
                                   sniffer_env(scratch, b, scenario, args.packets), done),
                "jsonl": lambda b: ([cli[b], "decode", capture, "--view", "all", "--format", "jsonl", "--quiet"],
                                    None, None),
            }
            figures = {}
            for _ in range(args.runs):
                for kind, make in kinds.items():
                    for b in builds:
                        cmd, env, must_say = make(b)
                        got = peak_run(cmd, env, must_say)
                        if got is None:
                            print(f"{scenario} {kind} {b}: a run did not end whole; left out", file=sys.stderr)
                            continue
                        figures.setdefault((kind, b), []).append(got)
            tshark = peak_run(["tshark", "-r", capture, "-T", "fields", "-e", "usbll.pid"]) if shutil.which(
                "tshark") else None
            for (kind, b), runs in figures.items():
                seconds = statistics.median(r[0] for r in runs)
                anon = statistics.median(r[1] for r in runs)
                line = (f"{scenario:7s} {kind:6s} {b}: median {seconds:7.3f} s, {args.packets / seconds / 1e6:5.2f} M "
                        f"packets/s, peak RssAnon {anon * 1024 / args.packets:6.1f} B/packet ({len(runs)} runs)")
                if kind == "jsonl" and tshark is not None:
                    line += f", {tshark[0] / seconds:4.2f}x tshark's {tshark[0]:.2f} s"
                print(line)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


main()
