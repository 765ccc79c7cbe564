"""Simulators on free 127.0.0.1 ports for the Ansible tests and the fleet
benchmark: started on port 0, awaited (bounded) until they say where they
listen, stopped with SIGTERM."""

import os
import re
import select
import signal
import subprocess
import time

LISTEN_LINE = re.compile(rb"listening on 127\.0\.0\.1:(\d+)")
START_BUDGET_S = 30
STOP_BUDGET_S = 10


class Simulator:
    def __init__(self, binary, setup, log_path):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen([binary, "0", "--setup", setup], stdout=subprocess.PIPE,
                                        stderr=self.log, stdin=subprocess.DEVNULL)
        self.port = self._await_port()

    def _await_port(self):
        deadline = time.monotonic() + START_BUDGET_S
        seen = b""
        fd = self.process.stdout.fileno()
        while time.monotonic() < deadline and b"\n" not in seen:
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            seen += chunk
        match = LISTEN_LINE.search(seen)
        if not match:
            self.stop()
            raise RuntimeError("the simulator did not say it listens within %d s: %r" % (START_BUDGET_S, seen))
        return int(match.group(1))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=STOP_BUDGET_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=STOP_BUDGET_S)
        if not self.process.stdout.closed:
            self.process.stdout.close()
        if not self.log.closed:
            self.log.close()

    def calls(self):
        """The operations of the call log, in order."""
        with open(self.log_path, "rb") as log:
            return [line.split(b" ", 1)[0].decode() for line in log.read().splitlines() if b" -> " in line]


def write_setup(default_setup, path, user, password):
    """The simulator's default set-up with a login of the caller's own."""
    with open(default_setup) as source:
        lines = [line for line in source.read().splitlines() if not line.startswith("login ")]
    with open(path, "w") as out:
        out.write("login %s %s\n" % (user, password))
        out.write("\n".join(lines) + "\n")
