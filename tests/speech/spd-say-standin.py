#!/usr/bin/python3
"""Stands in for spd-say: appends one JSON line to the file named by
KORVO_SPD_LOG with its arguments and where its standard streams point. With
KORVO_SPD_HANG set, it then sleeps that many seconds, as a speech server that
is slow to start or never answers would keep it, and appends
{"argv", "ended": true} when it wakes."""
import json
import os
import sys
import time


def stream(fd):
    try:
        return os.readlink(f"/proc/self/fd/{fd}")
    except OSError:
        return None


record = {"argv": sys.argv[1:], "stdin": stream(0), "stdout": stream(1), "stderr": stream(2)}
with open(os.environ["KORVO_SPD_LOG"], "a", encoding="utf-8") as log:
    log.write(json.dumps(record, ensure_ascii=False) + "\n")
if os.environ.get("KORVO_SPD_HANG"):
    time.sleep(float(os.environ["KORVO_SPD_HANG"]))
    with open(os.environ["KORVO_SPD_LOG"], "a", encoding="utf-8") as log:
        log.write(json.dumps({"argv": sys.argv[1:], "ended": True}, ensure_ascii=False) + "\n")
