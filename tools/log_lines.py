# SPDX-License-Identifier: Apache-2.0
"""The shape of a log line, as the host's logger writes each line of a record and logcat shows
it, for the tools that read logs (tools/check-readme, tools/trace-permissions). The pattern is
the suite's own, in tests/cases/log_header.txt: group 1 is the priority letter, group 2 the tag."""
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

with open(os.path.join(ROOT, "tests", "cases", "log_header.txt")) as _pattern:
    HEADER = re.compile([line for line in _pattern.read().splitlines()
                         if line and not line.startswith("#")][-1])

TAG = "zel_init_sku"


def is_ours(text):
    """Whether `text` starts a line of one of the command's log records."""
    header = HEADER.match(text)
    return header is not None and header.group(2) == TAG
