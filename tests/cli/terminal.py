"""Running the program with its standard output on a pseudo-terminal, for the tests of what a terminal gets."""
import os
import pty


def in_terminal(exe, args, env):
    """Runs `exe args` with `env`, standard output on a pseudo-terminal; returns what it wrote there."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(exe, [exe, *args], env)
    out = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.waitpid(pid, 0)
    return out.decode()
