"""What X clients ask of the window manager: the _NET_WM_STATE client messages sent to the root
window, read through libX11 (ctypes), as a window manager would receive them. Wine turns a Windows
program's FlashWindowEx into such a request (add _NET_WM_STATE_DEMANDS_ATTENTION); whether the
window manager then shows it depends on the window manager, so the tests read the request itself."""
import ctypes
import os
import select
import threading

_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_CLIENT_MESSAGE = 33
_ADD = 1


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def xlib():
    """libX11 through ctypes, with the prototypes of the calls the tests make."""
    x = ctypes.CDLL("libX11.so.6")
    for name, restype, argtypes in (
            ("XOpenDisplay", ctypes.c_void_p, [ctypes.c_char_p]),
            ("XDefaultRootWindow", ctypes.c_ulong, [ctypes.c_void_p]),
            ("XInternAtom", ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]),
            ("XGetAtomName", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_ulong]),
            ("XGetSelectionOwner", ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_ulong]),
            ("XSelectInput", ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]),
            ("XPending", ctypes.c_int, [ctypes.c_void_p]),
            ("XNextEvent", ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(_Event)]),
            ("XConnectionNumber", ctypes.c_int, [ctypes.c_void_p]),
            ("XFree", ctypes.c_int, [ctypes.c_void_p]),
            ("XCloseDisplay", ctypes.c_int, [ctypes.c_void_p]),
            ("XFlush", ctypes.c_int, [ctypes.c_void_p])):
        function = getattr(x, name)
        function.restype = restype
        function.argtypes = argtypes
    return x


class StateRequests:
    """Records, from now on, the states that clients ask the window manager to add to a window:
    (window id, state atom name) pairs."""

    def __init__(self, display):
        x = xlib()
        self._x = x
        self._display = x.XOpenDisplay(display.encode())
        if not self._display:
            raise AssertionError(f"cannot open display {display}")
        self._net_wm_state = x.XInternAtom(self._display, b"_NET_WM_STATE", 0)
        x.XSelectInput(self._display, x.XDefaultRootWindow(self._display), _SUBSTRUCTURE_NOTIFY_MASK)
        x.XFlush(self._display)
        self.added = []
        self._stop_read, self._stop_write = os.pipe()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _atom_name(self, atom):
        name = self._x.XGetAtomName(self._display, atom)
        if not name:
            return None
        try:
            return ctypes.string_at(name).decode()
        finally:
            self._x.XFree(name)

    def _read(self):
        fd = self._x.XConnectionNumber(self._display)
        event = _Event()
        while True:
            while self._x.XPending(self._display):
                self._x.XNextEvent(self._display, ctypes.byref(event))
                m = event.client
                if event.type == _CLIENT_MESSAGE and m.message_type == self._net_wm_state and m.data[0] == _ADD:
                    for atom in (m.data[1], m.data[2]):
                        if atom:
                            self.added.append((m.window, self._atom_name(atom)))
            ready, _, _ = select.select([fd, self._stop_read], [], [], 1.0)
            if self._stop_read in ready:
                return

    def close(self):
        os.write(self._stop_write, b"x")
        self._thread.join(5)
        self._x.XCloseDisplay(self._display)
        os.close(self._stop_read)
        os.close(self._stop_write)
