# SPDX-License-Identifier: BSD-3-Clause
"""Checks quillon-cli jsonl rows: each one against docs/jsonl.schema.json, and the typed packet
fields against the capture itself (ts_ns, pid and pid_byte of the packet at index, frame =
index + 1; a damaged row must name its packet).

usage: check_jsonl.py SCHEMA ROWS PACKETS, PACKETS holding "index timestamp pid-byte" per packet
of the capture (index: its record number, as frames are counted). Prints the number of rows
checked; exits 1 at the first wrong row."""
import json
import sys

import jsonschema

PIDS = {"OUT": 0xE1, "IN": 0x69, "SOF": 0xA5, "SETUP": 0x2D, "PING": 0xB4, "SPLIT": 0x78, "DATA0": 0xC3,
        "DATA1": 0x4B, "DATA2": 0x87, "MDATA": 0x0F, "ACK": 0xD2, "NAK": 0x5A, "STALL": 0x1E, "NYET": 0x96,
        "ERR": 0x3C}


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    with open(sys.argv[3], encoding="utf-8") as f:
        packets = {}
        for line in f:
            index, ts, pid = (int(v) for v in line.split())
            packets[index] = (ts, pid)
    rows = 0
    typed = 0
    with open(sys.argv[2], encoding="utf-8") as f:
        for line in f:
            rows += 1
            row = json.loads(line)
            errors = sorted(validator.iter_errors(row), key=lambda e: e.path)
            if errors:
                sys.exit(f"row {rows}: {errors[0].message}: {line.strip()}")
            if row.get("damaged") and "index" not in row:
                sys.exit(f"row {rows}: a damaged row without its packet's index: {line.strip()}")
            if "index" in row:
                if row["frame"] != row["index"] + 1:
                    sys.exit(f"row {rows}: frame {row['frame']} is not index {row['index']} + 1")
                if row["index"] not in packets:
                    sys.exit(f"row {rows}: index {row['index']} names no packet of the capture")
                ts, pid = packets[row["index"]]
                if "pid_byte" in row and row["pid_byte"] != pid:
                    sys.exit(f"row {rows}: pid_byte {row['pid_byte']}, the capture's packet {row['index']} has {pid}")
                if row["ts_ns"] != ts:
                    sys.exit(f"row {rows}: ts_ns {row['ts_ns']}, the capture's packet {row['index']} has {ts}")
                if "pid" in row and PIDS[row["pid"]] != pid:
                    sys.exit(f"row {rows}: pid {row['pid']}, the capture's packet {row['index']} has 0x{pid:02X}")
                typed += 1
    print(rows, typed)


main()
