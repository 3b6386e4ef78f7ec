"""The tray of today's desktops: a StatusNotifierItem over D-Bus, shown by the tests' own watcher and
host, with no XEmbed tray on the screen."""
import time
import unittest

from desktop import DesktopTest
from harness import wait_until


class SniTestBase(DesktopTest):
    tray_host = False


class StatusNotifierItemTest(SniTestBase):
    sni_host = True

    def test_item_hides_shows_and_quits(self):
        host = self.desktop.sni
        program, wid = self.start_program()
        self.assertEqual(host.items(), [], "no item before the first close")

        self.close_window(wid)
        wait_until(lambda: self.withdrawn(wid), what="window withdrawn")
        [item] = wait_until(host.items, what="item registered")
        self.assertEqual(self.desktop.tray_panel(), None, "no XEmbed tray is involved")

        _, _, title, _ = host.prop(item, "ToolTip")
        self.assertEqual(title, "定时提醒器")
        pixmaps = host.prop(item, "IconPixmap")
        self.assertTrue(pixmaps, "the item has an image")
        w, h, argb = max(pixmaps, key=lambda p: p[0])
        self.assertEqual(len(argb), w * h * 4)
        # The alarm clock of freedom.ico is orange; the drawn fallback would be blue and white.
        # Pixels are ARGB, most significant byte first.
        orange = sum(1 for i in range(0, len(argb), 4)
                     if argb[i] > 200 and argb[i + 1] > 180 and 60 < argb[i + 2] < 130 and argb[i + 3] < 60)
        self.assertGreater(orange, w * h // 20, "the image is the icon's alarm clock")
        self.assertEqual([label for _, label in host.menu(item)], ["显示", "退出"])

        host.activate(item)
        wait_until(lambda: self.in_front_with_focus(wid), what="window shown by Activate, with the focus")
        self.close_window(wid)
        wait_until(lambda: self.withdrawn(wid), what="window withdrawn again")
        self.assertEqual(host.items(), [item], "still one item")

        host.click(item, "显示")
        wait_until(lambda: self.in_front_with_focus(wid), what="window shown by 显示, with the focus")

        host.click(item, "退出")
        self.assertEqual(program.proc.wait(5), 0)
        wait_until(lambda: host.items() == [], what="item gone with the program")


class WatcherAppearingLaterTest(SniTestBase):
    def test_panel_that_comes_later_is_used_at_the_next_close(self):
        # The login race: the program starts before the session's panel. Until a panel is there,
        # closing minimises, so the window is never lost; the first close after it came hides into it.
        program, wid = self.start_program()
        self.close_window(wid)
        wait_until(lambda: "Iconic" in self.wm_state(wid), what="window minimised")
        host = self.desktop.start_sni_watcher()
        time.sleep(0.5)
        self.assertEqual(host.items(), [], "no item until the next close")
        # Closed again while it sits minimised (a task bar's close).
        self.close_window(wid)
        wait_until(lambda: self.withdrawn(wid), what="window withdrawn")
        [item] = wait_until(host.items, what="item registered")
        self.assertEqual([label for _, label in host.menu(item)], ["显示", "退出"])
        host.click(item, "显示")
        wait_until(lambda: self.in_front_with_focus(wid), what="window shown by 显示, with the focus")
        self.assertTrue(program.alive())


class XEmbedTrayAppearingLaterTest(SniTestBase):
    def test_icon_docks_in_it(self):
        program, wid = self.start_program()
        trayer = self.desktop.start_tray_host()
        self.addCleanup(trayer.wait)
        self.addCleanup(trayer.kill)
        self.close_window(wid)
        wait_until(lambda: self.withdrawn(wid), what="window withdrawn")
        wait_until(lambda: len(self.desktop.docked_icons()) == 1, what="icon docked")
        self.desktop.choose_in_tray_menu("显示")
        wait_until(lambda: self.in_front_with_focus(wid), what="window shown with the focus")


if __name__ == "__main__":
    unittest.main()
