#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: run
short_description: Run vorlanectl's steps against one Vorlane device
description:
  - Runs the console's workflow steps (logon, the lookups, list, add,
    switch, query, delete, logoff) against one DUV device over one
    connection, with vorlanectl, and returns each step's JSON object.
  - The task fails at the first step that does not succeed, with the step,
    its outcome and the message; a run that had logged on logs off first.
  - The task reports a change when a step that changes the device (C(add),
    C(delete), C(switch), C(switch-to)) succeeded. A run of read-only steps
    never reports one.
  - In check mode the steps run as vorlanectl's C(--dry-run), which runs the
    console's checks and builds the requests, connecting nowhere. Steps whose request needs an
    earlier reply are listed in C(unverified).
version_added: 0.1.0
author: Vorlane developers
extends_documentation_fragment:
  - vorlane.device.connection
options:
  steps:
    description:
      - The steps, as vorlanectl's command line words, in order; a number
        after C(switch), C(switch-to) or C(query) is its argument.
      - C(switch-to added) switches to the source the last C(add) added
        (C(list), C(add), C(list) before it).
    type: list
    elements: raw
    required: true
  capture:
    description:
      - Write the run's traffic to this pcap file on the host that runs the
        module (vorlanectl's C(--capture)). Not written in check mode.
    type: path
attributes:
  check_mode:
    support: full
    details: C(--dry-run); the steps it could not verify are in C(unverified).
notes:
  - Inventory hosts are devices, not machines Ansible logs in to. Run the task
    with C(connection=local), or delegate it to the site's jump host where
    the vorlane package is installed.
  - A step that changes the device is not idempotent (a second C(add) of the
    same source is refused by the device); commission once, or read first
    with M(vorlane.device.facts) and decide with C(when).
seealso:
  - module: vorlane.device.facts
'''

EXAMPLES = r'''
- name: Commission the studio's output with the input as an alternate source
  vorlane.device.run:
    host: "{{ vorlane_host }}"
    port: "{{ vorlane_port }}"
    password: "{{ lookup('ansible.builtin.env', 'VORLANE_PASSWORD') }}"
    set: "{{ vorlane_fields }}"
    steps: [logon, port-mode, input-lookup, output-lookup, list, add, list, switch-to, added, query, logoff]
  register: commissioned

- name: Switch back to the main source, retrying while the device is busy
  vorlane.device.run:
    host: "{{ vorlane_host }}"
    password: "{{ vault_vorlane_password }}"
    set:
      Output.Port: 1
      Output.Program: 1
    steps: [logon, output-lookup, list, switch, 1, logoff]
    timeout: 3
  register: switched
  until: switched is succeeded
  retries: 3
  delay: 5

- name: Keep the traffic of a run for the dissector
  vorlane.device.run:
    host: "{{ vorlane_host }}"
    steps: [logon, port-mode, logoff]
    capture: "/var/tmp/{{ inventory_hostname }}.pcap"
'''

RETURN = r'''
steps:
  description:
    - One object per step as vorlanectl's C(--json) prints it, in order,
      with the automatic logoff after a failure. Keys include C(step),
      C(argument), C(operation), C(caption), C(outcome), C(request) and
      C(reply) in hex (the password masked), C(values) (numbers as JSON
      numbers), C(title), C(message), and for a device's exception the keys
      vorlanectl gives it (C(exception), C(minorCode), C(completionStatus),
      C(reason)).
  returned: always
  type: list
  elements: dict
  sample:
    - {"step": "logon", "operation": "LogOn", "caption": "LogOn", "outcome": "ok", "values": {}}
    - {"step": "list", "operation": "AlternateSourcesGet", "outcome": "ok",
       "values": {"altSourceIds": [100, 101], "sources": [{"id": 100, "board": 2, "port": 2, "transportIndex": 31, "sid": 101}]}}
values:
  description: The C(values) of every step that succeeded in one object; a later step's keys replace an earlier one's.
  returned: always
  type: dict
  sample: {"gbePortModeFlag": true, "inTransportIndex": 20, "outTransportIndex": 10, "altSourceIds": [100, 101, 201]}
strays:
  description: Replies that were not a step's answer, as vorlanectl reports them.
  returned: always
  type: list
  elements: dict
unverified:
  description: Check mode only. The steps (C(switch-to added), say) whose request a dry run could not build, as their words.
  returned: check mode
  type: list
  elements: str
  sample: ["switch-to added", "query 1"]
cmd:
  description: vorlanectl's command line (the password is never on it).
  returned: always
  type: list
  elements: str
rc:
  description: vorlanectl's exit status (0 when every step answered; see docs/vorlanectl.md).
  returned: always
  type: int
stderr:
  description: What vorlanectl wrote on standard error (warnings, usage errors).
  returned: always
  type: str
step:
  description: The failed step's word (C(connect) when the connection failed).
  returned: failed
  type: str
  sample: logon
argument:
  description: The failed step's argument, when it has one.
  returned: failed, for steps with an argument
  type: raw
outcome:
  description: How the failed step ended (C(refused), C(device-report), C(check-failed), C(time-out), C(connection-lost), C(connection-failed), C(not-giop)).
  returned: failed
  type: str
  sample: device-report
failure:
  description: The failed step's whole object.
  returned: failed
  type: dict
exception:
  description: The repository id of the device's exception, when the failed step's object carries one.
  returned: failed, when the device raised an exception
  type: str
minorCode:
  description: The exception's minor code, when the failed step's object carries one.
  returned: failed, when the device raised a system exception
  type: int
completionStatus:
  description: The exception's completion status, when the failed step's object carries one.
  returned: failed, when the device raised a system exception
  type: str
reason:
  description: The exception's reason, when the device gave one.
  returned: failed, when the device gave a reason
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vorlane.device.plugins.module_utils import vorlanectl


def main():
    argument_spec = dict(vorlanectl.COMMON_ARGUMENT_SPEC)
    argument_spec.update(
        steps=dict(type="list", elements="raw", required=True),
        capture=dict(type="path"),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    words = vorlanectl.step_words(module, module.params["steps"])
    result, failed = vorlanectl.run(module, words, dry_run=module.check_mode, capture=module.params["capture"])

    if module.check_mode and result["unverified"] and failed is None:
        result["msg"] = "not verified without the device's replies: %s" % ", ".join(result["unverified"])
        module.warn("check mode could not verify these steps without the device's replies: %s"
                    % ", ".join(result["unverified"]))
    if failed is not None:
        vorlanectl.fail(module, result, failed)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
