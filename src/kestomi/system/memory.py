"""A process's resident memory, which the engine bounds its workers by."""


def resident_bytes(pid: int) -> int:
    """VmRSS of the process, 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status", "rb") as status:
            for line in status:
                if line.startswith(b"VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0
