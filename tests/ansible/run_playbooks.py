#!/usr/bin/env python3
"""The vorlane.device collection against three simulators on 127.0.0.1.

Installs the collection (this directory's install rules alone) into a
temporary prefix, starts three simulators with a set-up of their own
password, stops the third (to fail), and runs Debian's ansible-playbook with
the installed collection:

- commission.yml in check mode: every device predicted changed, the steps a
  dry run cannot verify named, and no simulator's list differs afterwards;
- commission.yml for real at -vvv with serial: 1: the play recap, the devices
  one at a time (their start and end lines never interleave), the password
  nowhere in the output, and the devices' lists and call logs;
- read.yml from a "jump host" (delegate_to), forks 3, module_defaults and
  until/retries: the facts, read-only runs, and how failures read.

Every wait is bounded; every simulator is stopped, whatever happens.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from simulators import Simulator, write_setup

# A password no default has, to be looked for in every output.
PASSWORD = "Vx9q-3Lm7-hyacinth"
USER = "engineer"
PLAYBOOK_BUDGET_S = 300

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS_PLAYBOOK = os.path.join(HERE, "..", "..", "docs", "ansible", "commission.yml")
DEVICES = ("alpha", "bravo", "charlie")
STOPPED = "charlie"

# The recap of each run, host by host: (ok, changed, failed, skipped, ignored);
# Ansible counts an ignored failure as ok too.
RECAPS = {
    # Check mode connects nowhere: the stopped device passes too, and every
    # device is predicted to change.
    "check": {"alpha": (3, 1, 0, 0, 0), "bravo": (3, 1, 0, 0, 0), "charlie": (3, 1, 0, 0, 0)},
    "commission": {"alpha": (3, 1, 0, 0, 0), "bravo": (3, 1, 0, 0, 0), "charlie": (1, 0, 1, 0, 0)},
    "read": {"alpha": (16, 0, 0, 0, 5), "bravo": (16, 0, 0, 0, 5), "charlie": (0, 0, 1, 0, 0)},
    # docs/ansible/commission.yml once the devices are commissioned: nothing
    # left to do, the stopped device failing after its retries.
    "docs": {"alpha": (2, 0, 0, 1, 0), "bravo": (2, 0, 0, 1, 0), "charlie": (0, 0, 1, 0, 0)},
}
# What a dry run of commission.yml's steps cannot build without replies.
UNVERIFIED = ["output-lookup", "list", "add", "list", "switch-to added", "query 1"]
# The log of a commissioned device, in order (calls of one connection).
COMMISSION_CALLS = ["LogOn", "GetGbePortMode", "IPS_FindTSs", "IPS_FindTSs", "AlternateSourcesGet",
                    "AlternateSourcesAdd", "AlternateSourcesGet", "SwitchToAlternateSource",
                    "IPS_OutServiceGetL", "LogOff"]

# What listed_ids asks of a device.
LIST_CALLS = ["LogOn", "GetGbePortMode", "IPS_FindTSs", "AlternateSourcesGet", "LogOff"]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def listed_ids(vorlanectl, work, port):
    """The device's source ids, read with vorlanectl itself (not the collection)."""
    run = subprocess.run([vorlanectl, "--json", "--settings", os.path.join(work, "empty.ini"),
                          "--host", "127.0.0.1", "--port", str(port), "--set", "Login.User=" + USER,
                          "logon", "port-mode", "output-lookup", "list", "logoff"],
                         capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, VORLANE_PASSWORD=PASSWORD))
    lines = [json.loads(line) for line in run.stdout.splitlines() if line.strip()]
    lists = [line for line in lines if line.get("step") == "list" and line.get("outcome") == "ok"]
    return lists[0]["values"]["altSourceIds"] if run.returncode == 0 and lists else None


def order_log(work):
    """The start and end lines the playbook wrote, in order."""
    try:
        with open(os.path.join(work, "order.log")) as order:
            return order.read().splitlines()
    except OSError:
        return None


def recap(output):
    """host -> (ok, changed, failed, skipped, ignored) from the PLAY RECAP."""
    counts = {}
    text = output[output.rfind("PLAY RECAP"):]
    for host, fields in re.findall(r"^(\S+)\s+:\s+(ok=.*)$", text, re.MULTILINE):
        values = dict(field.split("=") for field in fields.split())
        counts[host] = tuple(int(values[key]) for key in ("ok", "changed", "failed", "skipped", "ignored"))
    return counts


def task_results(output, task):
    """host -> the JSON result -v prints for a task (of every batch, with serial)."""
    results = {}
    for section in output.split("TASK [%s]" % task)[1:]:
        body = section.split("\nTASK [", 1)[0].split("\nPLAY RECAP", 1)[0]
        results.update(batch_results(body))
    return results


def batch_results(body):
    results = {}
    for match in re.finditer(r"^(?:ok|changed|fatal|failed): \[(\w+)(?: -> \w+)?\](?:: FAILED!)? => (\{)",
                             body, re.MULTILINE):
        decoder = json.JSONDecoder()
        try:
            value, _ = decoder.raw_decode(body, match.start(2))
        except ValueError:
            continue
        results[match.group(1)] = value
    return results


def play(work, env, name, playbook, extra):
    command = ["ansible-playbook", "-i", os.path.join(work, "inventory.yml"), playbook] + extra
    print("$ " + " ".join(command), flush=True)
    run = subprocess.run(command, cwd=work, env=env, capture_output=True, text=True, timeout=PLAYBOOK_BUDGET_S)
    output = run.stdout + run.stderr
    with open(os.path.join(work, name + ".out"), "w") as saved:
        saved.write(output)
    got = recap(output)
    print("%s: status %d\n%s" % (name, run.returncode, output[output.rfind("PLAY RECAP"):].strip()), flush=True)
    check(got == RECAPS[name], "%s: recap %s, expected %s" % (name, got, RECAPS[name]))
    if got != RECAPS[name]:
        print(output[-6000:])
    return run.returncode, output


def galaxy_version(collection_root):
    with open(os.path.join(collection_root, "galaxy.yml")) as galaxy:
        match = re.search(r"^version:\s*(\S+)", galaxy.read(), re.MULTILINE)
    return match.group(1) if match else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vorlanectl", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--setup", required=True)
    parser.add_argument("--install-script", required=True)
    parser.add_argument("--collection-dir", required=True, help="its place below the prefix")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--keep", help="copy the playbooks' output into this directory")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="vorlane-ansible-") as work:
        prefix = os.path.join(work, "prefix")
        subprocess.run(["cmake", "-DCMAKE_INSTALL_PREFIX=" + prefix, "-P", args.install_script],
                       check=True, capture_output=True, timeout=60)
        collection = os.path.join(prefix, args.collection_dir)
        check(os.path.isfile(os.path.join(collection, "plugins", "modules", "run.py")),
              "the install puts the collection at %s" % args.collection_dir)
        check(galaxy_version(collection) == args.version,
              "galaxy.yml's version %s is the project's %s" % (galaxy_version(collection), args.version))
        collections_path = prefix + "/" + args.collection_dir.split("/ansible_collections/")[0]

        env = dict(os.environ)
        for key in list(env):
            if key.startswith("ANSIBLE_") or key == "VORLANE_PASSWORD":
                del env[key]
        env.update(
            ANSIBLE_COLLECTIONS_PATH=collections_path,
            ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible-local"),
            ANSIBLE_REMOTE_TEMP=os.path.join(work, "ansible-remote"),
            ANSIBLE_PYTHON_INTERPRETER="auto_silent",
            ANSIBLE_NOCOLOR="1",
            ANSIBLE_RETRY_FILES_ENABLED="0",
            ANSIBLE_HOST_KEY_CHECKING="0",
            ANSIBLE_CONFIG=os.path.join(work, "none.cfg"),
            VORLANE_PASSWORD=PASSWORD,
            # The play that finds vorlanectl on PATH finds the build's.
            PATH=os.path.dirname(os.path.abspath(args.vorlanectl)) + os.pathsep + env.get("PATH", ""),
        )
        open(os.path.join(work, "empty.ini"), "w").close()
        with open(os.path.join(work, "engineer.ini"), "w") as ini:
            ini.write("[Login]\nUser=%s\n" % USER)
        open(os.path.join(work, "none.cfg"), "w").close()
        os.mkdir(os.path.join(work, "captures"))

        for module in ("vorlane.device.run", "vorlane.device.facts"):
            doc = subprocess.run(["ansible-doc", module], env=env, capture_output=True, text=True, timeout=120)
            check(doc.returncode == 0 and all(part in doc.stdout for part in ("= host", "- password", "EXAMPLES",
                                                                             "RETURN VALUES")),
                  "ansible-doc %s shows the installed module's documentation: %s" % (module, doc.stderr[-500:]))

        setup = os.path.join(work, "test.setup")
        write_setup(args.setup, setup, USER, PASSWORD)
        simulators = {}
        try:
            for name in DEVICES:
                simulators[name] = Simulator(args.simulator, setup, os.path.join(work, name + ".log"))
            simulators[STOPPED].stop()
            inventory = {
                "devices": {
                    "hosts": {name: {"vorlane_host": "127.0.0.1", "vorlane_port": sim.port}
                              for name, sim in simulators.items()},
                    "vars": {"vorlane_fields": {"Login.User": USER}, "vorlane_jump_host": "jump",
                             "vorlane_retry_delay": 0},
                },
                "jump_hosts": {"hosts": {"jump": {"ansible_connection": "local"}}},
                "all": {"vars": {"order_log": os.path.join(work, "order.log"),
                                 "capture_dir": os.path.join(work, "captures"),
                                 "settings_file": os.path.join(work, "engineer.ini"),
                                 "vorlanectl": os.path.abspath(args.vorlanectl)}},
            }
            with open(os.path.join(work, "inventory.yml"), "w") as out:
                json.dump(inventory, out)  # JSON is YAML
            run_plays(args, work, env, simulators)
        finally:
            for sim in simulators.values():
                sim.stop()
            if args.keep:
                os.makedirs(args.keep, exist_ok=True)
                for kept in os.listdir(work):
                    if kept.endswith((".out", ".log")):
                        shutil.copy(os.path.join(work, kept), args.keep)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


def run_plays(args, work, env, simulators):
    live = [name for name in DEVICES if name != STOPPED]
    before = {name: listed_ids(args.vorlanectl, work, simulators[name].port) for name in live}
    check(all(ids == [100, 101] for ids in before.values()), "the simulators start with sources 100, 101: %s" % before)

    # Check mode: predicted changes, the unverified steps, nothing sent.
    status, output = play(work, env, "check", os.path.join(HERE, "commission.yml"), ["--check", "-f", "3", "-v"])
    check(status == 0, "check mode ends with status 0, not %d" % status)
    results = task_results(output, "Commission the input as an alternate source and switch to it")
    for name in DEVICES:
        result = results.get(name, {})
        check(result.get("unverified") == UNVERIFIED,
              "check mode on %s names the unverified steps %s, not %s" % (name, UNVERIFIED, result.get("unverified")))
        check("--dry-run" in result.get("cmd", []), "check mode runs vorlanectl --dry-run on %s" % name)
    check("could not verify these steps" in output, "check mode warns of the unverified steps")
    check(order_log(work) == ["start alpha", "end alpha", "start bravo", "end bravo", "start charlie", "end charlie"],
          "check mode, serial: 1, runs the devices one after another: %s" % order_log(work))
    after = {name: listed_ids(args.vorlanectl, work, simulators[name].port) for name in live}
    check(after == before, "check mode changed no simulator's list: %s before, %s after" % (before, after))
    check(not os.listdir(os.path.join(work, "captures")), "check mode writes no capture")
    if order_log(work) is not None:
        os.remove(os.path.join(work, "order.log"))

    # The real run, one device at a time, at -vvv.
    status, output = play(work, env, "commission", os.path.join(HERE, "commission.yml"), ["-vvv", "-f", "3"])
    check(status == 2, "a failed device makes ansible-playbook end with status 2, not %d" % status)
    check(PASSWORD not in output and PASSWORD.encode().hex() not in output,
          "the password appears nowhere in the -vvv output")
    check("VALUE_SPECIFIED_IN_NO_LOG_PARAMETER" in output, "-vvv shows the module's arguments, the password masked")
    check(order_log(work) == ["start alpha", "end alpha", "start bravo", "end bravo", "start charlie"],
          "serial: 1 runs the devices one after another, the stopped one last: %s" % order_log(work))
    results = task_results(output, "Commission the input as an alternate source and switch to it")
    for name in live:
        result = results.get(name, {})
        check(result.get("changed") is True and result.get("rc") == 0, "%s commissioned, changed" % name)
        check(result.get("values", {}).get("altSourceIds") == [100, 101, 201],
              "%s lists the added source 201 as a number: %s" % (name, result.get("values")))
        check(simulators[name].calls() == LIST_CALLS * 2 + COMMISSION_CALLS,
              "%s's call log holds the lists and one commissioning: %s" % (name, simulators[name].calls()))
        check(os.path.getsize(os.path.join(work, "captures", name + ".pcap")) > 0, "%s's capture is written" % name)
    stopped = results.get(STOPPED, {})
    check(stopped.get("step") == "connect" and stopped.get("outcome") == "connection-failed" and
          stopped.get("rc") == 3 and stopped.get("msg", "").startswith("connect: connection-failed: cannot connect"),
          "the stopped device fails at connect: %s" % {k: stopped.get(k) for k in ("step", "outcome", "rc", "msg")})
    for name in live:
        check(listed_ids(args.vorlanectl, work, simulators[name].port) == [100, 101, 201],
              "%s holds the commissioned source afterwards" % name)

    # From the jump host, all at once, with retries.
    status, output = play(work, env, "read", os.path.join(HERE, "read.yml"), ["-vvv", "-f", "3"])
    check(status == 2, "read.yml ends with status 2 for the stopped device, not %d" % status)
    check(PASSWORD not in output, "the password appears nowhere in read.yml's -vvv output")
    retried = re.findall(r"^FAILED - RETRYING: \[(\w+)(?: -> \w+)?\]", output, re.MULTILINE)
    check(retried and set(retried) == {STOPPED}, "only the stopped device is retried: %s" % retried)
    check(re.search(r"^fatal: \[charlie -> jump\]", output, re.MULTILINE) is not None,
          "the stopped device fails on the jump host after its retries")
    check(not re.search(r"^(?:ok|changed): \[(?:alpha|bravo)\]: .*vorlane", output, re.MULTILINE),
          "the device modules run on the jump host, never on the device")

    # The documentation's playbook, over the commissioned devices: it reads
    # each, finds the source listed and changes nothing.
    status, output = play(work, env, "docs", DOCS_PLAYBOOK, ["-f", "3"])
    check(status == 2, "the documentation's playbook ends with status 2 for the stopped device, not %d" % status)
    check(len(re.findall(r"^FAILED - RETRYING: \[charlie -> jump\]: Read the device", output, re.MULTILINE)) >= 1,
          "the documentation's playbook retries the device that does not answer")
    check(output.count('"msg": "on air: [201]"') == 2, "the documentation's playbook shows source 201 on air twice")
    for name in live:
        check(simulators[name].calls().count("AlternateSourcesAdd") == 1, "%s was commissioned once" % name)


if __name__ == "__main__":
    sys.exit(main())
