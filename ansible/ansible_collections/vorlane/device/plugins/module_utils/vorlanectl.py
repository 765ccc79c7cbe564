# -*- coding: utf-8 -*-
"""Running vorlanectl for the modules of vorlane.device.

The device's protocol lives in vorlanectl alone: the modules build its
command line, hand it the password through its environment variable, and
read the JSON lines it prints (one per step).
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

# Steps that change the device when they succeed; every other step only
# reads (or logs on and off, which the device forgets with the connection).
CHANGING_STEPS = frozenset(("add", "delete", "switch", "switch-to"))

# vorlanectl reads the logon password from this variable, so it never
# stands on a command line that ps or a log would show.
PASSWORD_VARIABLE = "VORLANE_PASSWORD"
# The settings field that holds the password, as `set` would name it.
PASSWORD_FIELD = "login.pw"

# A step that succeeded; a dry run's step that would be sent; a dry run's
# step whose request depends on replies a dry run does not get (today's
# "needs-reply" and the "unverified" spelling).
OK_OUTCOMES = frozenset(("ok",))
DRY_RUN_OUTCOMES = frozenset(("dry-run",))
UNVERIFIED_OUTCOMES = frozenset(("needs-reply", "unverified"))

# What the device says of an exception, carried to the task's result.
EXCEPTION_KEYS = ("exception", "minorCode", "completionStatus", "reason")

# vorlanectl's exit status for a usage error (options, steps, settings).
EXIT_USAGE = 2

COMMON_ARGUMENT_SPEC = dict(
    host=dict(type="str", required=True),
    port=dict(type="int"),
    set=dict(type="dict", default={}),
    password=dict(type="str", no_log=True),
    timeout=dict(type="float"),
    settings=dict(type="path"),
    vorlanectl_path=dict(type="path"),
)


def step_words(module, words):
    """The steps as vorlanectl's words: text, or whole numbers for arguments."""
    result = []
    for word in words:
        if isinstance(word, bool) or not isinstance(word, (str, int)):
            module.fail_json(msg="steps: %r is neither a step word nor a number" % (word,))
        result.append(str(word))
    if not result:
        module.fail_json(msg="steps: no step given")
    return result


def step_label(line):
    """'switch 3', 'list': a JSON line's step as the command line has it."""
    label = str(line.get("step", "?"))
    if "argument" in line:
        label += " %s" % (line["argument"],)
    return label


def is_unverified(line):
    if line.get("outcome") in UNVERIFIED_OUTCOMES:
        return True
    return line.get("unverified") is True or line.get("verified") is False


def set_arguments(module, fields):
    """--set Section.Key=value for each field; the password never goes here."""
    # Out of every result and log line before anything can fail.
    for key, value in fields.items():
        if key.lower() == PASSWORD_FIELD and value is not None:
            module.no_log_values.add(str(value))
    arguments = []
    for key in sorted(fields):
        value = fields[key]
        if key.lower() == PASSWORD_FIELD:
            module.fail_json(msg="set: %s is the logon password; give it as the password option "
                                 "(from a vault or the environment), which keeps it off the command line" % key)
        if "." not in key or "=" in key or key.startswith("."):
            module.fail_json(msg="set: %r is no Section.Key field name (e.g. Output.Port)" % (key,))
        if isinstance(value, bool) or not isinstance(value, (str, int, float)):
            module.fail_json(msg="set: %s needs text or a number, not %r" % (key, value))
        if isinstance(value, float) and value.is_integer():
            value = int(value)
        arguments += ["--set", "%s=%s" % (key, value)]
    return arguments


def find_vorlanectl(module):
    path = module.params.get("vorlanectl_path")
    if path:
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            module.fail_json(msg="vorlanectl_path: %s is not an executable file" % path)
        return path
    found = module.get_bin_path("vorlanectl")
    if not found:
        module.fail_json(msg="vorlanectl is not on this host's PATH: install the vorlane package here "
                             "(or on the host the task is delegated to), or give vorlanectl_path")
    return found


def settings_file(module):
    """The settings file vorlanectl starts from: the one given, else an empty
    one, so that only the task's fields and the console's defaults count,
    never a Vorlane.INI that happens to lie on this host."""
    if module.params.get("settings"):
        return module.params["settings"]
    path = os.path.join(module.tmpdir, "empty.ini")
    with open(path, "w"):
        pass
    return path


def command_line(module, words, dry_run, capture=None):
    """vorlanectl's arguments for one device's run (no password among them)."""
    p = module.params
    argv = [find_vorlanectl(module), "--json", "--settings", settings_file(module)]
    argv += ["--host", p["host"]]
    if p.get("port") is not None:
        argv += ["--port", str(p["port"])]
    if p.get("timeout") is not None:
        argv += ["--timeout", repr(float(p["timeout"]))]
    argv += set_arguments(module, p.get("set") or {})
    if dry_run:
        argv.append("--dry-run")
    elif capture:
        argv += ["--capture", capture]
    # "--" ends the options: a step word can never be taken for one.
    return argv + ["--"] + words


def parse_lines(module, stdout):
    """The JSON objects vorlanectl printed, one per line, in order."""
    lines = []
    for number, text in enumerate(stdout.splitlines(), start=1):
        if not text.strip():
            continue
        try:
            line = json.loads(text)
        except ValueError:
            module.fail_json(msg="vorlanectl printed line %d that is not JSON: %s" % (number, text[:200]))
        if not isinstance(line, dict):
            module.fail_json(msg="vorlanectl printed line %d that is not a JSON object" % number)
        lines.append(line)
    return lines


def run(module, words, dry_run, capture=None):
    """Runs the steps; the task's result, and the line of the step that
    failed, or None."""
    argv = command_line(module, words, dry_run, capture)
    environment = {}
    if module.params.get("password") is not None:
        environment[PASSWORD_VARIABLE] = module.params["password"]
    # No ~ or $VAR expansion: a field's text goes to the device as typed.
    rc, stdout, stderr = module.run_command(argv, environ_update=environment, expand_user_and_vars=False)
    result, failed = read_run(parse_lines(module, stdout), rc, stderr, dry_run)
    result["cmd"] = argv
    return result, failed


def read_run(lines, rc, stderr, dry_run):
    """What vorlanectl's lines and exit status say: the task's result (no
    cmd), and the line of the step that failed, or None."""
    steps = [line for line in lines if not line.get("stray") and "summary" not in line]
    result = dict(
        rc=rc,
        steps=steps,
        strays=[line for line in lines if line.get("stray")],
        values=merged_values(steps),
        stderr=stderr,
        changed=changed(steps, dry_run),
    )
    if dry_run:
        result["unverified"] = [step_label(line) for line in steps if is_unverified(line)]
    failed = None
    for line in steps:
        outcome = line.get("outcome")
        if outcome in OK_OUTCOMES or (dry_run and (outcome in DRY_RUN_OUTCOMES or is_unverified(line))):
            continue
        failed = line
        break
    # A dry run with unverified steps may end with a status of its own.
    if failed is None and rc != 0 and not (dry_run and result["unverified"]):
        # No step line to blame: a usage error, said on standard error.
        failed = dict(step="vorlanectl", outcome="usage-error" if rc == EXIT_USAGE else "exit-status-%d" % rc,
                      message=stderr.strip() or "vorlanectl ended with status %d" % rc)
    if failed is None:
        # Ansible fails a result whose rc is not 0 unless it says otherwise,
        # and a dry run with unverified steps ends with a status of its own.
        result["failed"] = False
    return result, failed


def changed(steps, dry_run):
    """A step that changes the device succeeded; in a dry run, one would be
    sent (or could not be built yet, which a real run would try)."""
    for line in steps:
        if line.get("step") not in CHANGING_STEPS:
            continue
        if line.get("outcome") in OK_OUTCOMES:
            return True
        if dry_run and (line.get("outcome") in DRY_RUN_OUTCOMES or is_unverified(line)):
            return True
    return False


def merged_values(steps):
    """Every successful step's values in one object, a later step's keys
    over an earlier one's (the last list's ids, say)."""
    values = {}
    for line in steps:
        if line.get("outcome") in OK_OUTCOMES and isinstance(line.get("values"), dict):
            values.update(line["values"])
    return values


def fail(module, result, failed):
    """Ends the task as failed with the step, its outcome and its message."""
    message = failed.get("message") or failed.get("title") or "no message"
    result.update(
        msg="%s: %s: %s" % (step_label(failed), failed.get("outcome", "?"), message),
        step=failed.get("step"),
        outcome=failed.get("outcome"),
        failure=failed,
    )
    if "argument" in failed:
        result["argument"] = failed["argument"]
    for key in EXCEPTION_KEYS:
        if key in failed:
            result[key] = failed[key]
    module.fail_json(**result)
