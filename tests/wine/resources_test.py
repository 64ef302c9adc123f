#!/usr/bin/env python3
"""Reads the resources back from the built tandrel.exe (or its console twin tandrel-cli.exe)
with a small PE reader of our own: the manifest (awareness of every monitor's scale, the version
6 common controls, no elevation, the supported systems), the icon in every size, the version
information Explorer shows, and the subsystem (windowed for tandrel.exe, console for the twin).

    resources_test.py EXE PROJECT_VERSION
"""

import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
# The icon's top-left pixel: outside the rounded square, transparent.
MARGIN = (0, 0, 0, 0)


def read_resources(path):
    """{(type, id): bytes} for every resource of the first language."""
    with open(path, "rb") as file:
        data = file.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size
    for i in range(sections):
        _, _, virtual_address, raw_size, raw_offset = struct.unpack_from(
            "<8sIIII", data, table + 40 * i)
        if virtual_address <= rsrc_rva < virtual_address + raw_size:
            base = raw_offset + rsrc_rva - virtual_address
            to_file = raw_offset - virtual_address
            break
    else:
        raise ValueError("no resource section")

    def entries(offset):
        names, ids = struct.unpack_from("<HH", data, base + offset + 12)
        for n in range(names + ids):
            key, value = struct.unpack_from("<II", data, base + offset + 16 + 8 * n)
            yield key, value

    found = {}
    for type_id, type_value in entries(0):
        for res_id, res_value in entries(type_value & 0x7FFFFFFF):
            _, leaf = next(entries(res_value & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", data, base + leaf)
            found[(type_id, res_id)] = data[rva + to_file:rva + to_file + size]
    return found


def subsystem(path):
    """The PE optional header's subsystem: 2 windowed (GUI), 3 console."""
    with open(path, "rb") as file:
        data = file.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, pe + 24 + 68)[0]


def version_blocks(data, offset=0):
    """Walks a VS_VERSIONINFO tree: yields (key, value bytes, is_text) for every node."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if is_text else value_length
    yield key, data[value_at:value_at + value_size], is_text
    child = (value_at + value_size + 3) & ~3
    while child < end:
        yield from version_blocks(data, child)
        child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3


class Resources(unittest.TestCase):
    exe = None
    version = None

    @classmethod
    def setUpClass(cls):
        cls.resources = read_resources(cls.exe)

    def test_manifest_declares_scale_awareness_controls_and_no_elevation(self):
        manifest = ElementTree.fromstring(self.resources[(RT_MANIFEST, 1)])
        settings = manifest.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
        self.assertEqual(settings.find(f"{SETTINGS_2016}dpiAwareness").text.split(",")[0].strip(),
                         "PerMonitorV2")
        self.assertEqual(settings.find(f"{SETTINGS_2005}dpiAware").text.lower(), "true/pm")
        controls = [identity.attrib for identity in manifest.iter(f"{ASM_V1}assemblyIdentity")
                    if identity.get("name") == "Microsoft.Windows.Common-Controls"]
        self.assertEqual([c["version"] for c in controls], ["6.0.0.0"])
        self.assertEqual(controls[0]["publicKeyToken"], "6595b64144ccf1df")
        levels = [e.get("level") for e in manifest.iter(f"{ASM_V3}requestedExecutionLevel")]
        self.assertEqual(levels, ["asInvoker"])
        systems = [e.get("Id") for e in manifest.iter(f"{COMPATIBILITY}supportedOS")]
        self.assertIn(WINDOWS_10, systems)
        identity = manifest.find(f"{ASM_V1}assemblyIdentity")
        self.assertEqual(identity.get("version"), self.version + ".0")

    def test_icon_comes_in_every_size_and_shows_the_program_icon(self):
        group = self.resources[(RT_GROUP_ICON, 1)]
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual(kind, 1)
        sizes = []
        for n in range(count):
            width, _, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group,
                                                                        6 + 14 * n)
            image = self.resources[(RT_ICON, icon_id)]
            self.assertEqual(len(image), size)
            sizes.append(width or 256)
            if width == 0:
                self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
                continue
            self.assertEqual(bits, 32)
            # A bottom-up 32-bit bitmap after its 40-byte header: the top row comes last.
            top_row = 40 + (width - 1) * width * 4
            blue, green, red, alpha = image[top_row:top_row + 4]
            self.assertEqual((red, green, blue, alpha), MARGIN, f"{width} pixels")
        self.assertEqual(sorted(sizes), [16, 24, 32, 48, 64, 256])

    def test_version_information_names_the_product(self):
        blocks = list(version_blocks(self.resources[(RT_VERSION, 1)]))
        self.assertEqual(blocks[0][0], "VS_VERSION_INFO")
        fixed = blocks[0][1]
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        self.assertEqual(signature, 0xFEEF04BD)
        major, minor, patch = (int(p) for p in self.version.split("."))
        self.assertEqual((file_ms, file_ls), (major << 16 | minor, patch << 16))
        self.assertEqual((product_ms, product_ls), (file_ms, file_ls))
        texts = {key: value.decode("utf-16-le").rstrip("\0")
                 for key, value, is_text in blocks if is_text and value}
        self.assertEqual(texts["ProductName"], "Tandrel")
        self.assertEqual(texts["FileDescription"], "Tandrel desktop server")
        self.assertEqual(texts["CompanyName"], "Tandrel developers")
        self.assertEqual(texts["ProductVersion"], self.version)
        self.assertEqual(texts["FileVersion"], self.version)
        self.assertEqual(texts["OriginalFilename"], os.path.basename(self.exe))

    def test_the_program_is_windowed_and_its_twin_a_console_program(self):
        console = os.path.basename(self.exe) == "tandrel-cli.exe"
        self.assertEqual(subsystem(self.exe), 3 if console else 2)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: resources_test.py TANDREL_EXE PROJECT_VERSION")
    Resources.exe, Resources.version = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
