#!/usr/bin/env python3
"""Checks the files the build writes for the packages, decoding them with other tools than the
writer: Python's zlib and plistlib, and ImageMagick.

    check_package_files.py GENERATOR GENERATED_DIR EXECUTABLE [BUNDLE_DIR]

GENERATED_DIR holds what the build's GENERATOR (tandrel_gen_package_files) wrote for the
installed EXECUTABLE; the generator runs once more here for the raw pixels of each size (its
--rgba output). BUNDLE_DIR is the staged macOS bundle layout.
"""
import os
import plistlib
import struct
import subprocess
import sys
import tempfile
import zlib

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def read(path):
    with open(path, "rb") as f:
        return f.read()


def raw_pixels(rgba_dir, size):
    return read(os.path.join(rgba_dir, f"tandrel-{size}.rgba"))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_png(data, where):
    """(width, height, RGBA bytes) of an 8-bit RGBA PNG; every chunk's CRC is checked."""
    if not check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{where}: no PNG signature"):
        return None
    at, idat, header, chunks = 8, b"", None, []
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        check(zlib.crc32(kind + body) == crc, f"{where}: bad CRC in {kind!r}")
        chunks.append(kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    check(chunks[0] == b"IHDR" and chunks[-1] == b"IEND", f"{where}: chunk order {chunks}")
    width, height, depth, colour, _, _, interlace = header
    if not check((depth, colour, interlace) == (8, 6, 0), f"{where}: not 8-bit RGBA: {header}"):
        return None
    rows = zlib.decompress(idat)
    stride = width * 4
    check(len(rows) == height * (stride + 1), f"{where}: {len(rows)} bytes of rows")
    out, previous = bytearray(), bytearray(stride)
    for y in range(height):
        kind = rows[y * (stride + 1)]
        line = bytearray(rows[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            predictor = [0, left, up, (left + up) // 2, paeth(left, up, up_left)][kind]
            line[i] = (line[i] + predictor) & 0xFF
        out += line
        previous = line
    return width, height, bytes(out)


def pixel(rgba, width, x, y):
    at = (y * width + x) * 4
    return tuple(rgba[at:at + 4])


def magick_rgba(path):
    """ImageMagick's reading of an image file as raw RGBA."""
    result = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True)
    check(result.returncode == 0, f"convert {path}: {result.stderr.decode(errors='replace')}")
    return result.stdout


def check_corners_transparent(rgba, size, what):
    """The outside of the rounded square is transparent: a light tray shows no frame."""
    for x, y in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)):
        alpha = pixel(rgba, size, x, y)[3]
        check(alpha == 0, f"{what}: corner pixel ({x}, {y}) has alpha {alpha}, not 0")


def check_theme_icons(generated, rgba_dir):
    for size in (16, 24, 32, 48, 64, 128, 256):
        path = os.path.join(generated, "icons", "hicolor", f"{size}x{size}", "apps", "tandrel.png")
        if not check(os.path.isfile(path), f"missing {path}"):
            continue
        decoded = decode_png(read(path), path)
        if decoded is None:
            continue
        width, height, rgba = decoded
        check((width, height) == (size, size), f"{path}: {width} x {height}")
        check(rgba == raw_pixels(rgba_dir, size), f"{path}: pixels differ from the picture")
        check_corners_transparent(rgba, size, path)
        check(magick_rgba(path) == rgba, f"{path}: ImageMagick reads other pixels")
        identified = subprocess.run(["identify", "-format", "%m %w %h", path],
                                    capture_output=True, text=True).stdout
        check(identified == f"PNG {size} {size}", f"identify {path}: {identified!r}")
        if size == 64:
            # The design: transparent outside, light-blue square, white arrow.
            for (x, y), expected in {(0, 0): (0, 0, 0, 0), (32, 10): (108, 140, 255, 255),
                                     (26, 30): (255, 255, 255, 255),
                                     (63, 63): (0, 0, 0, 0)}.items():
                got = pixel(rgba, width, x, y)
                check(got == expected, f"{path}: pixel ({x}, {y}) is {got}, not {expected}")


def check_ico(generated, rgba_dir):
    path = os.path.join(generated, "tandrel.ico")
    data = read(path)
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    check((reserved, kind) == (0, 1), f"{path}: header {reserved} {kind}")
    sizes = []
    for i in range(count):
        w, h, colours, _, planes, bits, length, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        size = w or 256
        sizes.append(size)
        check(w == h and bits == 32 and planes == 1, f"{path}: entry {i}: {w} {h} {bits} {planes}")
        check(offset + length <= len(data), f"{path}: entry {i} runs past the end")
        got = magick_rgba(f"{path}[{i}]")
        check(got == raw_pixels(rgba_dir, size), f"{path}: the {size}-pixel image differs")
        check_corners_transparent(got, size, f"{path}[{i}]")
    for needed in (16, 32, 48, 256):
        check(needed in sizes, f"{path}: no {needed}-pixel image (has {sizes})")


ICNS_TYPES = {b"icp4": 16, b"icp5": 32, b"icp6": 64, b"ic07": 128, b"ic08": 256, b"ic09": 512}


def check_icns(path, rgba_dir):
    data = read(path)
    check(data[:4] == b"icns", f"{path}: no icns magic")
    check(struct.unpack(">I", data[4:8])[0] == len(data), f"{path}: length field")
    at, found = 8, []
    while at < len(data):
        kind, length = data[at:at + 4], struct.unpack(">I", data[at + 4:at + 8])[0]
        if not check(kind in ICNS_TYPES and length > 8, f"{path}: entry {kind!r} of {length}"):
            break
        size = ICNS_TYPES[kind]
        decoded = decode_png(data[at + 8:at + length], f"{path} {kind!r}")
        if decoded:
            check(decoded[:2] == (size, size), f"{path} {kind!r}: {decoded[:2]}")
            check(decoded[2] == raw_pixels(rgba_dir, size), f"{path} {kind!r}: pixels differ")
            check_corners_transparent(decoded[2], size, f"{path} {kind!r}")
        found.append(size)
        at += length
    for needed in (16, 32, 128, 256, 512):
        check(needed in found, f"{path}: no {needed}-pixel image (has {found})")


def check_unit(generated, executable):
    lines = read(os.path.join(generated, "tandrel.service")).decode().split("\n")
    check(f"ExecStart={executable}" in lines, f"tandrel.service: no ExecStart={executable}")
    check("WantedBy=graphical-session.target" in lines, "tandrel.service: not for the session")


def check_desktop_entry(generated, executable):
    path = os.path.join(generated, "tandrel.desktop")
    validated = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    check(validated.returncode == 0 and not validated.stdout.strip(),
          f"desktop-file-validate {path}: {validated.stdout}{validated.stderr}")
    lines = read(path).decode().split("\n")
    check(f"Exec={executable}" in lines and "Icon=tandrel" in lines,
          f"{path}: does not start {executable} with the tandrel icon")


def check_bundle(bundle, generated):
    plist_path = os.path.join(bundle, "Contents", "Info.plist")
    text = read(plist_path)
    check(b"${" not in text and b"@" not in text, f"{plist_path}: a value was not filled in")
    info = plistlib.loads(text)
    expected = {
        "CFBundleIdentifier": "com.tandrel.server",
        "CFBundleExecutable": "Tandrel",
        "CFBundleName": "Tandrel",
        "CFBundlePackageType": "APPL",
        "CFBundleIconFile": "tandrel.icns",
        "LSUIElement": True,
        "LSMinimumSystemVersion": "12.0",
    }
    for key, value in expected.items():
        check(info.get(key) == value, f"{plist_path}: {key} is {info.get(key)!r}, not {value!r}")
    # Without it the first desktop-space switch through System Events cannot ask the user.
    apple_events = info.get("NSAppleEventsUsageDescription", "")
    check("System Events" in apple_events,
          f"{plist_path}: NSAppleEventsUsageDescription {apple_events!r}")
    version = info.get("CFBundleShortVersionString", "")
    check(len(version.split(".")) == 3 and all(p.isdigit() for p in version.split(".")),
          f"{plist_path}: version {version!r}")
    icon = os.path.join(bundle, "Contents", "Resources", info.get("CFBundleIconFile", "?"))
    check(os.path.isfile(icon) and read(icon) == read(os.path.join(generated, "tandrel.icns")),
          f"{icon}: not the icon the build wrote")


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    generator, generated, executable = sys.argv[1:4]
    scratch = tempfile.TemporaryDirectory()
    rgba_dir = os.path.join(scratch.name, "rgba")
    subprocess.run([generator, os.path.join(scratch.name, "out"), executable, "--rgba", rgba_dir],
                   check=True)
    check_theme_icons(generated, rgba_dir)
    check_ico(generated, rgba_dir)
    check_icns(os.path.join(generated, "tandrel.icns"), rgba_dir)
    check_unit(generated, executable)
    if os.path.exists(os.path.join(generated, "tandrel.desktop")):
        check_desktop_entry(generated, executable)
    if len(sys.argv) == 5:
        check_bundle(sys.argv[4], generated)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("package files: all checks passed")


if __name__ == "__main__":
    main()
