"""The Windows build's name where Windows names a program by its file (Task Manager, the
notification area's list of icons, the volume mixer, Open with): the version resource of
reminder.exe, read as Explorer reads it."""
import os
import struct
import unittest

from wine_prefix import FOLDER, require_windows_build


def version_strings(exe):
    """The StringFileInfo values of an executable's version resource (VS_VERSIONINFO), by name."""
    with open(exe, "rb") as f:
        data = f.read()
    start = data.find("VS_VERSION_INFO\0".encode("utf-16-le"))
    if start < 6:
        return {}

    def align(offset):
        return (offset + 3) & ~3

    def block(offset):
        """(key, value bytes, offsets of the children) of the block at offset."""
        length, value_length, text = struct.unpack_from("<HHH", data, offset)
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_at = align(key_end + 2)
        value = data[value_at:value_at + (value_length * 2 if text else value_length)]
        children, child = [], align(value_at + len(value))
        while child < offset + length:
            children.append(child)
            child = align(child + struct.unpack_from("<H", data, child)[0])
        return key, value, children

    strings = {}
    for info in block(start - 6)[2]:
        key, _, tables = block(info)
        if key != "StringFileInfo":
            continue
        for table in tables:
            for entry in block(table)[2]:
                name, value, _ = block(entry)
                strings[name] = value.decode("utf-16-le").rstrip("\0")
    return strings


class ExecutableNameTest(unittest.TestCase):
    def test_version_resource_names_the_program(self):
        require_windows_build()
        strings = version_strings(os.path.join(FOLDER, "reminder.exe"))
        for name, expected in (("FileDescription", "定时提醒器"), ("ProductName", "定时提醒器"),
                               ("OriginalFilename", "reminder.exe")):
            with self.subTest(name):
                self.assertEqual(strings.get(name), expected)
        self.assertRegex(strings.get("FileVersion", ""), r"^\d+\.\d+$")


if __name__ == "__main__":
    unittest.main()
