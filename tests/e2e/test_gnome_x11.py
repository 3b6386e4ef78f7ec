"""GNOME Shell 43 as an X11 session (gnome-shell --x11 on Xvfb, software rendering): the cases of
test_gnome, the program on X11 as the one platform there."""
import unittest

import test_gnome


class GnomeX11ShellTest(test_gnome.GnomeShellTest):
    session = "x11"


if __name__ == "__main__":
    unittest.main()
