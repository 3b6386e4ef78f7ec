"""On a Wayland session (weston 10): the program as a native Wayland client, its window as the
compositor shows it, and the StatusNotifierItem tray bringing it back after a close."""
import os
import subprocess
import unittest

from desktop import Desktop, DesktopTest
from harness import wait_until
from images import grey
from program import Program


def best_match(image, template, x, y, reach):
    """The best normalised cross-correlation of template placed with its top-left corner within reach
    pixels of (x, y) in image (1: the same pixels; another text stays well below 0.9)."""
    W, H, a = image
    w, h, b = template
    mean = sum(b) / len(b)
    t = [v - mean for v in b]
    t_norm = sum(v * v for v in t) ** 0.5
    best = -1.0
    for oy in range(max(0, y - reach), min(H - h, y + reach) + 1):
        for ox in range(max(0, x - reach), min(W - w, x + reach) + 1):
            window = [a[(oy + r) * W + ox + c] for r in range(h) for c in range(w)]
            m = sum(window) / len(window)
            norm = sum((v - m) ** 2 for v in window) ** 0.5 * t_norm
            if norm:
                best = max(best, sum((v - m) * tv for v, tv in zip(window, t)) / norm)
    return best


class WaylandTest(DesktopTest):
    tray_host = False
    sni_host = True

    @classmethod
    def start_desktop(cls):
        # No window manager on the X display: weston's x11 backend needs none for its window, and
        # openbox, moments after its start, was seen leaving that window's map request unanswered
        # until some later event came its way.
        return Desktop(tray_host=False, sni_host=True, display="x")

    def start(self, weston):
        program = Program(self.desktop, env=weston.client_env())
        self.addCleanup(program.stop)
        window = wait_until(lambda: weston.window("定时提醒器"), timeout=20, what="window on weston")
        return program, window

    def x11_entry(self):
        """The interval entry as Qt draws it on X11, the reference for the Wayland screenshot, and its
        place in the window's content."""
        program = Program(self.desktop)
        try:
            wid = self.desktop.window("定时提醒器")
            x, y, w, h = program.wait_find("text")["box"]
            g = self.desktop.geometry(wid)
            self.desktop.screenshot(wid)
            shot = os.path.join(self.desktop.tmp, f"shot-{wid}.png")
            return grey(shot, f"{w}x{h}+{x - g['x']}+{y - g['y']}"), (x - g["x"], y - g["y"])
        finally:
            program.stop()

    def title_text(self, text, pixels):
        path = os.path.join(self.desktop.tmp, "title.png")
        subprocess.run(["convert", "-background", "white", "-fill", "black", "-font", "WenQuanYi-Micro-Hei",
                        "-pointsize", str(pixels), "-density", "72", "label:" + text, "-trim", "+repage", path],
                       check=True)
        return grey(path)

    def title_match(self, bar, text):
        """How well text, at the likeliest sizes of Qt's title bar, matches the middle of the bar."""
        best = -1.0
        for pixels in (12, 13, 14, 15, 16):
            template = self.title_text(text, pixels)
            x, y = (bar[0] - template[0]) // 2, (bar[1] - template[1]) // 2
            best = max(best, best_match(bar, template, x, y, reach=4))
        return best

    def test_native_client_shows_title_and_entry(self):
        entry, entry_at = self.x11_entry()
        weston = self.desktop.start_weston("headless")
        self.addCleanup(weston.stop)
        program, window = self.start(weston)
        self.assertEqual(window["app_id"], "reminder", "the app id names the desktop entry")

        wait_until(lambda: len(program.lines) >= 3, what="three diagnostic lines")
        self.assertEqual(program.lines[0], f"App directory: {program.app_dir}")
        self.assertTrue(program.lines[1].startswith("Files in app dir: ["))
        self.assertEqual(program.lines[2], f"Icon path: {program.app_dir}/freedom.ico, exists: True")
        with open(f"/proc/{program.proc.pid}/maps") as f:
            libraries = f.read()
        self.assertIn("libQt6WaylandClient", libraries, "a native Wayland client")
        self.assertNotIn("libqxcb", libraries)

        # Qt draws the title bar itself on weston; the content is the fixed 300 x 200 window.
        x, y, w, h = window["box"]
        cx, cy, cw, ch = window["opaque"]
        self.assertEqual((cw, ch), (300, 200))
        shot = weston.screenshot("wayland.png")
        bar = grey(shot, f"{w}x{cy - y}+{x}+{y}")
        self.assertGreater(self.title_match(bar, "定时提醒器"), 0.95, "the title bar shows 定时提醒器")
        self.assertLess(self.title_match(bar, "提醒定时器"), 0.9, "the match tells texts apart")
        content = grey(shot, f"{cw}x{ch}+{cx}+{cy}")
        self.assertGreater(best_match(content, entry, *entry_at, reach=3), 0.95, "the entry is drawn as on X11, with 30")

    def test_close_hides_and_activate_shows(self):
        # The headless backend has no pointer: the close box is clicked through the x11 backend.
        weston = self.desktop.start_weston("x11")
        self.addCleanup(weston.stop)
        host = self.desktop.sni
        program, window = self.start(weston)
        x, y, w, h = window["box"]
        weston.click(x + w - 12, y + 15)  # the close box of Qt's own title bar
        wait_until(lambda: weston.window("定时提醒器") is None, what="window hidden")
        [item] = wait_until(host.items, what="item registered")
        self.assertEqual([label for _, label in host.menu(item)], ["显示", "退出"])

        host.activate(item)
        wait_until(lambda: (weston.window("定时提醒器") or {}).get("box", (0, 0, 0, 0))[2:] == (w, h),
                   what="window shown again")
        self.assertTrue(program.alive())
        host.click(item, "退出")
        self.assertEqual(program.proc.wait(5), 0)


if __name__ == "__main__":
    unittest.main()
