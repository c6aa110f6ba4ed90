# SPDX-License-Identifier: Apache-2.0
"""What the platform checks share (tools/check-platform, tools/trace-permissions): the lines they
report in, and the policy's rules as sesearch finds them.

Each check says one line: "ok    WHAT" when it holds, "FAIL  WHAT" when not; a detail that
belongs to the line before is indented to its text. A run fails when any check failed.
"""
import re
import subprocess
import typing


class Report:
    """The ok and FAIL lines of a run, and whether any check failed."""

    def __init__(self):
        self.failures = 0

    def ok(self, what):
        print(f"ok    {what}", flush=True)

    def fail(self, what):
        self.failures += 1
        print(f"FAIL  {what}", flush=True)

    def check(self, holds, what, failed=None):
        """An ok line for `what` when it holds, else a FAIL line (for `failed`, if given)."""
        if holds:
            self.ok(what)
        else:
            self.fail(failed or what)
        return holds

    def note(self, text):
        """A detail of the line before: a reason, a count, the lines of a log."""
        for line in str(text).splitlines():
            print(f"      {line}", flush=True)

    def exit_status(self):
        return 1 if self.failures else 0


class Rule(typing.NamedTuple):
    kind: str  # allow, type_transition, ...
    source: str  # as the rule names it: a domain, or an attribute that holds it
    target: str
    tclass: str
    permissions: frozenset  # an access rule's; for a type rule, the type it gives
    text: str  # the rule as sesearch printed it


# "allow SOURCE TARGET:CLASS { PERMISSION... };" or "allow SOURCE TARGET:CLASS PERMISSION;", and
# "type_transition SOURCE TARGET:CLASS TYPE;", each perhaps followed by its condition.
RULE = re.compile(r"^(\w+) (\S+) (\S+):(\S+) (?:\{ ([^}]*) \}|(\S+?));")


def rules(policy, *query):
    """The rules of the compiled policy that `sesearch POLICY QUERY...` finds (for example
    "-A", "-s", DOMAIN, "-t", TYPE): attributes are expanded on both sides, and each rule is
    shown as written."""
    output = subprocess.run(["sesearch", *query, policy], check=True, capture_output=True,
                            text=True).stdout
    found = []
    for line in output.splitlines():
        rule = RULE.match(line.strip())
        if rule:
            permissions = frozenset((rule.group(5) or rule.group(6)).split())
            found.append(Rule(rule.group(1), rule.group(2), rule.group(3), rule.group(4),
                              permissions, line.strip()))
    return found
