# -*- coding: utf-8 -*-
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (c) 2026 the qmr-labeler authors

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # The options of every module that runs qmr-labeler (module_utils/labeler_tool.py).
    DOCUMENTATION = r"""
options:
  executable:
    description:
      - The command that runs C(qmr-labeler), as a list; its first element is looked up in
        C(PATH) unless it is a path.
      - Any other words come before the tool's own arguments, so a wrapper such as the
        simulator can be named, for example
        C([qmr-labeler-sim, --labeler, prt, --, /usr/bin/qmr-labeler]).
    type: list
    elements: str
    default: [qmr-labeler]
  environment:
    description:
      - Variables added to the tool's environment, for example C(G_MESSAGES_DEBUG) or
        C(TMPDIR).
    type: dict
    default: {}
"""
