#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Rebuilds fuzz/corpus from real streams: FLV files that norvane-flv writes
# for every codec at a few picture sizes, cut into the inputs of each fuzz
# target. Usage: scripts/fuzz-corpus.py [BUILD_DIR]  (default build/release)
import os
import struct
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "release")
tool = os.path.join(build, "tools", "norvane-flv", "norvane-flv")
corpus = os.path.join(root, "fuzz", "corpus")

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
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    with tempfile.TemporaryDirectory() as tmp:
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
