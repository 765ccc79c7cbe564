#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: facts
short_description: Read a Vorlane device's port mode, transport indexes, sources and on-air source
description:
  - Runs read-only steps (logon, the lookups, list, query, logoff) against
    one DUV device with vorlanectl and returns what they read as the fact
    C(vorlane_device).
  - Never changes the device and never reports a change; steps that would
    (C(add), C(delete), C(switch), C(switch-to)) are refused before anything
    is sent. Runs in check mode too, as it changes nothing.
  - Fails at the first step that does not succeed, with the step, its
    outcome and the message.
version_added: 0.1.0
author: Vorlane developers
extends_documentation_fragment:
  - vorlane.device.connection
options:
  steps:
    description:
      - The read-only steps to run, as vorlanectl's command line words.
      - C(logon-zaza) is left out of the default; C(query) takes a version
        (1 to 4) after it.
    type: list
    elements: raw
    default: [logon, port-mode, input-lookup, output-lookup, list, query, logoff]
attributes:
  check_mode:
    support: full
    details: Runs as outside check mode; it only reads.
notes:
  - Run it with C(connection=local), or delegated to the site's jump host
    where the vorlane package is installed.
seealso:
  - module: vorlane.device.run
'''

EXAMPLES = r'''
- name: Read the device before commissioning it
  vorlane.device.facts:
    host: "{{ vorlane_host }}"
    port: "{{ vorlane_port }}"
    password: "{{ lookup('ansible.builtin.env', 'VORLANE_PASSWORD') }}"
    set: "{{ vorlane_fields }}"

- name: Commission only devices whose input is not yet a source
  vorlane.device.run:
    host: "{{ vorlane_host }}"
    password: "{{ lookup('ansible.builtin.env', 'VORLANE_PASSWORD') }}"
    set: "{{ vorlane_fields }}"
    steps: [logon, input-lookup, output-lookup, list, add, list, logoff]
  when: >-
    ansible_facts.vorlane_device.sources
    | selectattr('transportIndex', 'equalto', ansible_facts.vorlane_device.inTransportIndex)
    | list | length == 0
'''

RETURN = r'''
ansible_facts:
  description: What the steps read.
  returned: success
  type: complex
  contains:
    vorlane_device:
      description:
        - The C(values) of every step, merged (a later step's keys replace an
          earlier one's).
        - C(gbePortModeFlag); C(inBoard), C(inPort), C(inIp), C(inUdp),
          C(inProgram), C(inTransportIndex) and the same with C(out);
          C(altSourceIds) and C(sources) (each with C(id), C(board), C(port),
          C(transportIndex), C(sid)); C(onAirColumns) and C(onAirSourceIds).
          Numbers are JSON numbers.
      returned: success
      type: dict
      sample: {"gbePortModeFlag": true, "inTransportIndex": 20, "outTransportIndex": 10,
               "altSourceIds": [100, 101], "onAirSourceIds": [100]}
steps:
  description: One object per step, as vorlanectl's C(--json) prints it (see M(vorlane.device.run)).
  returned: always
  type: list
  elements: dict
cmd:
  description: vorlanectl's command line (the password is never on it).
  returned: always
  type: list
  elements: str
rc:
  description: vorlanectl's exit status.
  returned: always
  type: int
step:
  description: The failed step's word.
  returned: failed
  type: str
outcome:
  description: How the failed step ended.
  returned: failed
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vorlane.device.plugins.module_utils import vorlanectl


def main():
    argument_spec = dict(vorlanectl.COMMON_ARGUMENT_SPEC)
    argument_spec.update(
        steps=dict(type="list", elements="raw",
                   default=["logon", "port-mode", "input-lookup", "output-lookup", "list", "query", "logoff"]),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    words = vorlanectl.step_words(module, module.params["steps"])
    for word in words:
        if word in vorlanectl.CHANGING_STEPS:
            module.fail_json(msg="steps: %s changes the device; vorlane.device.facts only reads "
                                 "(use vorlane.device.run)" % word, changed=False)
    # Reading changes nothing, so check mode reads too.
    result, failed = vorlanectl.run(module, words, dry_run=False)
    result["changed"] = False  # whatever the steps: it refuses those that change
    if failed is not None:
        vorlanectl.fail(module, result, failed)
    result["ansible_facts"] = dict(vorlane_device=result.pop("values"))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
