# -*- coding: utf-8 -*-
"""The options every module of vorlane.device shares: where the device is,
its fields, the password and how vorlanectl is found."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    DOCUMENTATION = r'''
options:
  host:
    description:
      - The device's address (vorlanectl's C(--host)).
      - Inventory hosts stand for devices, so give it from an inventory
        variable, for example C(host={{ vorlane_host }}), or once for a
        play with C(module_defaults) and the group C(group/vorlane.device.all).
    type: str
    required: true
  port:
    description:
      - The device's TCP port (vorlanectl's C(--port)).
      - When left out, the settings file's C(IP.TCP_Port), or the console's
        default port when the file has none.
    type: int
  set:
    description:
      - The console's fields, as vorlanectl's C(--set Section.Key=value),
        keys such as C(Input.Board), C(Input.IP), C(Output.Port),
        C(Output.Program), C(Login.User); values text or numbers, taken as
        typed into the window's field.
      - C(Login.PW) is refused here; the password goes in I(password).
    type: dict
    default: {}
  password:
    description:
      - The logon password. Handed to vorlanectl in its C(VORLANE_PASSWORD)
        environment variable, never on its command line, and never shown in
        the task's result or log, whatever the verbosity.
      - Take it from a vault, or from the controller's environment with the
        lookup C(ansible.builtin.env) of C(VORLANE_PASSWORD) (see the examples).
      - Not through the task's C(environment) keyword, whose values C(-vvv)
        shows on the command that starts the module.
      - When left out, vorlanectl's own C(VORLANE_PASSWORD) on the managed
        host, else the settings file's C(Login.PW), else the console's default.
    type: str
  timeout:
    description:
      - Seconds to wait for the connection and for each step's reply
        (vorlanectl's C(--timeout); its default when left out).
    type: float
  settings:
    description:
      - A settings file in the console's format on the host that runs the
        module, read before I(set) (vorlanectl's C(--settings)).
      - When left out, the fields start from the console's defaults, not from
        any C(Vorlane.INI) that happens to lie on that host.
    type: path
  vorlanectl_path:
    description:
      - The vorlanectl program to run. When left out, C(vorlanectl) on the
        PATH of the host that runs the module (the controller with
        C(connection=local), or the jump host the task is delegated to).
    type: path
requirements:
  - vorlanectl (from the vorlane package) on the host that runs the module
'''
