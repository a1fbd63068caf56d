#!/usr/bin/env python3
"""What a screen reader finds in Meterlark's windows, read over AT-SPI.

    a11y_tree.py popover|settings|history|quit

Each check polls the tree for up to 10 s until it holds, then prints what it
found; on failure it prints the last problems and the tree, and exits 1.
"""
import re
import sys
import time

import pyatspi


def windows(name):
    """The accessible windows called `name` of every application."""
    found = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.name == name:
                found.append(w)
    return found


def walk(acc, depth=0):
    yield acc, depth
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def extents(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def dump(window):
    return "\n".join("  " * d + "%s: %r %r" % (a.getRoleName(), a.name, a.description) for a, d in walk(window))


def inside(window):
    """Problems: shown objects reaching outside the window."""
    wx, wy, ww, wh = extents(window)
    problems = []
    for acc, depth in walk(window):
        if depth == 0 or not showing(acc):
            continue
        x, y, w, h = extents(acc)
        if w <= 0 or h <= 0:
            continue
        if x < wx or y < wy or x + w > wx + ww or y + h > wy + wh:
            problems.append("%s %r at %s outside the window at %s" % (acc.getRoleName(), acc.name, (x, y, w, h), (wx, wy, ww, wh)))
    return problems


def named(window, role, pattern):
    """The shown objects of `role` whose name matches `pattern`."""
    return [a for a, _ in walk(window) if a.getRole() == role and showing(a) and re.fullmatch(pattern, a.name or "")]


def one(window, role, pattern, problems):
    found = named(window, role, pattern)
    if len(found) != 1:
        problems.append("%d objects of role %s named %r" % (len(found), role, pattern))
        return None
    return found[0]


def check_popover():
    w = windows("Meterlark")
    if len(w) != 1:
        return ["%d windows named Meterlark" % len(w)], None
    w = w[0]
    problems = []
    for role, pattern in [
        (pyatspi.ROLE_HEADING, "Meterlark"),
        (pyatspi.ROLE_LABEL, "Active"),
        (pyatspi.ROLE_LABEL, "42% used"),
        (pyatspi.ROLE_LABEL, r"\$8\.40 spent today"),
        (pyatspi.ROLE_LABEL, r"(\d+h \d+m|\d+m|<1m) until reset"),
        (pyatspi.ROLE_LABEL, "Provider anthropic, model claude-sonnet-4-6"),
        (pyatspi.ROLE_PROGRESS_BAR, "42% of the daily budget used"),
        (pyatspi.ROLE_LABEL, "Safe to continue coding"),
        (pyatspi.ROLE_LABEL, "Built using your local usage stats"),
    ]:
        one(w, role, pattern, problems)
    quit_row = one(w, pyatspi.ROLE_PUSH_BUTTON, "Quit Meterlark", problems)
    if quit_row is not None:
        if not quit_row.getState().contains(pyatspi.STATE_FOCUSABLE):
            problems.append("the Quit row is not focusable")
        if quit_row.description != "Ctrl+Q":
            problems.append("the Quit row's description is %r" % quit_row.description)
        action = quit_row.queryAction()
        if "Press" not in [action.getName(i) for i in range(action.nActions)]:
            problems.append("the Quit row has no Press action")
    # Decoration is not read: every object has a name.
    for acc, depth in walk(w):
        if depth > 0 and not acc.name:
            problems.append("a %s without a name" % acc.getRoleName())
    problems += inside(w)
    return problems, w


def check_focus():
    """After Tab: the Quit row has the focus."""
    w = windows("Meterlark")
    if len(w) != 1:
        return ["%d windows named Meterlark" % len(w)], None
    rows = named(w[0], pyatspi.ROLE_PUSH_BUTTON, "Quit Meterlark")
    if len(rows) != 1 or not rows[0].getState().contains(pyatspi.STATE_FOCUSED):
        return ["the Quit row does not have the focus"], w[0]
    return [], w[0]


def check_settings():
    w = windows("Meterlark Settings")
    if len(w) != 1:
        return ["%d windows named Meterlark Settings" % len(w)], None
    w = w[0]
    problems = []
    for name, low, high, value, shown in [("Daily cost budget", 1, 100, 20, "$20.00 / day"),
                                           ("Warning at", 50, 95, 80, "80%"),
                                           ("Critical at", 70, 100, 95, "95%")]:
        slider = one(w, pyatspi.ROLE_SLIDER, re.escape(name), problems)
        if slider is None:
            continue
        v = slider.queryValue()
        if (v.minimumValue, v.maximumValue, v.currentValue) != (low, high, value):
            problems.append("%s: range %s..%s value %s" % (name, v.minimumValue, v.maximumValue, v.currentValue))
        if slider.description != shown:
            problems.append("%s: description %r" % (name, slider.description))
    for name in ["Enable usage warnings", "Launch at login"]:
        one(w, pyatspi.ROLE_CHECK_BOX, re.escape(name), problems)
    problems += inside(w)
    return problems, w


def check_history():
    w = windows("Meterlark History")
    if len(w) != 1:
        return ["%d windows named Meterlark History" % len(w)], None
    w = w[0]
    problems = []
    today = time.strftime("%Y-%m-%d", time.localtime())
    one(w, pyatspi.ROLE_LIST, "Cost per day, oldest first", problems)
    one(w, pyatspi.ROLE_LIST, "Days, newest first", problems)
    one(w, pyatspi.ROLE_LIST_ITEM, re.escape(today) + r", \$8\.40, 42% of the budget, 1000000 input and 360000 output tokens, "
        r"1 record; anthropic/claude-sonnet-4-6 \$8\.40", problems)
    one(w, pyatspi.ROLE_LIST_ITEM, re.escape(today) + r", \$8\.40, 1000000 input and 360000 output tokens, 1 record, "
        r"42% of the budget, top model anthropic/claude-sonnet-4-6", problems)
    problems += inside(w)
    return problems, w


def press_quit():
    w = windows("Meterlark")
    rows = named(w[0], pyatspi.ROLE_PUSH_BUTTON, "Quit Meterlark") if len(w) == 1 else []
    if len(rows) != 1:
        return ["no Quit row"], None
    action = rows[0].queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            action.doAction(i)
            return [], None
    return ["no Press action"], None


def main():
    check = {"popover": check_popover, "focus": check_focus, "settings": check_settings,
             "history": check_history, "quit": press_quit}[sys.argv[1]]
    deadline = time.monotonic() + 10
    while True:
        try:
            problems, window = check()
        except Exception as e:  # the tree is still being built
            problems, window = ["%s: %s" % (type(e).__name__, e)], None
        if not problems:
            print("%s: ok" % sys.argv[1])
            return 0
        if time.monotonic() > deadline:
            print("%s:\n  %s" % (sys.argv[1], "\n  ".join(problems)), file=sys.stderr)
            if window is not None:
                print(dump(window), file=sys.stderr)
            return 1
        time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(main())
