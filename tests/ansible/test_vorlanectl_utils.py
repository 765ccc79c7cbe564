#!/usr/bin/env python3
"""How the collection reads vorlanectl's lines and builds its --set words.

The playbook test drives the real vorlanectl; these tables hold the forms it
cannot produce today but the modules must read: the dry run's "unverified"
spellings and their exit status, the device's exception keys, a usage error
without any line. They load the collection's module_utils file as it is (it
needs nothing from Ansible).
"""

import os
import sys
import types
import unittest

# No __pycache__ in the collection's source directory.
sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
UTILS = os.path.join(HERE, "..", "..", "ansible", "ansible_collections", "vorlane", "device", "plugins",
                     "module_utils", "vorlanectl.py")
utils = types.ModuleType("vorlanectl_utils")
with open(UTILS, encoding="utf-8") as source:
    exec(compile(source.read(), UTILS, "exec"), utils.__dict__)


class Failed(Exception):
    pass


class TaskModule:
    """What the helpers use of AnsibleModule: the masked values and fail_json."""

    def __init__(self):
        self.no_log_values = set()
        self.failure = None

    def fail_json(self, **result):
        self.failure = result
        raise Failed(result.get("msg"))


def line(step, outcome, **more):
    return dict(step=step, outcome=outcome, **more)


LOGON = line("logon", "ok", values={})
LOGOFF = line("logoff", "ok", values={})
AUTO_LOGOFF = line("logoff", "ok", values={}, automatic=True)
LIST = line("list", "ok", values={"altSourceIds": [100, 101]})
LIST_AFTER = line("list", "ok", values={"altSourceIds": [100, 101, 201]})
ADD = line("add", "ok", values={})
DELETE = line("delete", "ok", values={"sourceId": 100})
DRY = dict(outcome="dry-run", request="47494f50")

# (name, lines, exit status, stderr, dry run,
#  expected: changed, unverified (None outside a dry run), failed step or None, its outcome)
CASES = [
    ("read-only steps change nothing", [LOGON, LIST, LOGOFF], 0, "", False, (False, None, None, None)),
    ("a successful add is a change", [LOGON, LIST, ADD, LIST_AFTER, LOGOFF], 0, "", False,
     (True, None, None, None)),
    ("a successful delete is a change", [LOGON, DELETE, LOGOFF], 0, "", False, (True, None, None, None)),
    ("switch and switch-to are changes", [LOGON, line("switch", "ok", argument=3, values={"sourceId": 201})], 0, "",
     False, (True, None, None, None)),
    ("a refused add is no change; the add failed, not the logoff after it",
     [LOGON, line("add", "device-report", message="DuplicateSource", exception="IDL:DUV/DuplicateSource:1.0",
                  reason="already listed"), AUTO_LOGOFF], 5, "", False, (False, None, "add", "device-report")),
    ("a change before a failure stays a change",
     [LOGON, line("switch", "ok", argument=2), line("query", "check-failed", argument=1, message="on air: none")],
     6, "", False, (True, None, "query", "check-failed")),
    ("no connection", [line("connect", "connection-failed", message="cannot connect to 127.0.0.1 port 9")], 3, "",
     False, (False, None, "connect", "connection-failed")),
    ("a usage error has no line: standard error says why", [], 2, "vorlanectl: unknown step 'lst'.\n", False,
     (False, None, "vorlanectl", "usage-error")),
    ("a failing status with only good lines still fails", [LOGON, LOGOFF], 7, "", False,
     (False, None, "vorlanectl", "exit-status-7")),
    ("stray replies and a summary are not steps",
     [LOGON, dict(step="list", stray=True, caption="LogOn", reply="47"), LIST, dict(summary={"ok": ["x"]}), LOGOFF],
     0, "", False, (False, None, None, None)),
    # Dry runs.
    ("a dry run of sendable steps is verified", [dict(DRY, step="logon"), dict(DRY, step="port-mode")], 0, "", True,
     (False, [], None, None)),
    ("needs-reply steps are unverified; an add among them would change",
     [dict(DRY, step="logon"), line("list", "needs-reply"), line("add", "needs-reply"),
      line("switch-to", "needs-reply", argument="added"), line("query", "needs-reply", argument=1)], 0, "", True,
     (True, ["list", "add", "switch-to added", "query 1"], None, None)),
    ("the unverified outcome, with a status of its own, is no failure",
     [dict(DRY, step="logon"), line("list", "unverified")], 11, "", True, (False, ["list"], None, None)),
    ("a step marked verified: false is unverified",
     [dict(DRY, step="logon"), dict(DRY, step="delete", verified=False)], 0, "", True, (True, ["delete"], None, None)),
    ("a step marked unverified: true is unverified",
     [dict(DRY, step="switch", argument=2, unverified=True)], 0, "", True, (True, ["switch 2"], None, None)),
    ("a dry run's refusal fails it", [line("delete", "refused", message="No valid output transport index")], 4, "",
     True, (False, [], "delete", "refused")),
    ("a dry run's usage error fails it", [], 2, "vorlanectl: --timeout needs a number\n", True,
     (False, [], "vorlanectl", "usage-error")),
]


class ReadRun(unittest.TestCase):
    def test_cases(self):
        for name, lines, rc, stderr, dry_run, expected in CASES:
            with self.subTest(name):
                result, failed = utils.read_run(lines, rc, stderr, dry_run)
                changed, unverified, failed_step, failed_outcome = expected
                self.assertEqual(result["changed"], changed)
                self.assertEqual(result.get("unverified"), unverified)
                self.assertEqual(failed and failed["step"], failed_step)
                self.assertEqual(failed and failed["outcome"], failed_outcome)
                self.assertFalse(any(step.get("stray") or "summary" in step for step in result["steps"]))
                if failed_step == "vorlanectl" and stderr:
                    self.assertEqual(failed["message"], stderr.strip())

    def test_values_merge_later_over_earlier_and_skip_failures(self):
        result, _ = utils.read_run([LOGON, LIST, ADD, LIST_AFTER, line("query", "check-failed", values={"x": 1})],
                                   6, "", False)
        self.assertEqual(result["values"], {"altSourceIds": [100, 101, 201]})

    def test_failure_carries_step_outcome_message_and_exception_keys(self):
        failed = line("logon", "device-report", message="LogOn refused", exception="IDL:DUV/LogonRefused:1.0",
                      minorCode=0, completionStatus="COMPLETED_NO", reason="bad password")
        task = TaskModule()
        with self.assertRaises(Failed):
            utils.fail(task, {"steps": [failed]}, failed)
        self.assertEqual(task.failure["msg"], "logon: device-report: LogOn refused")
        for key in ("step", "outcome", "exception", "minorCode", "completionStatus", "reason"):
            self.assertEqual(task.failure[key], failed[key], key)
        self.assertEqual(task.failure["failure"], failed)
        self.assertNotIn("argument", task.failure)

        with_argument = line("switch-to", "refused", argument=99, message="source id 99 is not in the last list")
        with self.assertRaises(Failed):
            utils.fail(task, {}, with_argument)
        self.assertEqual(task.failure["msg"], "switch-to 99: refused: source id 99 is not in the last list")
        self.assertEqual(task.failure["argument"], 99)
        self.assertNotIn("exception", task.failure)


# (fields, the --set words, or the start of the failure message)
SET_CASES = [
    ({}, []),
    ({"Output.Port": 2, "Input.IP": "239.1.1.1"}, ["--set", "Input.IP=239.1.1.1", "--set", "Output.Port=2"]),
    ({"Output.UDP": 1000.0}, ["--set", "Output.UDP=1000"]),
    ({"Output.UDP": 1000.5}, ["--set", "Output.UDP=1000.5"]),
    # Taken as typed: no expansion, spaces and = kept.
    ({"Login.User": "$HOME ~x=y"}, ["--set", "Login.User=$HOME ~x=y"]),
    ({"Login.PW": "s3cret"}, "set: Login.PW is the logon password"),
    ({"login.pw": "s3cret"}, "set: login.pw is the logon password"),
    ({"OutputPort": 2}, "set: 'OutputPort' is no Section.Key"),
    ({".Port": 2}, "set: '.Port' is no Section.Key"),
    ({"Output.Port=3": 2}, "set: 'Output.Port=3' is no Section.Key"),
    ({"Output.Port": True}, "set: Output.Port needs text or a number"),
    ({"Output.Port": [2]}, "set: Output.Port needs text or a number"),
]


class SetArguments(unittest.TestCase):
    def test_cases(self):
        for fields, expected in SET_CASES:
            with self.subTest(fields=fields):
                task = TaskModule()
                if isinstance(expected, list):
                    self.assertEqual(utils.set_arguments(task, fields), expected)
                else:
                    with self.assertRaises(Failed):
                        utils.set_arguments(task, fields)
                    self.assertTrue(task.failure["msg"].startswith(expected), task.failure["msg"])

    def test_a_password_in_set_is_masked_whatever_fails_first(self):
        for fields in ({"Output.Port": 2, "Login.PW": "s3cret"}, {"A": 1, "Login.PW": "s3cret"},
                       {"Login.PW": "s3cret", "Z": [1]}):
            with self.subTest(fields=fields):
                task = TaskModule()
                with self.assertRaises(Failed):
                    utils.set_arguments(task, fields)
                self.assertIn("s3cret", task.no_log_values)
                self.assertNotIn("s3cret", task.failure["msg"])


if __name__ == "__main__":
    unittest.main()
