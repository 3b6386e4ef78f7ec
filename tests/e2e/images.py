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


def contrast(a, b):
    """The contrast ratio of two (r, g, b) colours, as the web's accessibility guidelines define it
    (1 to 21; 3 is their least for a focus mark)."""
    def luminance(r, g, b):
        def channel(v):
            s = v / 255
            return s / 12.92 if s <= 0.04045 else ((s + 0.055) / 1.055) ** 2.4
        return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)
    la, lb = luminance(*a), luminance(*b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def changed_pixels(before, after, box, inner=None):
    """Pixels of box (x, y, w, h), less those inside inner, whose colour changed from one shot to the
    other with a contrast of at least 3:1."""
    width, height, a = before
    _, _, b = after
    x, y, w, h = box
    changed = 0
    for py in range(max(0, y), min(height, y + h)):
        for px in range(max(0, x), min(width, x + w)):
            if inner and inner[0] <= px < inner[0] + inner[2] and inner[1] <= py < inner[1] + inner[3]:
                continue
            i = (py * width + px) * 3
            if contrast(a[i:i + 3], b[i:i + 3]) >= 3:
                changed += 1
    return changed


def edge_energy(image):
    """Summed squares of the differences between neighbouring grey levels of (width, height, bytes):
    spreading an edge over two pixels instead of one halves it."""
    width, height, g = image
    energy = 0
    for y in range(height - 1):
        for x in range(width - 1):
            here = g[y * width + x]
            energy += (g[y * width + x + 1] - here) ** 2 + (g[(y + 1) * width + x] - here) ** 2
    return energy
