#!/usr/bin/env python3
"""Wall time of commissioning a fleet of simulators: ansible-playbook with
the vorlane.device collection at forks 1 and 10, beside vorlanectl --plan at
--jobs 1 and 10, in one run on the same machine.

Each of the four runs gets a fresh set of simulators (127.0.0.1, free
ports), so every device does the same work: the commissioning workflow,
logon to logoff, 11 steps over one connection. Figures, not a test: run by
hand after building vorlanectl and vorlane-sim:

    python3 bench/bench_ansible_fleet.py --vorlanectl build/default/src/cli/vorlanectl \\
        --simulator build/default/sim/vorlane-sim [--devices 20]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "ansible"))
from simulators import Simulator  # noqa: E402  (after the path it comes from)

STEPS = ["logon", "port-mode", "input-lookup", "output-lookup", "list", "add", "list", "switch-to", "added", "query",
         "logoff"]
# The simulator's built-in login.
PASSWORD = "quern"
RUN_BUDGET_S = 1800

PLAYBOOK = """\
- name: Commission the fleet
  hosts: devices
  connection: local
  gather_facts: false
  tasks:
    - name: Commission
      vorlane.device.run:
        host: "{{ vorlane_host }}"
        port: "{{ vorlane_port }}"
        password: "{{ lookup('ansible.builtin.env', 'VORLANE_PASSWORD') }}"
        vorlanectl_path: "{{ vorlanectl }}"
        steps: %s
""" % json.dumps(STEPS)


class Fleet:
    """count simulators on the default set-up, stopped on leaving."""

    def __init__(self, simulator, setup, count, work):
        self.simulators = []
        try:
            for index in range(count):
                self.simulators.append(Simulator(simulator, setup, os.path.join(work, "sim%02d.log" % index)))
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for sim in self.simulators:
            sim.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def name(index):
    return "d%02d" % (index + 1)


def timed(command, env, cwd):
    start = time.monotonic()
    run = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True, timeout=RUN_BUDGET_S)
    return time.monotonic() - start, run


def ansible_run(args, work, env, forks):
    with Fleet(args.simulator, args.setup, args.devices, work) as fleet:
        inventory = {"devices": {"hosts": {name(i): {"vorlane_host": "127.0.0.1", "vorlane_port": sim.port}
                                           for i, sim in enumerate(fleet.simulators)},
                                 "vars": {"vorlanectl": os.path.abspath(args.vorlanectl)}}}
        with open(os.path.join(work, "inventory.yml"), "w") as out:
            json.dump(inventory, out)
        seconds, run = timed(["ansible-playbook", "-i", "inventory.yml", "fleet.yml", "-f", str(forks)], env, work)
    changed = re.findall(r"^d\d+\s+:\s+ok=1\s+changed=1\s+unreachable=0\s+failed=0", run.stdout, re.MULTILINE)
    if run.returncode != 0 or len(changed) != args.devices:
        sys.exit("ansible-playbook -f %d did not commission every device:\n%s%s" %
                 (forks, run.stdout[-3000:], run.stderr[-2000:]))
    return seconds


def plan_run(args, work, env, jobs):
    with Fleet(args.simulator, args.setup, args.devices, work) as fleet:
        plan = {"steps": STEPS,
                "devices": [{"name": name(i), "host": "127.0.0.1", "port": sim.port}
                            for i, sim in enumerate(fleet.simulators)]}
        with open(os.path.join(work, "plan.json"), "w") as out:
            json.dump(plan, out)
        seconds, run = timed([os.path.abspath(args.vorlanectl), "--json", "--settings", "empty.ini", "--plan",
                              "plan.json", "--jobs", str(jobs)], env, work)
    summary = json.loads(run.stdout.splitlines()[-1]).get("summary", {}) if run.stdout.strip() else {}
    if run.returncode != 0 or len(summary.get("ok", [])) != args.devices:
        sys.exit("vorlanectl --plan --jobs %d did not commission every device:\n%s%s" %
                 (jobs, run.stdout[-3000:], run.stderr[-2000:]))
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vorlanectl", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--setup", default=os.path.join(ROOT, "sim", "default.setup"))
    parser.add_argument("--collections", default=os.path.join(ROOT, "ansible"),
                        help="the directory that holds ansible_collections (default: the source tree's)")
    parser.add_argument("--devices", type=int, default=20)
    args = parser.parse_args()
    if not 1 <= args.devices <= 200:
        parser.error("--devices needs 1 to 200")

    with tempfile.TemporaryDirectory(prefix="vorlane-fleet-") as work:
        open(os.path.join(work, "empty.ini"), "w").close()
        open(os.path.join(work, "none.cfg"), "w").close()
        with open(os.path.join(work, "fleet.yml"), "w") as out:
            out.write(PLAYBOOK)
        env = {key: value for key, value in os.environ.items() if not key.startswith("ANSIBLE_")}
        env.update(ANSIBLE_COLLECTIONS_PATH=os.path.abspath(args.collections),
                   ANSIBLE_CONFIG=os.path.join(work, "none.cfg"),
                   ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible-local"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(work, "ansible-remote"),
                   ANSIBLE_PYTHON_INTERPRETER="auto_silent",
                   ANSIBLE_NOCOLOR="1",
                   VORLANE_PASSWORD=PASSWORD)

        figures = [
            ("ansible-playbook, forks 1", ansible_run(args, work, env, 1)),
            ("ansible-playbook, forks 10", ansible_run(args, work, env, 10)),
            ("vorlanectl --plan, --jobs 1", plan_run(args, work, env, 1)),
            ("vorlanectl --plan, --jobs 10", plan_run(args, work, env, 10)),
        ]

    print("%d devices (simulators on 127.0.0.1), %d steps each: %s" % (args.devices, len(STEPS), " ".join(STEPS)))
    for label, seconds in figures:
        print("  %-30s %7.2f s  %6.3f s per device" % (label, seconds, seconds / args.devices))
    print("  ansible / plan at 1 at once:   %5.1fx" % (figures[0][1] / figures[2][1]))
    print("  ansible / plan at 10 at once:  %5.1fx" % (figures[1][1] / figures[3][1]))
    print("  speed-up 1 -> 10: ansible %.1fx, plan %.1fx" % (figures[0][1] / figures[1][1],
                                                             figures[2][1] / figures[3][1]))
    print("  (load average at the end: %s)" % " ".join("%.1f" % load for load in os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
