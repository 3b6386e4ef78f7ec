"""A Wayland compositor (weston 10) on a test's desktop."""
import os
import re
import shutil
import subprocess
import tempfile

from harness import SCREENSHOTS, wait_until


class Weston:
    """weston with the pixman renderer and its debug protocol (screenshots, the scene graph);
    ended with the desktop that started it."""
    WIDTH, HEIGHT = 800, 600

    def __init__(self, desktop, backend):
        self.desktop = desktop
        self.name = f"wayland-{backend}"
        self.env = dict(desktop.env, WAYLAND_DISPLAY=self.name)
        self.proc = desktop.spawn(["weston", f"--backend={backend}-backend.so", "--use-pixman", "--debug", f"--socket={self.name}",
                       f"--width={self.WIDTH}", f"--height={self.HEIGHT}", "--idle-time=0"], env=self.env)
        # Ready when its shell has put up the background.
        wait_until(lambda: "background for output" in self.scene(), timeout=20, what="weston's desktop shell")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)

    def client_env(self):
        """What a program on a Wayland session sees: the compositor and no X display."""
        return {"WAYLAND_DISPLAY": self.name, "XDG_SESSION_TYPE": "wayland", "DISPLAY": None}

    def scene(self):
        """weston's own account of what it shows (its scene-graph debug stream)."""
        try:
            return subprocess.run(["weston-debug", "scene-graph"], env=self.env, capture_output=True, text=True,
                                  timeout=10).stdout
        except subprocess.TimeoutExpired:
            return ""

    def windows(self):
        """Top-level windows on the screen: title, app id, and the boxes of the whole window and of
        its opaque content, as (x, y, width, height)."""
        found = []
        for m in re.finditer(r"top-level window '(.*)' of (\S*), 0x[0-9a-f]+\):\n\s+position: \((-?\d+), (-?\d+)\) -> "
                             r"\((-?\d+), (-?\d+)\)\n(?:\s+\[opaque: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)\])?",
                             self.scene()):
            title, app_id = m.group(1), m.group(2)
            x1, y1, x2, y2 = map(int, m.group(3, 4, 5, 6))
            opaque = None
            if m.group(7):
                ox1, oy1, ox2, oy2 = map(int, m.group(7, 8, 9, 10))
                opaque = (ox1, oy1, ox2 - ox1, oy2 - oy1)
            found.append({"title": title, "app_id": app_id, "box": (x1, y1, x2 - x1, y2 - y1), "opaque": opaque})
        return found

    def window(self, title):
        return next((w for w in self.windows() if w["title"] == title), None)

    def screenshot(self, name=None):
        """The whole output as a PNG file (weston-screenshooter), without its alpha channel."""
        folder = tempfile.mkdtemp(dir=self.desktop.tmp, prefix="wayland-shot-")
        subprocess.run(["weston-screenshooter"], cwd=folder, env=self.env, check=True, timeout=30)
        [shot] = os.listdir(folder)
        png = os.path.join(folder, "screen.png")
        subprocess.run(["convert", os.path.join(folder, shot), "-alpha", "off", png], check=True)
        if name and SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            shutil.copy(png, os.path.join(SCREENSHOTS, name))
        return png

    def click(self, x, y):
        """A click at (x, y) of the x11 backend's output, with the pointer brought in from outside
        weston's window. The x11 backend moves weston's pointer by the X pointer's steps alone, and
        puts it where the X pointer is only as the pointer enters the window: after start weston's
        pointer was seen at the output's top-left corner, on its panel, while the X pointer was
        inside, and a click moved straight to its place landed on the panel."""
        [wid] = wait_until(lambda: self.desktop.search("--onlyvisible", "--class", "^Weston Compositor$"),
                           what="weston's window on the X display")
        g = self.desktop.geometry(wid)
        screen_w, screen_h = map(int, self.desktop.run(["xdotool", "getdisplaygeometry"]).split())
        outside = next(p for p in ((g["x"] - 1, g["y"] - 1), (g["x"] + g["width"], g["y"] + g["height"]))
                       if 0 <= p[0] < screen_w and 0 <= p[1] < screen_h)
        where = dict(kv.split("=") for kv in self.desktop.run(["xdotool", "getmouselocation", "--shell"]).split())
        if (int(where["X"]), int(where["Y"])) != outside:  # "--sync" would wait for a move that never comes
            self.desktop.run(["xdotool", "mousemove", "--sync", *map(str, outside)])
        self.desktop.click(g["x"] + x, g["y"] + y)

