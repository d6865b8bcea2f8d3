#!/usr/bin/env python3
"""Forges an audit log as an attacker without the signing key would: removes
the entry at a zero-based index, then renumbers and re-hashes every entry
after it so that every hash link holds again, keeping the old signatures.

Usage: forge-audit-log.py AUDIT.jsonl INDEX     (the file is rewritten)
Prints the sequence of the first renumbered entry, the one whose signature no
longer verifies.
"""
import hashlib
import json
import sys

path, index = sys.argv[1], int(sys.argv[2])
lines = [l for l in open(path, encoding="utf-8").read().split("\n") if l.strip()]
del lines[index]
prev = None
out = []
for n, line in enumerate(lines):
    entry = json.loads(line)
    if n >= index:
        # The line is compact and its hash input is the line cut after
        # prev_hash's value and closed with a brace.
        head, rest = line.split(',"hash":', 1)
        head = head.replace('{"sequence":%d,' % entry["sequence"], '{"sequence":%d,' % (n + 1), 1)
        head = head[: head.rindex('"prev_hash":')] + '"prev_hash":"%s"' % prev
        digest = hashlib.sha256((head + "}").encode("utf-8")).hexdigest()
        line = head + ',"hash":"%s",' % digest + rest.split(",", 1)[1]
        entry = json.loads(line)
    prev = entry["hash"]
    out.append(line)
open(path, "w", encoding="utf-8").write("\n".join(out) + "\n")
print(index + 1)
