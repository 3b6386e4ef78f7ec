"""Keyboard and screen-reader users on a real X display: what a screen reader reads of the window
(AT-SPI), the mark on the control that Tab reaches in the styles a Linux user gets, and the question
box's icon drawn sharp at scale 2 rather than a scale-1 picture enlarged (no desktop theme here: the
program's own icons)."""
import os
import subprocess
import unittest

from desktop import DesktopTest
from harness import wait_until
from images import changed_pixels, edge_energy, grey
from program import QUESTION, TITLE


def changed_at_edge(before, after, box, reach=3):
    """Pixels within reach of the edge of box (x, y, w, h in the shots' coordinates), inside or
    outside it, whose colour changed between the two shots with a contrast of at least 3:1."""
    x, y, w, h = box
    return changed_pixels(before, after, (x - reach, y - reach, w + 2 * reach, h + 2 * reach),
                          inner=(x + reach, y + reach, w - 2 * reach, h - 2 * reach))


class AccessibilityTest(DesktopTest):
    def test_screen_reader_reads_a_named_window_and_named_controls(self):
        program, _ = self.start_program()
        [app] = program.tree()
        windows = [n for n in app["children"] if n.get("showing")]
        self.assertEqual([(n["role"], n["name"]) for n in windows], [("frame", TITLE)])
        self.assertEqual([n["name"] for n in program.find("text")], ["提醒间隔(分钟):"], "the entry has its label")
        self.assertEqual(sorted(n["name"] for n in program.find("push button")), ["开始提醒", "测试提醒"])
        self.assertEqual(sorted(n["name"] for n in program.find("label")),
                         sorted(["定时提醒器", "提醒间隔(分钟):", "状态: 未启动"]))

    def test_tab_marks_every_control_it_reaches(self):
        # Fusion as most desktops give it, GNOME's theme (its palette, Fusion), and the Windows style.
        for name, env in (("Fusion", {}), ("GNOME", {"XDG_CURRENT_DESKTOP": "GNOME"}),
                          ("Windows style", {"QT_STYLE_OVERRIDE": "Windows"})):
            with self.subTest(style=name):
                program, wid = self.start_program(env=env)
                self.desktop.activate(wid)
                g = self.desktop.geometry(wid)
                unfocused = self.desktop.screenshot(wid)
                for role, control in (("text", None), ("push button", "开始提醒"), ("push button", "测试提醒")):
                    self.desktop.key("Tab")
                    node = wait_until(lambda: [n for n in program.find(role, control) if n["focused"]],
                                      what=f"focus on {control or role}")[0]
                    x, y, w, h = node["box"]
                    focused = self.desktop.screenshot(wid, f"focus-{name}-{control or role}.png")
                    self.assertGreaterEqual(changed_at_edge(unfocused, focused, (x - g["x"], y - g["y"], w, h)),
                                            4 * (w + h), f"{control or role} is marked")
                program.stop()

    def test_ring_whole_and_nothing_left_at_font_dpi_100(self):
        # At a font DPI of 100 (MATE's) Qt scales the window by 100/96. Tab from the entry once left a
        # line of the ring, one pixel wide, at the entry's left edge, and the ring drawn there again
        # lacked it.
        program, wid = self.start_program(env={"QT_FONT_DPI": "100"})
        scale = 100 / 96
        self.desktop.activate(wid)
        g = self.desktop.geometry(wid)
        unfocused = self.desktop.screenshot(wid)
        shots = []
        for key, role, control in (("Tab", "text", None), ("Tab", "push button", "开始提醒"),
                                   ("shift+Tab", "text", None)):
            self.desktop.key(key)
            node = wait_until(lambda: [n for n in program.find(role, control) if n["focused"]],
                              what=f"focus on {control or role}")[0]
            # The screen reader's places are in the window's own (unscaled) pixels.
            x, y, w, h = (round(v * scale) for v in node["box"])
            box = (x - g["x"], y - g["y"], w, h)
            # The repaint is on the screen once the ring is.
            shots.append(wait_until(
                lambda: (shot := self.desktop.screenshot(wid, f"dpi-100-{len(shots)}.png"))
                and changed_at_edge(unfocused, shot, box) >= 4 * (w + h) and shot, what=f"the ring round {control or role}"))
        # Just outside the entry, where the ring lies: the entry's own look changes with the focus.
        x, y, w, h = entry = box
        around = (x - 4, y - 4, w + 8, h + 8)
        self.assertEqual(changed_pixels(unfocused, shots[1], around, inner=entry), 0,
                         f"nothing of the ring left round the entry at {entry}")
        self.assertEqual(changed_pixels(shots[0], shots[2], around, inner=entry), 0,
                         "the ring round the entry drawn again as it was drawn first")

    def question_box_shot(self, scale):
        """The question box, opened by 测试提醒 at the scale given: its pixels, and a PNG file of them."""
        program, _ = self.start_program(env={"QT_SCALE_FACTOR": str(scale)})
        program.press_unfocused("测试提醒")
        box = self.desktop.window(QUESTION)
        shot = self.desktop.screenshot(box, f"question-at-{scale}.png")
        png = os.path.join(self.desktop.tmp, f"question-at-{scale}.png")
        os.replace(os.path.join(self.desktop.tmp, f"shot-{box}.png"), png)
        program.stop()
        wait_until(lambda: not self.desktop.windows(QUESTION), what="box gone")
        return shot, png

    def icon_crop(self, png):
        """Where the icon is, as (width, height, x, y) with a margin of two pixels: the dark pixels
        above the buttons (whose top edge is the first long line), in the columns from the box's
        left up to the first light column."""
        width, height, g = grey(png)

        def longest_line(y):
            longest = run = 0
            for x in range(width):
                run = run + 1 if g[y * width + x] < 200 else 0
                longest = max(longest, run)
            return longest

        buttons = next(y for y in range(height) if longest_line(y) > width // 4)
        dark = [[y for y in range(buttons - 2) if g[y * width + x] < 100] for x in range(width)]
        first = next(x for x in range(width) if dark[x])
        last = next(x for x in range(first, width) if not dark[x]) - 1
        ys = [y for x in range(first, last + 1) for y in dark[x]]
        x0, y0, x1, y1 = first - 2, min(ys) - 2, last + 2, max(ys) + 2
        return x1 - x0 + 1, y1 - y0 + 1, x0, y0

    def test_question_icon_is_drawn_for_scale_2(self):
        shots = {scale: self.question_box_shot(scale)[1] for scale in (1, 2)}
        w1, h1, x1, y1 = self.icon_crop(shots[1])
        w2, h2, x2, y2 = self.icon_crop(shots[2])
        self.assertAlmostEqual(w2 / w1, 2, delta=0.1, msg="the icon is twice as large at scale 2")
        drawn = grey(shots[2], f"{w2}x{h2}+{x2}+{y2}")
        enlarged_png = os.path.join(self.desktop.tmp, "question-icon-enlarged.png")
        subprocess.run(["convert", shots[1], "-crop", f"{w1}x{h1}+{x1}+{y1}", "+repage", "-filter", "Triangle",
                        "-resize", f"{w2}x{h2}!", enlarged_png], check=True)
        ratio = edge_energy(drawn) / edge_energy(grey(enlarged_png))
        # About 2.6 for the icon drawn at scale 2; 0.8 for Qt's own 32-pixel bitmap stretched.
        self.assertGreater(ratio, 1.4, "drawn at scale 2, not a scale-1 picture enlarged")

if __name__ == "__main__":
    unittest.main()
