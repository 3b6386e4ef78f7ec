"""Reading what a screen shows: pixels of a screenshot, and images as grey levels."""
import subprocess


def count_pixels(shot, predicate):
    _, _, rgb = shot
    return sum(1 for i in range(0, len(rgb), 3) if predicate(rgb[i], rgb[i + 1], rgb[i + 2]))


def is_red(r, g, b):
    return r > 180 and g < 90 and b < 90


def is_green(r, g, b):
    return g > 90 and r < 60 and b < 60


def grey(image, crop=None):
    """An image file (or a WxH+X+Y part of it) as (width, height, bytes of grey)."""
    argv = ["convert", image] + (["-crop", crop, "+repage"] if crop else []) + ["-colorspace", "gray", "-depth", "8"]
    width, height = subprocess.run(argv + ["-format", "%w %h", "info:"], capture_output=True, text=True,
                                   check=True).stdout.split()
    pixels = subprocess.run(argv + ["gray:-"], capture_output=True, check=True).stdout
    return int(width), int(height), pixels
