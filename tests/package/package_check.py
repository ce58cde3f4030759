#!/usr/bin/env python3
"""The Debian package as a user gets it: unpacked with `dpkg-deb -x` into a temporary root
(no installation, no root rights), its files where a system's hosts and desktop look for
them, the plug-ins and programs run from there.

    package_check.py --package-dir DIR --build-dir BUILD --name PACKAGE --product NAME
                     --app APP --uri LV2_URI --vendor VENDOR --user-dirs VST3_DIR LV2_DIR

DIR holds the one .deb that `cpack` wrote. BUILD is the build folder it was made from:
its plain `cmake --install` must still install the plug-in bundles only (VST3_DIR and
LV2_DIR, relative to the prefix).
"""

import argparse
import ctypes
import glob
import gzip
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

args = None


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=60, **kwargs)


# ---------------------------------------------------------------------------------------
# Stereo 32-bit float WAV, the format lv2file reads and writes back.
def write_float_wav(path, frames, rate=48000):
    data = b"".join(struct.pack("<ff", left, right) for left, right in frames)
    header = (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
              + b"fmt " + struct.pack("<IHHIIHH", 16, 3, 2, rate, rate * 8, 8, 32)
              + b"data" + struct.pack("<I", len(data)))
    with open(path, "wb") as f:
        f.write(header + data)


def read_float_wav(path):
    with open(path, "rb") as f:
        blob = f.read()
    pos = 12
    while pos + 8 <= len(blob):
        chunk, size = blob[pos:pos + 4], struct.unpack("<I", blob[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            assert struct.unpack("<H", blob[pos + 8:pos + 10])[0] == 3, "not a float WAV"
        if chunk == b"data":
            return struct.unpack("<%df" % (size // 4), blob[pos + 8:pos + 8 + size])
        pos += 8 + size + (size & 1)
    raise ValueError(path + " has no data chunk")


def rms_of_second_half(samples):
    tail = samples[len(samples) // 2:]
    return math.sqrt(sum(x * x for x in tail) / len(tail))


# ---------------------------------------------------------------------------------------
# The VST3 module loaded in a process of its own, so that a crash is a failure, not the
# end of the test run: its entry point, then the factory's vendor and classes.
def probe_vst3(path):
    lib = ctypes.CDLL(path)
    lib.ModuleEntry.restype = ctypes.c_bool
    lib.ModuleEntry.argtypes = [ctypes.c_void_p]
    lib.GetPluginFactory.restype = ctypes.c_void_p
    if not lib.ModuleEntry(lib._handle):
        raise SystemExit("ModuleEntry failed")

    factory = lib.GetPluginFactory()
    vtable = ctypes.cast(ctypes.cast(factory, ctypes.POINTER(ctypes.c_void_p))[0],
                         ctypes.POINTER(ctypes.c_void_p))

    def method(slot, *argtypes):
        return ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, *argtypes)(vtable[slot])

    class FactoryInfo(ctypes.Structure):
        _fields_ = [("vendor", ctypes.c_char * 64), ("url", ctypes.c_char * 256),
                    ("email", ctypes.c_char * 128), ("flags", ctypes.c_int32)]

    class ClassInfo(ctypes.Structure):
        _fields_ = [("cid", ctypes.c_char * 16), ("cardinality", ctypes.c_int32),
                    ("category", ctypes.c_char * 32), ("name", ctypes.c_char * 64)]

    info = FactoryInfo()
    assert method(3, ctypes.POINTER(FactoryInfo))(factory, ctypes.byref(info)) == 0
    classes = []
    for index in range(method(4)(factory)):
        c = ClassInfo()
        assert method(5, ctypes.c_int32, ctypes.POINTER(ClassInfo))(factory, index, ctypes.byref(c)) == 0
        classes.append([c.category.decode(), c.name.decode()])
    method(2)(factory)
    lib.ModuleExit()
    print(json.dumps({"vendor": info.vendor.decode(), "classes": classes}))


# ---------------------------------------------------------------------------------------
class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        debs = [f for f in os.listdir(args.package_dir) if f.endswith(".deb")]
        assert len(debs) == 1, "expected one .deb in %s, found %s" % (args.package_dir, debs)
        cls.deb = os.path.join(args.package_dir, debs[0])
        cls.work = tempfile.mkdtemp(prefix="zadidaro-package-")
        cls.root = os.path.join(cls.work, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)
        cls.usr = os.path.join(cls.root, "usr")

        cls.lv2_bundle = os.path.join(cls.usr, "lib/lv2", args.product + ".lv2")
        cls.vst3_binary = os.path.join(cls.usr, "lib/vst3", args.product + ".vst3",
                                       "Contents", os.uname().machine + "-linux", args.product + ".so")
        cls.app = os.path.join(cls.usr, "bin", args.app)
        cls.renderer = os.path.join(cls.usr, "bin", "zadidaro-render")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), args.name)
        self.assertEqual(self.field("Section"), "sound")
        self.assertEqual(self.field("Priority"), "optional")
        self.assertTrue(self.field("Homepage").startswith("https://"))
        # dpkg-shlibdeps' findings (C and C++ run-time libraries, the codecs) and the X11
        # libraries that the windowing code opens at run time.
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        for package in ["libc6", "libstdc++6", "libflac12", "libebur128-1", "libx11-6", "libxext6"]:
            self.assertIn(package, depends)
        # JACK is opened at run time by the application alone: no program or plug-in links it.
        self.assertEqual([d for d in depends if d.startswith("libjack")], [])
        self.assertIn("libjack", self.field("Suggests"))

    def test_files_are_where_a_system_looks_for_them(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout.splitlines()
        outside = [line for line in listing if not re.search(r" \./usr/", line)]
        self.assertEqual(outside, [], "files outside /usr")

        docs = os.path.join(self.usr, "share/doc", args.name)
        expected = {
            self.app: True,
            self.renderer: True,
            self.vst3_binary: True,
            os.path.join(self.lv2_bundle, "manifest.ttl"): False,
            os.path.join(self.usr, "share/applications", args.app + ".desktop"): False,
            os.path.join(self.usr, "share/icons/hicolor/scalable/apps", args.app + ".svg"): False,
            os.path.join(self.usr, "share/man/man1", args.app + ".1.gz"): False,
            os.path.join(self.usr, "share/man/man1/zadidaro-render.1.gz"): False,
            os.path.join(docs, "copyright"): False,
            os.path.join(docs, "changelog.gz"): False,
        }
        for path, executable in expected.items():
            with self.subTest(path=os.path.relpath(path, self.root)):
                self.assertTrue(os.path.isfile(path))
                self.assertEqual(os.access(path, os.X_OK), executable)

    def test_png_icons_have_their_folders_size(self):
        folder = os.path.join(self.usr, "share/icons/hicolor")
        pngs = [d for d in os.listdir(folder) if os.path.isfile(os.path.join(folder, d, "apps", args.app + ".png"))]
        self.assertTrue(pngs)
        for size in pngs:
            with open(os.path.join(folder, size, "apps", args.app + ".png"), "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual("%dx%d" % struct.unpack(">II", head[16:24]), size)

    def test_desktop_entry_starts_the_packaged_application(self):
        path = os.path.join(self.usr, "share/applications", args.app + ".desktop")
        validate = run(["desktop-file-validate", path])
        self.assertEqual(validate.returncode, 0, validate.stdout + validate.stderr)

        with open(path) as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual(entry["Exec"].split()[0], args.app)
        self.assertTrue(os.path.isfile(os.path.join(self.usr, "bin", entry["Exec"].split()[0])))
        self.assertTrue(os.path.isfile(os.path.join(self.usr, "share/icons/hicolor/scalable/apps", entry["Icon"] + ".svg")))

    def test_changelog_names_the_packaged_version(self):
        with gzip.open(os.path.join(self.usr, "share/doc", args.name, "changelog.gz"), "rt") as f:
            first = f.readline()
        self.assertEqual(first.split()[:2], [args.name, "(%s)" % self.field("Version")])

    def test_every_library_the_programs_need_is_found(self):
        lv2_binaries = glob.glob(os.path.join(glob.escape(self.lv2_bundle), "*.so"))
        self.assertEqual(len(lv2_binaries), 1)
        for path in [self.app, self.renderer, self.vst3_binary] + lv2_binaries:
            with self.subTest(path=os.path.relpath(path, self.root)):
                ldd = run(["ldd", path])
                self.assertEqual(ldd.returncode, 0, ldd.stderr)
                self.assertNotIn("not found", ldd.stdout)

    def test_renderer_runs(self):
        result = run([self.renderer, "--help"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Usage: zadidaro-render", result.stdout)

    def test_lv2_hosts_find_the_plugin_in_the_package(self):
        env = dict(os.environ, LV2_PATH=os.path.join(self.usr, "lib/lv2"))
        info = run(["lv2info", args.uri], env=env)
        self.assertEqual(info.returncode, 0, info.stderr)
        binary = re.search(r"^\s*Binary:\s*(\S+)", info.stdout, re.M)
        self.assertIsNotNone(binary, info.stdout)
        self.assertTrue(binary.group(1).startswith("file://" + self.lv2_bundle.replace(" ", "%20")), binary.group(1))

        # The plug-in processes audio: with the bands and the master chain off and no
        # automatic correction, the output gain alone acts on a sine.
        source = os.path.join(self.work, "in.wav")
        output = os.path.join(self.work, "out.wav")
        sine = [0.25 * math.sin(2 * math.pi * 1000 * i / 48000) for i in range(24000)]
        write_float_wav(source, [(s, s) for s in sine])
        controls = ["output:-12", "masterEnabled:0", "autogain:0", "loudnessMatch:0"]
        controls += ["band%dEnabled:0" % b for b in range(1, 13)]
        command = ["lv2file", "-i", source, "-o", output]
        for c in controls:
            command += ["-p", c]
        result = run(command + [args.uri], env=env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        gain = 20 * math.log10(rms_of_second_half(read_float_wav(output)) / rms_of_second_half(read_float_wav(source)))
        self.assertAlmostEqual(gain, -12.0, delta=0.05)

    def test_vst3_module_loads_and_names_the_plugin(self):
        probe = run([sys.executable, __file__, "--probe-vst3", self.vst3_binary])
        self.assertEqual(probe.returncode, 0, probe.stderr)
        found = json.loads(probe.stdout.strip().splitlines()[-1])
        self.assertEqual(found["vendor"], args.vendor)
        self.assertIn(["Audio Module Class", args.product], found["classes"])

    def test_plain_install_still_installs_only_the_plugin_bundles(self):
        prefix = os.path.join(self.work, "user")
        result = run(["cmake", "--install", args.build_dir, "--prefix", prefix])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        installed = sorted(os.path.relpath(os.path.join(d, f), prefix)
                           for d, _, files in os.walk(prefix) for f in files)
        expected_roots = [os.path.join(d, b) for d, b in zip(args.user_dirs, [args.product + ".vst3", args.product + ".lv2"])]
        stray = [f for f in installed if not any(f.startswith(r + os.sep) for r in expected_roots)]
        self.assertEqual(stray, [])
        self.assertTrue(any(f.startswith(expected_roots[0]) for f in installed))
        self.assertTrue(any(f.startswith(expected_roots[1]) for f in installed))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--probe-vst3":
        probe_vst3(sys.argv[2])
        sys.exit(0)

    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--package-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--app", required=True)
    parser.add_argument("--uri", required=True)
    parser.add_argument("--vendor", required=True)
    parser.add_argument("--user-dirs", nargs=2, required=True)
    args, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
