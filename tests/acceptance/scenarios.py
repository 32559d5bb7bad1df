#!/usr/bin/python3
"""The acceptance scenarios: scenarios.py NAME, run inside session.py's display.

Each starts the built program in a scratch folder with a workbook beside it, acts through the X
server as a person does and reads the screen through the accessibility tree. Expected values come
from the workbook itself (xlrd) or from the project's own command-line reader."""
import decimal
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
        p = d.Program(folder, args, env=self.desktop_env(folder, env)).start()
        self.programs.append(p)
        return p

    @staticmethod
    def desktop_env(folder, env):
        """The desktop's file viewer, a stand-in that writes down what it was asked to open."""
        tools = os.path.join(folder, "desktop")
        os.makedirs(tools)
        viewer = os.path.join(tools, "xdg-open")
        with open(viewer, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/opened.txt"\n' % folder)
        os.chmod(viewer, 0o755)
        env = dict(os.environ if env is None else env)
        env["PATH"] = tools + os.pathsep + env.get("PATH", "")
        env.pop("XDG_CURRENT_DESKTOP", None)
        return env

    def stop(self):
        failures = []
        for p in self.programs:
            try:
                p.stop()
            except d.StepFailed as e:
                failures.append(str(e))
        if failures:
            raise d.StepFailed("; ".join(failures))


# ---- what the workbooks hold ------------------------------------------------------------------

def sheet_rows(workbook, sheet=0):
    import xlrd
    book = xlrd.open_workbook(os.path.join(BOOKS, workbook))
    s = book.sheet_by_index(sheet)
    return [s.row_values(r) for r in range(s.nrows)]


def listed_rows(workbook):
    """The rows the program lists once started: the tree's first click lists every row below
    the titles, the vendor row and rows without a code included."""
    return sheet_rows(workbook)[1:]


def in_category(rows, path):
    return [r for r in rows if r[6] == path or r[6].startswith(path + "\\")]


def records(n):
    return "%d Record%s" % (n, "" if n == 1 else "s")


# ---- common steps -----------------------------------------------------------------------------

def close_by_keyboard(p, window_title):
    """Alt+F4, as a person closes the window; the window manager under load has been seen to
    drop it, so a second press follows when the window is still there (and says so)."""
    d.key("alt+F4")
    try:
        p.no_window(window_title, timeout=5)
    except d.StepFailed:
        print("Alt+F4 pressed again", file=sys.stderr)
        d.key("alt+F4")
    return p.wait_exit()


def main_window(p, vendor, timeout=d.TIMEOUT):
    return p.window(title=vendor + " Price Search", timeout=timeout)


def record_count(window):
    return d.text_of(d.find(window, role="label", name=RECORDS))


def expect_records(window, n, what="the record count"):
    d.expect(what, lambda: record_count(window), records(n))


def start_good(run):
    """good.xls started and listed: its rows, the program and its main window."""
    rows = listed_rows("good.xls")
    p = run.program("good.xls")
    w = main_window(p, "Harbour Supplies")
    expect_records(w, len(rows))
    return rows, p, w


def message_box(p, title):
    return p.window(title=title)


def box_text(box):
    return " ".join(d.name(l) for l in d.find_all(box, role="label") if d.name(l))


# ---- scenarios --------------------------------------------------------------------------------

@scenario
def startup(run):
    # A good list, by keyboard alone: the tree has the focus and Alt+F4 ends the program.
    rows, p, w = start_good(run)
    tree = d.find(w, name="Categories", role="tree")
    d.focus_on(tree, "the category tree")
    d.expect("the selected tree node", lambda: d.selected_item(tree), "Prices")
    grid = d.find(w, name="Products", role="table")
    d.expect("the grid's rows", lambda: d.table_size(grid)[0], len(rows))
    assert d.column_titles(grid)[0] == "Order Code", d.column_titles(grid)
    assert close_by_keyboard(p, d.name(w)) == 0

    # The same list saved as .xlsx, alone beside the program.
    xrows = listed_rows("xlsx-source.xls")
    p = run.program("good.xlsx", beside="PLRN.xlsx")
    w = main_window(p, "Package Traders")
    expect_records(w, len(xrows))
    assert close_by_keyboard(p, d.name(w)) == 0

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
        assert close_by_keyboard(p, d.name(w)) == 0

        # A broken file: the connection's message, then the program ends.
        p = run.program("broken.xls")
        box = wait_box_with(p, "Cannot open Excel Workbook")
        close_box(box, by_mouse)
        assert p.wait_exit() == 0


def deep_category(rows):
    """A category three levels down whose segments each hold products of their own siblings too."""
    for path in sorted({r[6] for r in rows}):
        parts = path.split("\\")
        if len(parts) >= 3:
            return parts[:3]
    raise AssertionError("no category three levels down")


def child_item(tree, parent, label, expander=None):
    """The item named label that follows parent's item: its child, once the click has grown it.
    A grown node that stays closed is opened by a click on its arrow, as a person would."""
    def visible():
        items = d.tree_items(tree)
        names = [n for _, n in items]
        if parent not in names:
            return None
        start = names.index(parent) + 1
        return next((i for i, n in items[start:] if n == label), None)
    if expander is not None:
        d.wait_for("%r to show it has children" % parent,
                   lambda: visible() or expander.get_state_set().contains(d.Atspi.StateType.EXPANDABLE))
        if not visible():
            d.click(expander, dx=-8)
    return d.wait_for("tree item %r under %r" % (label, parent), visible)


@scenario
def browse(run):
    rows, p, w = start_good(run)
    top = sorted({r[6].split("\\")[0] for r in rows if r[6]}, key=str.lower)
    a, b, c = deep_category(rows)
    tree = d.find(w, name="Categories", role="tree")
    d.expect("the top categories", lambda: [n for _, n in d.tree_items(tree)], ["Prices"] + top)

    # By mouse: down three levels, the count after each click.
    path = []
    parent, item = "Prices", None
    for label in (a, b, c):
        path.append(label)
        item = child_item(tree, parent, label, item)
        d.click(item)
        expect_records(w, len(in_category(rows, "\\".join(path))), "the count after clicking " + "\\".join(path))
        d.expect("the selected node", lambda: d.selected_item(tree), label)
        parent = label
    grid = d.find(w, name="Products", role="table")
    column = d.column_of(grid, "Categories")
    d.expect("the listed categories", lambda: {r[0] for r in d.rows(grid, columns=[column])}, {"\\".join(path)})

    assert close_by_keyboard(p, d.name(w)) == 0

    # By keyboard alone, on a fresh start: down into the first category (a top category opens
    # once grown), through its children and back, then Right opens one a level further down.
    p = run.program("good.xls")
    w = main_window(p, "Harbour Supplies")
    tree = d.find(w, name="Categories", role="tree")
    d.focus_on(tree, "the category tree")

    def subs(path):
        depth = path.count("\\") + 1
        return sorted({r[6].split("\\")[depth] for r in in_category(rows, path) if r[6].count("\\") >= depth},
                      key=str.lower)

    first = top[0]
    second = subs(first)
    steps = (("Down", first), ("Down", first + "\\" + second[0]), ("Down", first + "\\" + second[1]),
             ("Up", first + "\\" + second[0]))
    for key, path in steps:
        d.key(key)
        label = path.split("\\")[-1]
        d.expect("the selected node after " + key, lambda: d.selected_item(tree), label)
        expect_records(w, len(in_category(rows, path)), "the count after %s to %s" % (key, path))
    third = subs(first + "\\" + second[0])
    d.key("Right")
    child_item(tree, second[0], third[0])
    d.key("Down")
    d.expect("the selected node", lambda: d.selected_item(tree), third[0])
    expect_records(w, len(in_category(rows, "\\".join([first, second[0], third[0]]))), "the count in " + third[0])


def two_decimals(v):
    """A number in the grid's "0.00", as a spreadsheet shows it: 15 digits, half away from zero."""
    return str(decimal.Decimal(format(v, ".15g")).quantize(decimal.Decimal("0.01"), rounding=decimal.ROUND_HALF_UP))


def quick_find_label(w):
    return d.find(w, role="label", name=re.compile(r".* (Quickfind|QF)"))


def filtered(rows, column, keys):
    """Rows whose column holds every key, as the quick find matches them (any place, any case)."""
    def holds(v):
        text = ("%.2f" % v) if isinstance(v, float) else str(v)
        return all(k.lower() in text.lower() for k in keys)
    return [r for r in rows if holds(r[column])]


@scenario
def quickfind(run):
    rows, p, w = start_good(run)
    products = rows[1:]  # below the vendor row
    grid = d.find(w, name="Products", role="table")
    box = d.find(w, name="Quick find", role="text")
    clear = d.find(w, name="Clear filter", role="push button")

    # The order code is the column at start; one key.
    code = sorted(r[0] for r in products)[5]
    prefix = code.split("-")[0]
    d.click(box)
    d.type_text(prefix)
    expect_records(w, len(filtered(rows, 0, [prefix])), "the count for " + prefix)

    # Escape empties the box and lists everything again.
    d.key("Escape")
    expect_records(w, len(rows), "the count after Escape")
    d.expect("the box after Escape", lambda: d.text_of(box), "")

    # A click on a description cell nominates that column; several keys with bars.
    desc = d.column_of(grid, "Description (254 chars max in SS)")
    words = [wd for wd in products[0][2].replace(",", " ").split() if len(wd) > 3][:2]
    d.click(d.cell(grid, 1, desc))
    d.expect("the quick find's column", lambda: d.name(quick_find_label(w)), re.compile(r"Description.* QF"))
    d.click(box)
    d.type_text("|".join(words))
    want = len(filtered(rows, 2, words))
    expect_records(w, want, "the count for " + "|".join(words))
    d.expect("the listed descriptions hold both keys",
             lambda: all(all(k.lower() in t.lower() for k in words) for [t] in d.rows(grid, columns=[desc])), True)

    # Clear filter, by its button.
    d.click(clear)
    expect_records(w, len(rows), "the count after Clear filter")

    # A number comparison on the cost column.
    cost = d.column_of(grid, "Cost")
    d.click(d.cell(grid, 2, cost))
    d.expect("the quick find's column", lambda: d.name(quick_find_label(w)), re.compile(r"Cost QF"))
    d.click(box)
    d.type_text(">=100")
    expect_records(w, len([r for r in products if r[3] >= 100]), "the count for >=100")

    # Ctrl+F from the tree takes the focus to the box; the keys typed then filter.
    tree = d.find(w, name="Categories", role="tree")
    d.key("Escape")
    expect_records(w, len(rows), "the count after Escape")
    d.click(d.tree_item(tree, "Prices"))
    d.focus_on(tree)
    d.key("ctrl+f")
    d.focus_on(box, "the quick find box")
    d.type_text("<50")
    expect_records(w, len([r for r in products if r[3] < 50]), "the count for <50")
    assert close_by_keyboard(p, d.name(w)) == 0

    # The awkward list: a cost column with a text among its numbers still compares as numbers.
    nasty = listed_rows("nasty.xls")
    p = run.program("nasty.xls")
    w = p.window(title=re.compile(r".* Price Search"))
    expect_records(w, len(nasty))
    grid = d.find(w, name="Products", role="table")
    box = d.find(w, name="Quick find", role="text")
    cost = d.column_of(grid, "Cost")
    d.click(d.cell(grid, 2, cost))
    d.expect("the quick find's column", lambda: d.name(quick_find_label(w)), re.compile(r"Cost QF"))
    d.click(box)
    d.type_text(">=100")
    numbers = [r for r in nasty[1:] if isinstance(r[3], float)]
    assert len(numbers) < len(nasty) - 1, "the list has no text cost"
    expect_records(w, len([r for r in numbers if r[3] >= 100]), "the count for >=100 among the numbers")


def price_sheets(workbook):
    import xlrd
    book = xlrd.open_workbook(os.path.join(BOOKS, workbook))
    return {s.name: [s.row_values(r) for r in range(1, s.nrows)] for s in book.sheets() if "Prices" in s.name}


def search_key(sheets, column):
    """A word found on more than one price sheet, on a few rows of each."""
    from collections import Counter
    counts = Counter(w.strip(",.").lower() for r in sheets["Prices"] for w in str(r[column]).split())
    for word, n in counts.most_common():
        if len(word) >= 5 and 3 <= n <= 40 and sum(1 for rows in sheets.values()
                                                    if any(word in str(r[column]).lower() for r in rows)) > 1:
            return word
    raise AssertionError("no key found on two sheets")


def hits(table):
    """The hits grid's rows as {table: count}; its first column is the row indicator."""
    return {r[-2]: r[-1] for r in d.rows(table) if r[-2]}


def choose_field(w, field, by_mouse):
    # The combo box is named by its current text; its edit carries the name.
    edit = d.find(w, name="Search field", role="text")
    combo = edit.get_parent()
    if by_mouse:
        x, y, width, height = d.extents(combo)
        d.click(combo, dx=width - 8)
        item = d.wait_for("the field %r in the open list" % field, lambda: next(
            (i for lst in d.find_all(combo, role="list") for i in d.children(lst) if d.name(i) == field), None))
        d.click(item)
    else:
        d.click(edit)
        d.key("ctrl+a")
        d.type_text(field)
    d.expect("the chosen field", lambda: d.text_of(edit), field)


@scenario
def search(run):
    sheets = price_sheets("good.xls")
    key = search_key(sheets, 2)
    want = {name: n for name, n in ((name, sum(1 for r in rows if key in str(r[2]).lower()))
                                      for name, rows in sheets.items()) if n}
    for by_mouse in (True, False):
        p = run.program("good.xls")
        w = main_window(p, "Harbour Supplies")
        expect_records(w, len(listed_rows("good.xls")))
        result = d.find(w, name="Search hits", role="table")
        choose_field(w, "ProductDescription", by_mouse)
        box = d.find(d.find(w, name="Search key", role="combo box"), name="Search key", role="text")
        d.click(box)
        d.type_text(key)
        if by_mouse:
            d.click(d.find(w, name="Search", role="push button"))
        else:
            d.key("Return")
        d.expect("the hits", lambda: {k: int(v) for k, v in hits(result).items()}, want)
        # The jump: the price sheet's hits in the grid, the key in the quick find; they stay there
        # once the keys are released.
        quick = d.find(w, name="Quick find", role="text")
        d.expect("the quick find's key", lambda: d.text_of(quick), key)
        d.expect("the quick find's column", lambda: d.name(quick_find_label(w)), "ProductDescription QF")
        expect_records(w, want["Prices"], "the count after the search")
        tree = d.find(w, name="Categories", role="tree")
        d.focus_on(tree, "the tree after the search")
        expect_records(w, want["Prices"], "the count once the keys are up")

        # Clear filter lists everything; a double click on the hits jumps again.
        d.click(d.find(w, name="Clear filter", role="push button"))
        expect_records(w, len(listed_rows("good.xls")), "the count after Clear filter")
        d.double_click(d.cell(result, 0, d.table_size(result)[1] - 2))
        d.expect("the quick find's key", lambda: d.text_of(quick), key)
        expect_records(w, want["Prices"], "the count after the double click")
        assert close_by_keyboard(p, d.name(w)) == 0


def pricelist(*args):
    run = subprocess.run([os.path.join(BIN, "pricelist"), *args], capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError("pricelist %s: %s" % (" ".join(args), run.stderr))
    return run.stdout


def margin_in(path):
    """I1 of the price sheet, as the project's reader gives it."""
    for line in pricelist("info", path).splitlines():
        if line.startswith("margin\t"):
            return line.split("\t", 1)[1]
    return None


def prices_in(path):
    out = pricelist("sql", path, "select ProductOrderCode, ProductCost, ProductSell from [Prices$]")
    rows = [l.split("\t") for l in out.splitlines()[1:]]
    return {r[0]: (float(r[1]), float(r[2])) for r in rows if r[0] and r[1]}


@scenario
def margin(run):
    # The box takes digits only.
    for by_mouse, value, factor in ((True, "30", 1.30), (False, "15", 1.15)):
        p = run.program("formulas.xls")
        book = os.path.join(p.folder, "PLRN.xls")
        before = prices_in(book)
        # The sell prices that follow the margin are the formulas' (a few rows hold typed prices).
        follow = {c for c, (cost, sell) in before.items() if abs(sell - cost * 1.2) < 1e-6}
        assert len(follow) > len(before) / 2, "too few formula rows"
        w = main_window(p, "Margin Makers")
        edit = d.find(w, name="Profit margin %", role="text")
        d.expect("the margin shown", lambda: d.text_of(edit), "20")
        tree = d.find(w, name="Categories", role="tree")
        if by_mouse:
            d.double_click(edit)
            d.focus_on(edit)
            d.key("ctrl+a")
            d.type_text(value)
            d.click(d.tree_item(tree, "Prices"))
        else:
            d.focus_on(tree, "the tree")
            d.key("Tab")
            d.focus_on(edit, "the margin box after Tab")
            d.key("ctrl+a")
            d.type_text(value)
            d.key("Tab")
        d.expect("I1 in the saved file", lambda: margin_in(book), value)
        after = prices_in(book)
        for code, (cost, sell) in after.items():
            want = cost * factor if code in follow else before[code][1]
            assert abs(sell - want) < 1e-6, "%s: sell %r, expected %r" % (code, sell, want)

        # The list shows the new prices once the tree lists it again.
        d.click(d.tree_item(tree, "Prices"))
        grid = d.find(w, name="Products", role="table")
        codes, sells = d.column_of(grid, "Order Code"), d.column_of(grid, "Sell")
        sample = [c for c in sorted(follow)][:5]

        want = {c: two_decimals(after[c][1]) for c in sample}
        d.expect("the new sell prices in the grid",
                 lambda: {r[0]: r[1] for r in d.rows(grid, columns=[codes, sells]) if r[0] in want}, want)
        assert close_by_keyboard(p, d.name(w)) == 0


VIEWER = "Product Description (changes will not be saved)"


@scenario
def viewer(run):
    rows, p, w = start_good(run)
    grid = d.find(w, name="Products", role="table")
    desc = d.column_of(grid, "Description (254 chars max in SS)")
    row = next(i for i in range(1, 40) if d.cell_text(grid, i, desc).count(",") >= 2)
    text = d.cell_text(grid, row, desc)
    listed = d.rows(grid)

    # Opened by a double click; a text tool; Cancel closes it.
    d.double_click(d.cell(grid, row, desc))
    v = p.window(title=VIEWER)
    editor = d.find(v, name="Description")
    d.focus_on(editor, "the viewer's editor")  # the viewer is ready
    d.expect("the description in the viewer", lambda: d.text_of(editor), text)
    d.click(d.find(v, name="Convert Commas to CrLf"))
    d.expect("the commas turned into lines",
             lambda: (d.text_of(editor).count(","), len(d.text_of(editor).splitlines())), (0, text.count(",") + 1))

    # Find and replace: Cancel leaves the text alone; Replace All replaces and closes the dialog.
    word = text.split()[0].strip(",")
    converted = d.text_of(editor)
    d.click(d.find(v, name="Replace text"))
    r = p.window(title="Replace")
    d.click(d.find(r, name="Find what", role="text"))
    d.type_text(word)
    d.click(d.find(r, name="Cancel", role="push button"))
    p.no_window("Replace")
    assert d.text_of(editor) == converted
    d.click(d.find(v, name="Replace text"))
    r = p.window(title="Replace")
    find_what = d.find(r, name="Find what", role="text")
    d.focus_on(find_what, "the find box")
    d.key("ctrl+a")
    d.type_text(word)
    d.click(d.find(r, name="Replace with", role="text"))
    d.type_text("Zebra")
    d.click(d.find(r, name="Replace All", role="push button"))
    d.wait_for("the word replaced", lambda: "Zebra" in d.text_of(editor) and word not in d.text_of(editor))
    p.no_window("Replace")
    d.click(d.find(v, name="Cancel", role="push button"))
    p.no_window(VIEWER)
    d.expect("the list after Cancel", lambda: d.rows(grid), listed)

    # Opened again: typing and OK change nothing in the list or the file.
    d.double_click(d.cell(grid, row, desc))
    v = p.window(title=VIEWER)
    editor = d.find(v, name="Description")
    d.focus_on(editor, "the viewer's editor")
    d.expect("the description, as it was", lambda: d.text_of(editor), text)
    d.click(editor)
    d.key("ctrl+End")
    d.type_text(" plus typed words")
    d.wait_for("the typed words", lambda: d.text_of(editor).endswith("plus typed words"))
    d.click(d.find(v, name="OK", role="push button"))
    p.no_window(VIEWER)
    d.expect("the list after OK", lambda: d.rows(grid), listed)
    assert listed_rows("good.xls") == rows
    assert close_by_keyboard(p, d.name(w)) == 0


class UpdateServer:
    """http://127.0.0.1:PORT/ serving a folder, in a thread of the scenario."""

    def __init__(self, folder):
        import functools
        import http.server
        import threading
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
        handler.log_message = lambda *a: None
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def publish_update(folder, program_bytes, tamper=False):
    """A signed update of the program in folder/updates; returns the public key."""
    updates = os.path.join(folder, "updates")
    os.makedirs(updates, exist_ok=True)
    key = os.path.join(folder, "maker.key")
    if os.path.exists(key):
        os.remove(key)
    public = pricelist("sign-update", "--new-key", key).strip()
    with open(os.path.join(updates, "ProductSearch"), "wb") as f:
        f.write(program_bytes)
    with open(os.path.join(folder, "Pelorin.in"), "w") as f:
        f.write("[update]\nversion=9.0.0\ndate=29/12/2026\ntime=10:00\nexpires=31/12/2099\n"
                "[whatsnew]\n|Faster finds.\n[license]\n|Licensed to our customers.\n"
                "[file]\nname=ProductSearch\ndescription=The program\n")
    pricelist("sign-update", os.path.join(folder, "Pelorin.in"), key, "--files", updates,
              "-o", os.path.join(updates, "Pelorin.INF"))
    if tamper:
        # The same size, one byte changed after signing.
        with open(os.path.join(updates, "ProductSearch"), "r+b") as f:
            f.seek(len(program_bytes) - 1)
            f.write(b"X" if program_bytes[-1:] != b"X" else b"Y")
    return public


def button(window, label):
    return d.find(window, name=label, role=re.compile(r"push button|radio button|check box"))


def other_program(pid_not, title):
    """A program window with that title from a process other than pid_not: (pid, window)."""
    def probe():
        for a in d.children(d.Atspi.get_desktop(0)):
            try:
                pid = a.get_process_id()
                if pid == pid_not:
                    continue
                a.set_cache_mask(d.Atspi.Cache.NONE)
                for w in d.children(a):
                    if d.name(w) == title and d.showing(w):
                        return pid, w
            except Exception:
                continue
        return None
    return d.wait_for("the restarted program", probe)


def process_ended(pid):
    """Gone, or a zombie that no parent of ours will reap (its parent, the old program, ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


@scenario
def update(run):
    with open(os.path.join(BIN, "ProductSearch"), "rb") as f:
        built = f.read()
    new_program = built + b"\n# the update, 9.0.0\n"
    for tamper in (False, True):
        site = os.path.join(OUT, "update", "site-tampered" if tamper else "site")
        public = publish_update(site, new_program, tamper)
        server = UpdateServer(site)
        try:
            p = run.program("good.xls", args=["PLRN", "--update-server=" + server.url, "--update-key=" + public])
            w = main_window(p, "Harbour Supplies")
            d.click(d.find(w, name="Check for program updates"))
            wiz = p.window(title="Pelorin Update ")
            d.click(button(wiz, "Start"))
            d.find(wiz, role="label", name=re.compile(r".*New version.*", re.S))
            d.click(button(wiz, "Next"))
            d.find(wiz, text=re.compile(r".*Faster finds.*", re.S))
            d.click(button(wiz, "Next"))
            d.find(wiz, text=re.compile(r".*Licensed to our customers.*", re.S))
            d.click(button(wiz, "I accept"))
            d.click(button(wiz, "Next"))
            parts = d.find(wiz, name="Available application components", role="list")
            d.wait_for("the program among the components",
                       lambda: any("The program" in d.name(i) for i in d.children(parts)))
            d.click(button(wiz, "Get update"))
            box = d.wait_for("the archive question", lambda: next(
                (x for x in p.windows() if "archiving" in box_text(x)), None))
            d.click(button(box, "No"))
            program = os.path.join(p.folder, "ProductSearch")
            if tamper:
                d.find(wiz, role="label", name=re.compile(r"Failed to download updates.*SHA-256.*", re.S))
                with open(program, "rb") as f:
                    assert f.read() == built, "the tampered update replaced the program"
                assert not [n for n in os.listdir(p.folder) if n.startswith(".update-")]
                d.click(button(wiz, re.compile(r"Exit|Cancel|Close")))
                p.no_window("Pelorin Update ")
                assert close_by_keyboard(p, d.name(w)) == 0
            else:
                d.find(wiz, role="label", name=re.compile(r".*Update completed.*", re.S))
                with open(program, "rb") as f:
                    assert f.read() == new_program, "the program was not replaced"
                d.click(button(wiz, "Restart"))
                assert p.wait_exit() == 0
                pid, w2 = other_program(p.proc.pid, "Harbour Supplies Price Search")
                try:
                    assert os.readlink("/proc/%d/exe" % pid) == program
                    gone = lambda: process_ended(pid)
                    d.key("alt+F4")
                    try:
                        d.wait_for("the restarted program to end", gone, timeout=5)
                    except d.StepFailed:
                        print("Alt+F4 pressed again", file=sys.stderr)
                        d.key("alt+F4")
                        d.wait_for("the restarted program to end", gone)
                finally:
                    if not process_ended(pid):
                        os.kill(pid, 15)
        finally:
            server.close()


@scenario
def biglist(run):
    # The 65,000-row list: start-up, a tree click, the quick find and the search, each within the
    # steps' time-out on a busy machine.
    rows = listed_rows("big.xls")
    p = run.program("big.xls")
    w = main_window(p, "Bulk Warehouse", timeout=60)
    expect_records(w, len(rows), "the count at start")
    tree = d.find(w, name="Categories", role="tree")
    top = sorted({r[6].split("\\")[0] for r in rows if r[6]}, key=str.lower)
    label = top[len(top) // 2]
    d.click(d.tree_item(tree, label))
    expect_records(w, len(in_category(rows, label)), "the count in " + label)
    d.click(d.tree_item(tree, "Prices"))
    expect_records(w, len(rows), "the count back at the root")

    products = rows[1:]
    code = sorted(r[0] for r in products)[len(products) // 3]
    key = code[:-2]
    d.click(d.find(w, name="Quick find", role="text"))
    d.type_text(key)
    expect_records(w, len(filtered(rows, 0, [key])), "the count for " + key)
    d.key("Escape")
    expect_records(w, len(rows), "the count after Escape")

    sheets = price_sheets("big.xls")
    want = {name: n for name, n in ((name, sum(1 for r in rows_ if key in str(r[0])))
                                      for name, rows_ in sheets.items()) if n}
    choose_field(w, "ProductOrderCode", by_mouse=True)
    d.click(d.find(d.find(w, name="Search key", role="combo box"), name="Search key", role="text"))
    d.type_text(key)
    d.click(d.find(w, name="Search", role="push button"))
    result = d.find(w, name="Search hits", role="table")
    d.expect("the hits", lambda: {k: int(v) for k, v in hits(result).items()}, want)
    expect_records(w, want["Prices"], "the count after the search")
    assert close_by_keyboard(p, d.name(w)) == 0


@scenario
def toolbar(run):
    p = run.program("good.xls")
    w = main_window(p, "Harbour Supplies")
    expect_records(w, len(listed_rows("good.xls")))
    height = lambda: d.extents(w)[3]
    normal = height()

    # Collapse to the ribbon, and back by the expand button (600 high, then full height).
    d.click(d.find(w, name="Collapse window to Ribbon height"))
    d.wait_for("the window collapsed to the ribbon", lambda: height() < 100)
    d.click(d.find(w, name="Switch between full and normal window height"))
    d.wait_for("the window at normal height", lambda: 500 <= height() <= 600)

    # The panels hide and come back, by button and by their keys.
    margin = lambda: d.find_all(w, name="Profit margin %")
    grid = lambda: d.find_all(w, name="Products", role="table")
    d.click(d.find(w, name="Show/Hide Search panel"))
    d.wait_for("the search panel hidden", lambda: not margin())
    d.click(d.find(w, name="Show/Hide Search panel"))
    d.wait_for("the search panel back", margin)
    d.click(d.find(w, name="Show/Hide Product Grid"))
    d.wait_for("the grid hidden", lambda: not grid())
    d.click(d.find(w, name="Show/Hide Product Grid"))
    d.wait_for("the grid back", grid)
    # Its key both ways: the releases of the keys held for it, in whatever order, are not
    # taken for tree keys (which would list the node and show the grid again).
    d.key("ctrl+shift+g")
    d.wait_for("the grid hidden by its key", lambda: not grid())
    d.key("ctrl+shift+g")
    d.wait_for("the grid back by its key", grid)
    d.key("ctrl+shift+s")
    d.wait_for("the search panel hidden by its key", lambda: not margin())
    d.key("ctrl+shift+s")
    d.wait_for("the search panel back by its key", margin)
    d.key("ctrl+shift+r")
    d.wait_for("the window collapsed by its key", lambda: height() < 100)
    d.key("ctrl+shift+h")
    d.wait_for("the window back by its key", lambda: height() >= 100)

    # The read-me opens in the desktop's viewer (here a stand-in that notes what it was given).
    opened = os.path.join(p.folder, "opened.txt")
    d.click(d.find(w, name="Show ReadMe text document"))
    d.wait_for("the read-me handed to the desktop", lambda: os.path.exists(opened)
               and open(opened).read().strip().endswith("ReadMe.txt"))
    os.remove(opened)
    d.key("F1")
    d.wait_for("the read-me handed over by F1", lambda: os.path.exists(opened))

    # Without the read-me: a box says so.
    os.remove(os.path.join(p.folder, "ReadMe.txt"))
    d.click(d.find(w, name="Show ReadMe text document"))
    box = message_box(p, "Problem!")
    assert "ReadMe.txt" in box_text(box), box_text(box)
    close_box(box, by_mouse=True)
    p.no_window("Problem!")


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
