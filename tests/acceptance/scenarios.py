#!/usr/bin/python3
"""The acceptance scenarios: scenarios.py NAME, run inside session.py's display.

Each starts the built program in a scratch folder with a workbook beside it, acts through the X
server as a person does and reads the screen through the accessibility tree. Expected values come
from the workbook itself (xlrd) or from the project's own command-line reader."""
import os
import re
import subprocess
import sys
import traceback

import driver as d

OUT = os.environ["ACCEPTANCE_OUT"]
BIN = os.environ["ACCEPTANCE_BIN"]
BOOKS = os.environ["ACCEPTANCE_WORKBOOKS"]
RECORDS = re.compile(r"\d+ Records?")
SCENARIOS = {}


def scenario(f):
    SCENARIOS[f.__name__] = f
    return f


class Run:
    """One scenario's programs, stopped at its end whatever happened."""

    def __init__(self, name):
        self.name = name
        self.programs = []
        self.count = 0

    def program(self, workbook=None, beside="PLRN.xls", args=(), env=None):
        self.count += 1
        folder = os.path.join(OUT, self.name, str(self.count))
        books = [(os.path.join(BOOKS, workbook), beside)] if workbook else []
        d.scratch_program(folder, BIN, books)
        p = d.Program(folder, args, env=env).start()
        self.programs.append(p)
        return p

    def stop(self):
        for p in self.programs:
            p.stop()


# ---- what the workbooks hold ------------------------------------------------------------------

def sheet_rows(workbook, sheet=0):
    import xlrd
    book = xlrd.open_workbook(os.path.join(BOOKS, workbook))
    s = book.sheet_by_index(sheet)
    return [s.row_values(r) for r in range(s.nrows)]


def listed_rows(workbook):
    """The rows the program lists at start: every row below the titles with an order code."""
    return [r for r in sheet_rows(workbook)[1:] if str(r[0]).strip()]


def in_category(rows, path):
    return [r for r in rows if r[6] == path or r[6].startswith(path + "\\")]


def records(n):
    return "%d Record%s" % (n, "" if n == 1 else "s")


# ---- common steps -----------------------------------------------------------------------------

def main_window(p, vendor, timeout=d.TIMEOUT):
    return p.window(title=vendor + " Price Search", timeout=timeout)


def record_count(window):
    return d.text_of(d.find(window, role="label", name=RECORDS))


def expect_records(window, n, what="the record count"):
    d.expect(what, lambda: record_count(window), records(n))


def message_box(p, title):
    return p.window(title=title)


def box_text(box):
    return " ".join(d.name(l) for l in d.find_all(box, role="label") if d.name(l))


# ---- scenarios --------------------------------------------------------------------------------

@scenario
def startup(run):
    # A good list, by keyboard alone: the tree has the focus and Alt+F4 ends the program.
    rows = listed_rows("good.xls")
    p = run.program("good.xls")
    w = main_window(p, "Harbour Supplies")
    expect_records(w, len(rows))
    tree = d.find(w, name="Categories", role="tree")
    d.focus_on(tree, "the category tree")
    d.expect("the selected tree node", lambda: d.selected_item(tree), "Prices")
    grid = d.find(w, name="Products", role="table")
    d.expect("the grid's rows", lambda: d.table_size(grid)[0], len(rows))
    assert d.column_titles(grid)[0] == "Order Code", d.column_titles(grid)
    d.key("alt+F4")
    assert p.wait_exit() == 0

    # The same list saved as .xlsx, alone beside the program.
    xrows = listed_rows("xlsx-source.xls")
    p = run.program("good.xlsx", beside="PLRN.xlsx")
    w = main_window(p, "Package Traders")
    expect_records(w, len(xrows))
    d.key("alt+F4")
    assert p.wait_exit() == 0

    # Each failure box, closed by a click on its button and by the keyboard.
    for by_mouse in (True, False):
        # No workbook at all: the program ends after saying which file it looked for.
        p = run.program()
        box = message_box(p, "Problem!")
        assert "Cannot find" in box_text(box) and "PLRN.xls" in box_text(box), box_text(box)
        close_box(box, by_mouse)
        assert p.wait_exit() == 0

        # A price sheet without products: a warning, and the program goes on with an empty list.
        p = run.program("empty.xls")
        box = message_box(p, "Warning")
        assert "table is empty!" in box_text(box), box_text(box)
        close_box(box, by_mouse)
        w = main_window(p, "")
        d.tree_item(d.find(w, name="Categories", role="tree"), "Prices")
        d.key("alt+F4")
        assert p.wait_exit() == 0

        # A broken file: the connection's message, then the program ends.
        p = run.program("broken.xls")
        box = wait_box_with(p, "Cannot open Excel Workbook")
        close_box(box, by_mouse)
        assert p.wait_exit() == 0


def wait_box_with(p, text):
    return d.wait_for("a box saying %r" % text,
                      lambda: next((w for w in p.windows() if text in box_text(w)), None))


def close_box(box, by_mouse):
    ok = d.find(box, name="OK", role="push button")
    if by_mouse:
        d.click(ok)
    else:
        d.focus_on(ok, "the box's OK button")
        d.key("Return")


def main():
    name = sys.argv[1]
    if name not in SCENARIOS:
        print("no scenario %r; there are %s" % (name, ", ".join(SCENARIOS)), file=sys.stderr)
        return 2
    if not os.path.exists(os.path.join(BOOKS, "ready")):
        print("SKIP: the workbooks were not made (acceptance_workbooks)", file=sys.stderr)
        return 1 if os.environ.get("CI") == "true" else 77
    os.makedirs(OUT, exist_ok=True)
    shot = os.path.join(OUT, name + ".png")
    if os.path.exists(shot):
        os.remove(shot)
    run = Run(name)
    try:
        SCENARIOS[name](run)
        return 0
    except Exception:
        traceback.print_exc()
        try:
            d.screenshot(shot)
            print("screen kept in " + shot, file=sys.stderr)
            for p in run.programs:
                if not p.exited():
                    for w in p.windows():
                        print("\n".join(d.dump(w)), file=sys.stderr)
        except Exception as e:
            print("no screenshot: %s" % e, file=sys.stderr)
        return 1
    finally:
        run.stop()


if __name__ == "__main__":
    sys.exit(main())
