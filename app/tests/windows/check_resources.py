#!/usr/bin/python3
"""Reads a compiled .res file back and compares it with the executable's identity:
version block, icon group and application manifest.

Usage: check_resources.py vantrel.res
"""

import struct
import sys
import unittest
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANG_EN_US = 1033
RES_PATH = None


def align4(n):
    return (n + 3) & ~3


def read_name(data, pos):
    """A resource type or name: 0xFFFF and a number, or a zero-terminated UTF-16 text."""
    (first,) = struct.unpack_from("<H", data, pos)
    if first == 0xFFFF:
        (number,) = struct.unpack_from("<H", data, pos + 2)
        return number, pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def read_res(data):
    """The entries of a .res file as (type, name, language, memory flags, bytes)."""
    entries, pos = [], 0
    while pos < len(data):
        data_size, header_size = struct.unpack_from("<II", data, pos)
        rtype, npos = read_name(data, pos + 8)
        name, npos = read_name(data, npos)
        npos = align4(npos)
        _data_version, flags, language = struct.unpack_from("<IHH", data, npos)
        body = pos + header_size
        if data_size or rtype or name:  # the first entry is an empty marker
            entries.append((rtype, name, language, flags, data[body:body + data_size]))
        pos = align4(body + data_size)
    return entries


def read_version_node(data, pos):
    """One VS_VERSIONINFO / StringFileInfo / String / Var node: (key, value, children, end)."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_end = pos + 6
    while struct.unpack_from("<H", data, key_end)[0] != 0:
        key_end += 2
    key = data[pos + 6:key_end].decode("utf-16-le")
    vpos = align4(key_end + 2)
    if is_text:
        # The length counts UTF-16 units, the terminator included.
        raw = data[vpos:vpos + 2 * value_length]
        value = raw.decode("utf-16-le").rstrip("\0")
        vend = vpos + 2 * value_length
    else:
        value = data[vpos:vpos + value_length]
        vend = vpos + value_length
    children, cpos = [], align4(vend)
    while cpos < end:
        child = read_version_node(data, cpos)
        children.append(child)
        cpos = align4(child[3])
    return key, value, children, end


def png_header(data):
    """(width, height, bit depth, colour type) of a PNG, or None when it is not one."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">IIBB", data[16:26])


class ResourcesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(RES_PATH, "rb") as f:
            cls.entries = read_res(f.read())

    def of_type(self, rtype):
        return [e for e in self.entries if e[0] == rtype]

    def test_only_the_expected_resources(self):
        kinds = sorted({e[0] for e in self.entries})
        self.assertEqual(kinds, [RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST])
        self.assertEqual(len(self.of_type(RT_GROUP_ICON)), 1)
        self.assertEqual(len(self.of_type(RT_VERSION)), 1)
        self.assertEqual(len(self.of_type(RT_MANIFEST)), 1)

    def test_version_block(self):
        [(_, name, _, _, data)] = self.of_type(RT_VERSION)
        self.assertEqual(name, 1)
        key, fixed, children, end = read_version_node(data, 0)
        self.assertEqual(key, "VS_VERSION_INFO")
        self.assertEqual(end, len(data))
        self.assertEqual(len(fixed), 52)
        (signature, _struct_version, file_ms, file_ls, product_ms, product_ls, _flags_mask,
         flags, file_os, file_type, _subtype, date_ms, date_ls) = struct.unpack("<13I", fixed)
        self.assertEqual(signature, 0xFEEF04BD)
        self.assertEqual((file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
                         (0, 1, 1, 0))
        self.assertEqual((product_ms, product_ls), (file_ms, file_ls))
        self.assertEqual(flags, 0)
        self.assertEqual(file_os, 0x00040004)  # VOS_NT_WINDOWS32
        self.assertEqual(file_type, 1)  # VFT_APP
        self.assertEqual((date_ms, date_ls), (0, 0))

        blocks = {c[0]: c for c in children}
        self.assertEqual(sorted(blocks), ["StringFileInfo", "VarFileInfo"])
        tables = blocks["StringFileInfo"][2]
        self.assertEqual([t[0] for t in tables], ["000004b0"])
        strings = [(s[0], s[1]) for s in tables[0][2]]
        self.assertEqual(strings, [
            ("CompanyName", "vantrel"),
            ("FileDescription", "Vantrel Desktop"),
            ("FileVersion", "0.1.1"),
            ("ProductName", "Vantrel Desktop"),
            ("ProductVersion", "0.1.1"),
        ])
        [translation] = blocks["VarFileInfo"][2]
        self.assertEqual(translation[0], "Translation")
        self.assertEqual(struct.unpack("<HH", translation[1]), (0, 1200))

    def test_icon_group(self):
        [(_, name, language, _, group)] = self.of_type(RT_GROUP_ICON)
        self.assertEqual((name, language), (32512, LANG_EN_US))
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 6))
        self.assertEqual(len(group), 6 + 14 * count)
        icons = {e[1]: e for e in self.of_type(RT_ICON)}
        self.assertEqual(len(icons), count)
        sizes = []
        for i in range(count):
            width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * i)
            side = width or 256
            sizes.append(side)
            with self.subTest(size=side):
                self.assertEqual(height or 256, side)
                self.assertEqual((colours, planes, bits), (0, 1, 32))
                self.assertIn(icon_id, icons)
                _, _, icon_language, _, image = icons[icon_id]
                self.assertEqual(icon_language, LANG_EN_US)
                self.assertEqual(size, len(image))
                # 8 bits per channel with alpha: 32-bit colour.
                self.assertEqual(png_header(image), (side, side, 8, 6))
        self.assertEqual(sizes, [32, 16, 24, 48, 64, 256])

    def test_manifest(self):
        [(_, name, _, _, data)] = self.of_type(RT_MANIFEST)
        self.assertEqual(name, 1)  # the manifest the loader applies to the process
        ns = "{urn:schemas-microsoft-com:asm.v1}"
        root = ET.fromstring(data)
        self.assertEqual(root.tag, ns + "assembly")
        self.assertEqual(root.get("manifestVersion"), "1.0")
        self.assertEqual([c.tag for c in root], [ns + "dependency"])
        [dependent] = list(root[0])
        self.assertEqual(dependent.tag, ns + "dependentAssembly")
        [identity] = list(dependent)
        self.assertEqual(identity.tag, ns + "assemblyIdentity")
        self.assertEqual(identity.attrib, {
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        })


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    RES_PATH = sys.argv.pop(1)
    unittest.main(verbosity=2)
