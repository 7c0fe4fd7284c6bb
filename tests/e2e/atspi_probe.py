"""What a screen reader finds in the program's window, through AT-SPI (Debian's python3-gi and gir1.2-atspi-2.0;
run with /usr/bin/python3). Prints one JSON object: the alerts of the application named on the command line,
each with its name and the names of the buttons it describes.

    /usr/bin/python3 atspi_probe.py zaltrin
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def described(node):
    """The buttons that name `node` as what describes them."""
    buttons = []
    for relation in node.get_relation_set() or []:
        if relation.get_relation_type() != Atspi.RelationType.DESCRIPTION_FOR:
            continue
        for i in range(relation.get_n_targets()):
            target = relation.get_target(i)
            if target.get_role() == Atspi.Role.PUSH_BUTTON:
                back = [r for r in target.get_relation_set() or []
                        if r.get_relation_type() == Atspi.RelationType.DESCRIBED_BY]
                buttons.append({"name": target.get_name(), "description": target.get_description(),
                                "described_by_it": any(r.get_target(j) == node for r in back
                                                       for j in range(r.get_n_targets()))})
    return buttons


def main():
    desktop = Atspi.get_desktop(0)
    alerts = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != sys.argv[1]:
            continue
        for node in walk(app):
            if node.get_role() == Atspi.Role.ALERT and node.get_state_set().contains(Atspi.StateType.SHOWING):
                alerts.append({"name": node.get_name(), "buttons": described(node)})
    print(json.dumps({"alerts": alerts}, ensure_ascii=False))


main()
