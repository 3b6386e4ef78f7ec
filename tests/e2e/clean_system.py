"""Clean Debian systems for the single-file package: root file systems made with
`debootstrap --variant=minbase` from Debian's archive plus given packages, cached between runs,
and programs run inside one (chroot, as root) through a throw-away overlay, so the cached system
stays as it was made.

    python3 clean_system.py SUITE [PACKAGE...]   makes (or finds) a system and prints its path
"""
import fcntl
import glob
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from harness import env_with

ARCHIVE = "http://deb.debian.org/debian"
# The systems the single-file package is tried on. suite: (what it is, its own CJK font or None,
# packages named otherwise there than on Debian 12). Debian 11 is older than the package's floor.
PACKAGE_SYSTEMS = {
    "bookworm": ("Debian 12", "fonts-droid-fallback", {}),
    "trixie": ("Debian 13", None, {"libasound2": "libasound2t64", "libpng16-16": "libpng16-16t64"}),
    "bullseye": ("Debian 11", None, {}),
}
# Each has the packages of the libraries the package takes from the system, and besides: the
# keyboard maps libxkbcommon reads, a Latin font as fontconfig brings, and libxkbcommon, which every
# desktop has, but not libxkbcommon-x11 and libxcb-xkb, which those installed without recommends
# (Xfce, MATE, LXDE) lack.
DESKTOP_EXTRAS = ["xkb-data", "fonts-dejavu-core", "libxkbcommon0"]


def mirror():
    """The Debian archive apt already uses on this machine."""
    for path in ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*"))]:
        try:
            with open(path) as f:
                text = f.read()
        except OSError:
            continue
        # deb822 stanzas, then one-line entries.
        for stanza in re.split(r"\n\s*\n", text):
            uris = re.search(r"^URIs:\s*(\S+)", stanza, re.M)
            suites = re.search(r"^Suites:\s*(.+)$", stanza, re.M)
            if uris and suites and "bookworm" in suites.group(1).split():
                return uris.group(1).rstrip("/")
        for m in re.finditer(r"^deb\s+(?:\[[^]]*\]\s+)?(\S+)\s+bookworm\s", text, re.M):
            return m.group(1).rstrip("/")
    return ARCHIVE


def cache_root():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "reminder-systems")


def debootstrap_version():
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", "debootstrap"], capture_output=True,
                          text=True).stdout


def system(suite, packages, log=None):
    """The root file system of suite with packages, made on first use: (path, seconds it took to
    make, 0 when it came from the cache). The key covers what goes in; other keys of the suite go."""
    packages = sorted(set(packages))
    archive = mirror()
    key = hashlib.sha256("\n".join([suite, "minbase", archive, debootstrap_version(), *packages]).encode()).hexdigest()[:16]
    root = cache_root()
    os.makedirs(root, exist_ok=True)
    path = os.path.join(root, f"{suite}-{key}")
    with open(os.path.join(root, f"{suite}.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # one maker at a time; the others then find it made
        if os.path.isdir(os.path.join(path, "usr")):
            return path, 0.0
        for old in glob.glob(os.path.join(root, f"{suite}-*")):
            shutil.rmtree(old, ignore_errors=True)
        part = path + ".part"
        started = time.monotonic()
        # In a mount namespace of its own: what it mounts inside the new system goes with it.
        result = subprocess.run(["unshare", "--mount", "--propagation", "private",
                                 "debootstrap", "--variant=minbase", "--include=" + ",".join(packages), suite, part,
                                 archive], stdout=log or subprocess.DEVNULL, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            shutil.rmtree(part, ignore_errors=True)
            raise RuntimeError(f"debootstrap {suite} failed with status {result.returncode}")
        # Nothing of the download is needed any more.
        for deb in glob.glob(os.path.join(part, "var/cache/apt/archives/*.deb")):
            os.remove(deb)
        os.rename(part, path)
        return path, time.monotonic() - started


def package_rule(unpacked):
    """The rule of the package unpacked in unpacked: {library taken from the system: [its package on
    Debian/Ubuntu, Fedora, Arch]}."""
    with open(os.path.join(unpacked, "system-libraries")) as f:
        return {line.split()[0]: line.split()[1:] for line in f if line.strip() and not line.startswith("#")}


def package_systems(rule, suites=None, log=None):
    """The systems of PACKAGE_SYSTEMS (or those of suites) for a package of this rule, made on first
    use and cached: {suite: root}."""
    systems = {}
    for suite, (_, font, renamed) in PACKAGE_SYSTEMS.items():
        if suites is not None and suite not in suites:
            continue
        packages = {renamed.get(p[0], p[0]) for p in rule.values()} | set(DESKTOP_EXTRAS)
        if font:
            packages.add(font)
        path, seconds = system(suite, packages, log)
        if seconds:
            print(f"made the {suite} system in {seconds:.0f} s", file=sys.stderr)
        systems[suite] = path
    return systems


CHROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def needed(path):
    """The libraries an ELF file names as NEEDED."""
    out = subprocess.run(["readelf", "-dW", path], capture_output=True, text=True).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]


def on_desktop(root, desktop, argv, home, tmpdir, env=None, prepare=""):
    """chroot_argv for a program of the desktop's session: its X display, session bus and runtime
    directory, and the desktop's own folder, are seen inside as outside; env adds to or overrides the
    session's environment there."""
    binds = [desktop.tmp]
    bus = desktop.env["DBUS_SESSION_BUS_ADDRESS"]
    if bus.startswith("unix:path="):
        binds.append(bus[len("unix:path="):].split(",")[0])
    inside = {k: desktop.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
    inside.update(PATH=CHROOT_PATH, HOME=home, LANG="C.UTF-8", TMPDIR=tmpdir, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    return chroot_argv(root, desktop.tmp, binds, argv, env_with(inside, env), prepare)


def chroot_argv(root, scratch, binds, argv, env, prepare=""):
    """argv run as root inside the system at root, in a mount namespace of its own: the system seen
    through an overlay whose changes go to a fresh directory in scratch; /proc, /dev, the X server's
    socket directory and each path of binds (directories or files of the host) at the same paths inside;
    prepare, a shell command, run inside first (e.g. to take a library away). Returns the argv and
    where the system's root is seen from outside (in /proc/PID/exe and /proc/PID/maps)."""
    layer = tempfile.mkdtemp(dir=scratch, prefix="overlay-")
    merged = os.path.join(layer, "merged")
    for d in ("upper", "work", "merged"):
        os.mkdir(os.path.join(layer, d))
    q = shlex.quote
    lines = [
        "set -e",
        f"mount -t overlay overlay -o lowerdir={q(root)},upperdir={q(layer)}/upper,workdir={q(layer)}/work {q(merged)}",
        f"mount -t proc proc {q(merged)}/proc",
        f"mount --rbind /dev {q(merged)}/dev",
        f"mkdir -p {q(merged)}/tmp/.X11-unix && mount --bind /tmp/.X11-unix {q(merged)}/tmp/.X11-unix",
    ]
    for path in binds:
        if os.path.isdir(path):
            lines.append(f"mkdir -p {q(merged + path)}")
        else:  # a socket, say
            lines.append(f"mkdir -p {q(os.path.dirname(merged + path))} && touch {q(merged + path)}")
        lines.append(f"mount --bind {q(path)} {q(merged + path)}")
    if prepare:
        lines.append(f"chroot {q(merged)} /bin/sh -c {q(prepare)}")
    env_args = " ".join(q(f"{k}={v}") for k, v in env.items())
    lines.append(f"exec chroot {q(merged)} /usr/bin/env -i {env_args} {' '.join(q(a) for a in argv)}")
    return ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", "\n".join(lines)], merged


if __name__ == "__main__":
    path, seconds = system(sys.argv[1], sys.argv[2:], log=sys.stderr)
    print(path, f"{seconds:.0f} s")
