#!/usr/bin/env python3
"""Writes the seed files of the shared-segment fuzz target into fuzz/corpus/share/.

Each seed is the set-up byte (see fuzz/ShareFuzzer.cpp) followed by one slot's bytes,
which the target repeats over the segment: a live slot, and live slots with a damaged
field each (a writer stuck mid-write, a rate that is not a number, magnitudes that are
not finite, a name without its terminator, a name that is not UTF-8), every slot stale
and one taken over, and a bare header of another version. The outputs are committed; run
this again only to change them:

    fuzz/corpus/make-share-seeds.py
"""

import os
import struct

HEARTBEAT = 5_000_000
BINS = 2048


def slot(owner=(7 << 32) | 1, sequence=2, heartbeat=HEARTBEAT, instance=1, pid=4242,
         rate=48000.0, name=b"Lead vocal", magnitudes=None):
    if magnitudes is None:
        magnitudes = [k / BINS for k in range(BINS)]
    packed_name = name.ljust(64, b"\0")[:64]
    head = struct.pack("<QQQQiId", owner, sequence, heartbeat, instance, pid, 0, rate)
    return head + packed_name + bytes(16) + struct.pack("<%df" % BINS, *magnitudes)


def header(version=1):
    return struct.pack("<IIIIII", 0x5A445350, version, 64, 8320, 64, 2048) + bytes(40)


# Set-up byte: bit 0 a valid header, bit 1 a slot of our own among them; the clock at the
# first slot's heartbeat plus (byte >> 2) * 64 ms.
VALID = 0x01
OWN = 0x02

SEEDS = {
    "live-slots": bytes([VALID | OWN]) + slot(),
    "stuck-writer": bytes([VALID | OWN]) + slot(sequence=3),
    "nan-rate": bytes([VALID]) + slot(rate=float("nan")),
    "non-finite-magnitudes": bytes([VALID]) + slot(magnitudes=[float("inf"), float("nan"), -1.0] * (BINS // 3) + [0.0] * (BINS % 3)),
    "unterminated-name": bytes([VALID]) + slot(name=b"x" * 64),
    "name-not-utf8": bytes([VALID]) + slot(name=b"\xc3\x28\xed\xa0\x80\x1b[2J"),
    "stale-taken-over": bytes([VALID | OWN | (40 << 2)]) + slot(),
    "other-version-header": bytes([0]) + header(version=2),
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "share")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
