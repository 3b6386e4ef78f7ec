"""The program's name wherever a desktop shows it or reads it out: the tray item a panel lists, the
application a screen reader announces, the stream a sound mixer lists, all 定时提醒器; and the ids
installed files rely on unchanged: the windows' class reminder, which the desktop entry's
StartupWMClass names (the entry's own name is checked by test_install)."""
import re
import unittest

from desktop import DesktopTest
from harness import wait_until
from program import QUESTION
from sound_server import SoundServer

NAME = "定时提醒器"


class ProgramNameTest(DesktopTest):
    """The tests' StatusNotifier watcher as the tray, a real sound server as the mixer's."""
    tray_host = False
    sni_host = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = cls.for_the_class(SoundServer(cls.desktop))

    def wm_class(self, wid):
        out = self.desktop.run(["xprop", "-id", str(wid), "WM_CLASS"])
        return re.findall(r'"([^"]*)"', out)

    def stream_application(self):
        """The application name of the one stream open at the server, as a mixer lists it."""
        out = self.server.pactl("list", "sink-inputs")
        return re.findall(r'^\s*application\.name = "(.*)"$', out, re.M)

    def test_name_where_desktops_show_it_and_ids_where_they_match_it(self):
        program, wid = self.start_program(env={"SDL_AUDIODRIVER": "", "SDL_DISKAUDIOFILE": ""})
        # The clip of 测试提醒 opens a stream while it plays; its question box is another window.
        program.press_unfocused("测试提醒")
        apps = wait_until(self.stream_application, what="the clip's stream at the server")
        box = self.desktop.window(QUESTION, pid=program.proc.pid)
        classes = {"main window": self.wm_class(wid), "question box": self.wm_class(box)}
        program.press_unfocused("否")
        wait_until(lambda: not self.desktop.windows(QUESTION), what="the question answered")

        self.close_window(wid)
        host = self.desktop.sni
        [item] = wait_until(lambda: host.items_of(program.proc.pid), what="the tray item registered")
        [app] = program.tree()
        shown = {
            "the tray item's title (panels, screen readers)": str(host.prop(item, "Title")),
            "the accessible application (screen readers)": app["name"],
            "the sound stream's application (mixers)": apps,
        }
        expected = {"the sound stream's application (mixers)": [NAME]}
        for what, value in shown.items():
            with self.subTest(what):
                self.assertEqual(value, expected.get(what, NAME))
        for what, wm_class in classes.items():
            with self.subTest(what):
                self.assertEqual(wm_class, ["reminder", "reminder"], "instance and class, as the desktop entry names them")


if __name__ == "__main__":
    unittest.main()
