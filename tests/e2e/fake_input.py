"""Keys pressed and released in KWin's Wayland session through its fake-input protocol
(org_kde_kwin_fake_input, which KDE Connect and remote desktops use), as from a keyboard: KWin hands
them to the focused window, and a Wayland client repeats a held key itself at the rate KWin tells
it. A few Wayland wire messages, written here, are all it takes.

KWin offers the protocol only to the programs its desktop files allow, unless it runs with
KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 (plasma.py starts it so)."""
import os
import socket
import struct

# Linux input event codes, which the protocol takes.
KEYS = {"Return": 28, "space": 57, "Escape": 1, "Tab": 15}

DISPLAY, REGISTRY, SYNC_DONE, FAKE_INPUT = 1, 2, 3, 4
INTERFACE = "org_kde_kwin_fake_input"
AUTHENTICATE, KEYBOARD_KEY = 0, 10  # its requests' opcodes, in the protocol's order
VERSION = 4  # the first with keyboard_key


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


class FakeKeyboard:
    """A keyboard in the Wayland session of env (WAYLAND_DISPLAY, XDG_RUNTIME_DIR). A key pressed
    stays down until released or the keyboard is closed."""

    def __init__(self, env):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(os.path.join(env["XDG_RUNTIME_DIR"], env["WAYLAND_DISPLAY"]))
        self._send(DISPLAY, 1, struct.pack("=I", REGISTRY))  # get_registry
        self._send(DISPLAY, 0, struct.pack("=I", SYNC_DONE))  # sync: done once every global is announced
        name = self._find_global()
        if name is None:
            self.sock.close()
            raise AssertionError(f"KWin offers no {INTERFACE}")
        self._send(REGISTRY, 0, struct.pack("=I", name) + _string(INTERFACE) + struct.pack("=II", VERSION, FAKE_INPUT))
        self._send(FAKE_INPUT, AUTHENTICATE, _string("reminder-e2e") + _string("keys of the end-to-end tests"))
        self.down = set()

    def _send(self, target, opcode, args):
        self.sock.sendall(struct.pack("=II", target, (8 + len(args)) << 16 | opcode) + args)

    def _find_global(self):
        found, buffer = None, b""
        while True:
            while len(buffer) < 8 or len(buffer) < struct.unpack_from("=I", buffer, 4)[0] >> 16:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise AssertionError("the compositor closed the connection")
                buffer += chunk
            target, size_opcode = struct.unpack_from("=II", buffer)
            size, opcode = size_opcode >> 16, size_opcode & 0xFFFF
            body, buffer = buffer[8:size], buffer[size:]
            if target == REGISTRY and opcode == 0:  # global: name, interface, version
                name, length = struct.unpack_from("=II", body)
                interface = body[8:8 + length - 1].decode()
                if interface == INTERFACE and struct.unpack_from("=I", body, 8 + length + (-length % 4))[0] >= VERSION:
                    found = name
            elif target == SYNC_DONE:
                return found

    def press(self, key):
        self._send(FAKE_INPUT, KEYBOARD_KEY, struct.pack("=II", KEYS[key], 1))
        self.down.add(key)

    def release(self, key):
        self._send(FAKE_INPUT, KEYBOARD_KEY, struct.pack("=II", KEYS[key], 0))
        self.down.discard(key)

    def tap(self, key):
        self.press(key)
        self.release(key)

    def close(self):
        for key in list(self.down):
            self.release(key)
        self.sock.close()
