#!/usr/bin/env python3
"""Small tools shared by the host checks in this folder (standard library only).

    hostcheck.py tone OUT.wav FREQ...            48 kHz stereo 16-bit, 2 s, both channels alike
    hostcheck.py levels FILE.wav [--from S] FREQ...  JSON: dB of each frequency per channel over
                                                 one second from S (default 0.5), peak dBFS
    hostcheck.py ports                           JSON of `lv2info` (read on stdin): the input controls
    hostcheck.py pipe [--timeout S] CMD...       sends each command to Audacity's script pipe
    hostcheck.py plugin-state STATE.ttl          JSON: the parameters in the plug-in's own saved state
    hostcheck.py audacity-presets CFG PORTS.json NAME=KEY:VALUE,... ...
        checks Audacity's factory defaults of the plug-in against the ports and adds each NAME
        as a user preset: the defaults with the given values changed (Audacity's keys)
"""
import json
import math
import os
import re
import select
import signal
import struct
import sys
import wave

RATE = 48000


def write_tone(path, freqs, seconds=2.0, peak=0.25):
    amp = peak / len(freqs)
    frames = bytearray()
    for i in range(int(RATE * seconds)):
        v = sum(amp * math.sin(2 * math.pi * f * i / RATE) for f in freqs)
        s = int(round(v * 32767))
        frames += struct.pack("<hh", s, s)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


def read_wav(path):
    with wave.open(path) as w:
        channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        raw = w.readframes(w.getnframes())
    if width == 2:
        values = [v / 32768.0 for (v,) in struct.iter_unpack("<h", raw)]
    elif width == 3:
        values = [int.from_bytes(raw[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, len(raw), 3)]
    elif width == 4:
        values = [v / 2147483648.0 for (v,) in struct.iter_unpack("<i", raw)]
    else:
        raise SystemExit(f"{path}: {8 * width}-bit samples are not handled")
    return rate, [values[c::channels] for c in range(channels)]


def level_db(x, rate, freq, start=0.5, seconds=1.0):
    """Level of the sine at freq in dB (0 dB = full scale), by correlation over one second (whole
    periods of an integer frequency) away from the edges, so latency and settling do not count."""
    a = int(start * rate)
    b = min(len(x), a + int(seconds * rate))
    s = c = 0.0
    w = 2 * math.pi * freq / rate
    for i in range(a, b):
        s += x[i] * math.sin(w * i)
        c += x[i] * math.cos(w * i)
    amp = 2 * math.hypot(s, c) / max(1, b - a)
    return 20 * math.log10(max(amp, 1e-9))


def levels(path, freqs, start=0.5):
    rate, chans = read_wav(path)
    out = {"rate": rate, "frames": len(chans[0]), "channels": []}
    for x in chans:
        peak = max(abs(v) for v in x) if x else 0.0
        out["channels"].append({
            "peak_db": round(20 * math.log10(max(peak, 1e-9)), 2),
            "levels_db": {str(f): round(level_db(x, rate, f, start), 2) for f in freqs},
        })
    return out


def parse_lv2info(text):
    """The input control ports lv2info prints: symbol, name, range, default, scale points."""
    ports = []
    for block in re.split(r"\n\tPort \d+:\n", text)[1:]:
        types = re.findall(r"lv2core#(\w+Port)\b", block)
        if "ControlPort" not in types or "InputPort" not in types:
            continue

        def field(name):
            m = re.search(rf"^\t\t{name}:\s+(.+)$", block, re.M)
            return m.group(1).strip() if m else None

        points = {}
        m = re.search(r"Scale Points:\n((?:\t\t\t.*\n)+)", block)
        if m:
            for value, label in re.findall(r'\t\t\t(-?[\d.]+) = "(.*)"', m.group(1)):
                points[int(float(value))] = label
        points = {str(v): points[v] for v in sorted(points)}
        props = re.findall(r"#(\w+)\s*$", block.split("Properties:")[1], re.M) if "Properties:" in block else []
        ports.append({
            "symbol": field("Symbol"), "name": field("Name"),
            "min": float(field("Minimum")), "max": float(field("Maximum")),
            "default": float(field("Default")), "designation": field("Designation"),
            "properties": props, "points": points,
        })
    return ports


def pipe(commands, timeout):
    """Audacity's mod-script-pipe: one command a line, each answer ends with an empty line.
    Lines longer than 1023 characters are cut by Audacity, so they are refused here."""
    uid = os.getuid()
    to_name, from_name = f"/tmp/audacity_script_pipe.to.{uid}", f"/tmp/audacity_script_pipe.from.{uid}"

    def expired(*_):
        raise SystemExit(f"Audacity does not open its script pipe within {timeout} s")

    # Opening a FIFO waits for the other end: bounded by an alarm.
    signal.signal(signal.SIGALRM, expired)
    signal.setitimer(signal.ITIMER_REAL, timeout)
    to_fd = os.open(to_name, os.O_WRONLY)
    from_fd = os.open(from_name, os.O_RDONLY)
    signal.setitimer(signal.ITIMER_REAL, 0)
    failed = False
    try:
        for command in commands:
            if len(command) > 1023:
                raise SystemExit(f"command of {len(command)} characters: Audacity reads 1023 a line")
            os.write(to_fd, (command + "\n").encode())
            answer = b""
            while not answer.endswith(b"\n\n") or answer.strip() == b"":
                ready, _, _ = select.select([from_fd], [], [], timeout)
                if not ready:
                    raise SystemExit(f"no answer from Audacity within {timeout} s to: {command[:200]}")
                chunk = os.read(from_fd, 65536)
                if not chunk:
                    raise SystemExit(f"Audacity closed the pipe during: {command[:200]}")
                answer += chunk
            text = answer.decode(errors="replace").strip("\n")
            print(f">>> {command[:200]}")
            print(text)
            if not text.endswith("BatchCommand finished: OK"):
                failed = True
    finally:
        os.close(to_fd)
        os.close(from_fd)
    return 1 if failed else 0


def audacity_presets(cfg_path, ports_path, presets):
    """Audacity keeps an effect's parameters as one line of key="value" pairs, the key being the
    port's name with '_' for ' ', in pluginsettings.cfg under base64 of "Effect_LV2_vendor_name"."""
    import base64
    ports = json.load(open(ports_path))
    text = open(cfg_path).read()
    groups = {}
    for m in re.finditer(r"^\[pluginsettings/base64\\:([^\]/]+)\]$", text, re.M):
        encoded = m.group(1).replace("\\=", "=")
        groups[base64.b64decode(encoded + "=" * (-len(encoded) % 4)).decode(errors="replace")] = m.group(1)
    ids = [g for g in groups if g.startswith("Effect_LV2_") and g.endswith("Zadidaro")]
    if len(ids) != 1:
        raise SystemExit(f"pluginsettings.cfg: no single settings group of the plug-in (found {ids})")
    section = f"pluginsettings/base64\\:{groups[ids[0]]}/private"
    m = re.search(r"^\[" + re.escape(section) + r"/FactoryDefaults\]\nParameters=(.*)$", text, re.M)
    if not m:
        raise SystemExit("pluginsettings.cfg: Audacity wrote no factory defaults for the plug-in")
    defaults = dict(re.findall(r'(\S+?)="([^"]*)"', m.group(1)))

    problems = []
    expected = {p["name"].replace(" ", "_"): p for p in ports}
    for key in sorted(set(expected) - set(defaults)):
        problems.append(f"port {expected[key]['symbol']} ({key}) is not among Audacity's parameters")
    for key in sorted(set(defaults) - set(expected)):
        problems.append(f"Audacity has a parameter {key} that is no input control port")
    for key in sorted(set(expected) & set(defaults)):
        want, got = expected[key]["default"], float(defaults[key])
        if abs(want - got) > 1e-4 * max(1.0, abs(want)):
            problems.append(f"{key}: default {got} in Audacity, {want} in the bundle")
    print(f"Audacity's parameters of the plug-in: {len(defaults)} (input control ports in the bundle: {len(expected)})")
    for key in ("Band_1_Gain", "Band_1_Type", "Processing", "Limiter_Ceiling", "Enabled", "Free_Wheeling"):
        if key in defaults:
            port = expected.get(key, {})
            print(f"  {key} = {defaults[key]}  (port {port.get('symbol')}, {port.get('min')} .. {port.get('max')}"
                  + (f", {port['points']}" if port.get("points") else "") + ")")

    with open(cfg_path, "a") as cfg:
        for preset in presets:
            name, _, changes = preset.partition("=")
            values = dict(defaults)
            for change in filter(None, changes.split(",")):
                key, _, value = change.partition(":")
                if key not in values:
                    raise SystemExit(f"preset {name}: Audacity has no parameter {key}")
                values[key] = value
            line = " ".join(f'{k}="{v}"' for k, v in values.items())
            cfg.write(f"[{section}/UserPresets/{name}]\nParameters={line}\n")
    for p in problems:
        print("MISMATCH: " + p)
    return 1 if problems else 0


def decode_juce_base64(text):
    """JUCE's MemoryBlock::toBase64Encoding: "<size>.<chars>", 6 bits a character, least
    significant bits first, alphabet ".A-Za-z0-9+"."""
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    size, _, chars = text.partition(".")
    bits = 0
    for i, ch in enumerate(chars):
        bits |= alphabet.index(ch) << (6 * i)
    return bits.to_bytes(max(int(size), (6 * len(chars) + 7) // 8), "little")[:int(size)]


def plugin_state(path):
    """The plug-in's state string in a lilv state.ttl (an Ardour session's plug-in state):
    JUCE base64 of copyXmlToBinary (magic, size, XML) whose PARAM elements hold the values."""
    text = open(path).read()
    m = re.search(r'zadidaro:StateString>\s+"(?:"")?(\d+\.[A-Za-z0-9.+]+)"', text)
    if not m:
        raise SystemExit(f"{path}: no state string of the plug-in")
    block = decode_juce_base64(m.group(1))
    xml = block[8:8 + struct.unpack("<I", block[4:8])[0]].decode("utf-8", errors="replace")
    return {pid: float(value) for pid, value in re.findall(r'<PARAM id="(\w+)" value="([^"]+)"', xml)}


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    cmd, args = argv[1], argv[2:]
    if cmd == "tone":
        write_tone(args[0], [float(f) for f in args[1:]])
    elif cmd == "levels":
        start = 0.5
        if args[1:2] == ["--from"]:
            start, args = float(args[2]), args[:1] + args[3:]
        print(json.dumps(levels(args[0], [float(f) for f in args[1:]], start)))
    elif cmd == "ports":
        print(json.dumps(parse_lv2info(sys.stdin.read())))
    elif cmd == "pipe":
        timeout = 60.0
        if args[:1] == ["--timeout"]:
            timeout, args = float(args[1]), args[2:]
        return pipe(args, timeout)
    elif cmd == "plugin-state":
        print(json.dumps(plugin_state(args[0])))
    elif cmd == "audacity-presets":
        return audacity_presets(args[0], args[1], args[2:])
    else:
        raise SystemExit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
