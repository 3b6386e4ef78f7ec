"""What a running program holds of the machine's memory: its processes' resident memory, and, where
it runs from a folder in RAM (tmpfs), every file of that folder, mapped or not, as a tmpfs keeps them
all in memory until they are removed. Used by the package's tests and by bench/bundle."""
import os
import subprocess


def in_ram(path):
    """Whether path lies on a RAM-backed file system."""
    kind = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True).stdout.strip()
    return kind in ("tmpfs", "ramfs")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def mapped_kib(pid, folder):
    """The resident part of the process's maps of files under folder."""
    total, inside = 0, False
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and ":" in fields[3]:  # a mapping's first line
                inside = len(fields) >= 6 and fields[5].startswith(folder + "/")
            elif inside and fields[0] == "Rss:":
                total += int(fields[1])
    return total


def folder_kib(folder):
    """The space the files under folder take (allocated blocks)."""
    total = 0
    for d, _, names in os.walk(folder):
        for n in names:
            total += os.lstat(os.path.join(d, n)).st_blocks // 2
    return total


def held_kib(pids, folder=None):
    """{"total", "ram_folder"} in KiB for processes pids, the program among them running from folder:
    their resident memory, plus, when folder is in RAM, the part of its files they do not map."""
    total = sum(resident_kib(pid) for pid in pids)
    ram_folder = 0
    if folder and in_ram(folder):
        ram_folder = folder_kib(folder)
        total += ram_folder - sum(mapped_kib(pid, folder) for pid in pids)
    return {"total": total, "ram_folder": ram_folder}
