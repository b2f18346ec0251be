# SPDX-License-Identifier: BSD-3-Clause
"""Checks quillon-cli's frame numbers against tshark's: every top-level Package View row's frame
is the tshark frame whose bytes the row's Raw shows, and no frame shows twice.

usage: check_frames.py ROWS FRAMES, ROWS the jsonl rows of the Package View, FRAMES the output
of tshark -T json -x on the same capture. Prints the number of rows checked; exits 1 at the
first wrong row."""
import json
import sys


def main():
    with open(sys.argv[2], encoding="utf-8") as f:
        frames = {int(p["_source"]["layers"]["frame"]["frame.number"]): p["_source"]["layers"]["frame_raw"][0].upper()
                  for p in json.load(f)}
    seen = set()
    checked = 0
    with open(sys.argv[1], encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            row = json.loads(line)
            if row["view"] != "package" or len(row["path"]) != 1:
                continue
            if "frame" not in row:
                sys.exit(f"row {n}: no frame: {line.strip()}")
            frame = row["frame"]
            raw = dict(row["value"]).get("Raw", "").replace(" ", "")
            # A row shows at most its first 4096 bytes.
            if frame not in frames or raw == "" or not frames[frame].startswith(raw):
                sys.exit(f"row {n}: frame {frame} shows {raw[:32]}, tshark's frame {frame} is {frames.get(frame, '')[:32]}")
            if frame in seen:
                sys.exit(f"row {n}: frame {frame} shown twice")
            seen.add(frame)
            checked += 1
    print(checked)


main()
