#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Rebuilds fuzz/corpus from real streams: FLV files that norvane-flv writes
# for every codec at a few picture sizes, cut into the inputs of each fuzz
# target; optionally fuzzes each target from them for a while; then keeps,
# through the fuzz build's targets (libFuzzer's -merge), only the inputs that
# add coverage.
# Usage: scripts/fuzz-corpus.py [BUILD_DIR [FUZZ_BUILD [SECONDS]]]
#   BUILD_DIR build/release (its norvane-flv), FUZZ_BUILD build/fuzz (see
#   scripts/fuzz.sh), SECONDS of fuzzing each target 0
import glob
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "release")
fuzz_build = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "build", "fuzz")
fuzz_seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 0
tool = os.path.join(build, "tools", "norvane-flv", "norvane-flv")
corpus = os.path.join(root, "fuzz", "corpus")
crashes = os.path.join(root, "build", "fuzz-crashes")
seeds = None  # the scratch folder the streams are cut into

PAIRS = [("h263", "mp3"), ("vp6", "aac"), ("vp6a", "mp3"), ("h264", "aac")]
SIZES = [(16, 16), (40, 24), (64, 48)]


def tags(data):
    pos = 13  # header and the first previous-tag size
    while pos + 11 <= len(data):
        kind = data[pos] & 0x1F
        size = int.from_bytes(data[pos + 1:pos + 4], "big")
        body = data[pos + 11:pos + 11 + size]
        yield kind, body
        pos += 11 + size + 4


def annex_b(length_prefixed):
    out, pos = b"", 0
    while pos + 4 <= len(length_prefixed):
        n = int.from_bytes(length_prefixed[pos:pos + 4], "big")
        out += b"\0\0\0\1" + length_prefixed[pos + 4:pos + 4 + n]
        pos += 4 + n
    return out


def avc_config_annex_b(record):
    out, pos = b"", 5
    for _ in range(2):  # the SPS block, then the PPS block
        count = record[pos] & 0x1F
        pos += 1
        for _ in range(count):
            n = int.from_bytes(record[pos:pos + 2], "big")
            out += b"\0\0\0\1" + record[pos + 2:pos + 2 + n]
            pos += 2 + n
    return out


def write(target, name, data):
    folder = os.path.join(seeds, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def asan_runtime():
    runtime_dir = subprocess.run(["clang++", "--print-runtime-dir"], check=True, capture_output=True,
                                 text=True).stdout.strip()
    return os.path.join(runtime_dir, f"libclang_rt.asan-{os.uname().machine}.so")


def fuzz_env():
    # libFuzzer links the C++ library ahead of the sanitizer's shared runtime.
    return dict(os.environ, LD_PRELOAD=asan_runtime())


def start_fuzzing(target, scratch):
    """Fuzzes `target` from its seeds for fuzz_seconds, what it finds into
    found/<target>; the running process, or None."""
    found = os.path.join(scratch, "found", target)
    os.makedirs(found)
    if fuzz_seconds <= 0:
        return None
    os.makedirs(crashes, exist_ok=True)
    return subprocess.Popen([os.path.join(fuzz_build, "fuzz", target), f"-max_total_time={fuzz_seconds}",
                             "-timeout=30", f"-artifact_prefix={crashes}/{target}-", found, os.path.join(seeds, target)],
                            env=fuzz_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def minimise(target, scratch):
    """The corpus of `target`: the fewest of its seeds and of what fuzzing
    them found that reach all their coverage. Seeds keep their names."""
    own, found = os.path.join(seeds, target), os.path.join(scratch, "found", target)
    merged = os.path.join(scratch, "merged", target)
    os.makedirs(merged)
    subprocess.run([os.path.join(fuzz_build, "fuzz", target), "-merge=1", merged, own, found], env=fuzz_env(),
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    names = {}
    for path in glob.glob(os.path.join(own, "*")):
        with open(path, "rb") as f:
            names[hashlib.sha1(f.read()).hexdigest()] = os.path.basename(path)
    folder = os.path.join(corpus, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for path in sorted(glob.glob(os.path.join(merged, "*"))):
        name = os.path.basename(path)
        shutil.copy(path, os.path.join(folder, names.get(name, name)))
    kept, fuzzed = len(os.listdir(folder)), len(os.listdir(found))
    print(f"{target}: {kept} inputs of {len(names)} distinct seeds and {fuzzed} found")


def main():
    global seeds
    if not os.path.isdir(os.path.join(fuzz_build, "fuzz")):
        sys.exit(f"no fuzz targets in {fuzz_build}: build them with -DNORVANE_FUZZ=ON (see scripts/fuzz.sh)")
    with tempfile.TemporaryDirectory() as scratch:
        seeds = os.path.join(scratch, "seeds")
        cut(scratch)
        targets = sorted(os.listdir(seeds))
        runs = [start_fuzzing(t, scratch) for t in targets]
        for target, run in zip(targets, runs):
            if run and run.wait() != 0:
                sys.exit(f"{target}: fuzzing found a failure, kept in {crashes}: fix it first")
            minimise(target, scratch)


def cut(tmp):
    for video, audio in PAIRS:
        for w, h in SIZES:
            name = f"{video}_{audio}_{w}x{h}"
            path = os.path.join(tmp, name + ".flv")
            subprocess.run([tool, "-y", "-q", "--test-source=0.2", "-c:v", video, "-c:a", audio, "-s", f"{w}x{h}",
                            "-g", "3", "-b:v", "200k", "-b:a", "32k", "-ar", "11025", "-ac", "1", path],
                           check=True)
            data = open(path, "rb").read()
            write("norvane_fuzz_flv_reader", name + ".flv", data)
            mp3 = b""
            vp6 = bytes([w - 1, h - 1, (w + h) % 3])
            for kind, body in tags(data):
                if kind == 18:
                    write("norvane_fuzz_amf0", name + ".amf", body)
                elif kind == 8 and audio == "mp3":
                    mp3 += body[1:]
                elif kind == 8 and body[1] == 0:
                    write("norvane_fuzz_mp3_frames", name + ".asc", body[2:])
                elif kind == 9 and video == "h264":
                    if body[1] == 0:
                        write("norvane_fuzz_avcstream", name + ".sps", avc_config_annex_b(body[5:]))
                    elif len(annex_b(body[5:])) < 4096:
                        write("norvane_fuzz_avcstream", name + f".{len(body)}", annex_b(body[5:]))
                elif kind == 9 and video in ("vp6", "vp6a"):
                    # Without the tag's first byte and the size adjustment; for
                    # alpha, the colour frame behind its 3-byte size.
                    frame = body[2:] if video == "vp6" else body[5:5 + int.from_bytes(body[2:5], "big")]
                    vp6 += struct.pack("<H", len(frame)) + frame
            if mp3:
                write("norvane_fuzz_mp3_frames", name + ".mp3", mp3[:4096])
            if video in ("vp6", "vp6a"):
                write("norvane_fuzz_vp6_decoder", name + ".frames", vp6)
    # Real pictures for the compressor: sizes, forms and a few state words (the
    # fuzzer's word is 1 + the byte: 4 the bit rate, 13 the key-frame distance).
    for w, h in SIZES:
        raw = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc2=size={w}x{h}",
                              "-frames:v", "1", "-pix_fmt", "bgra", "-f", "rawvideo", "-"],
                             check=True, capture_output=True).stdout
        for form in (0x00, 0x01, 0x06, 0x1B):
            words = bytes([2, 4]) + struct.pack("<I", 300) + bytes([13]) + struct.pack("<I", 2)
            write("norvane_fuzz_vp6_compressor", f"testsrc2_{w}x{h}_{form:02x}",
                  bytes([w - 16, h - 16, form]) + words + raw)

main()
