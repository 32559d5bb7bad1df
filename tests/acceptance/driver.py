"""Steps for driving the built program from outside: real input through the X server (xdotool),
what is on screen read through the accessibility tree (AT-SPI). Every step waits for its
condition with a time-out; none sleeps a fixed time."""
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

TIMEOUT = float(os.environ.get("ACCEPTANCE_TIMEOUT", "20"))
# Roles whose children are cells: walked only on request, through their table interface.
CONTAINERS_OF_CELLS = {"table", "tree table", "tree", "list"}


class StepFailed(AssertionError):
    pass


def pump():
    """Lets libatspi take the registry's news (programs and windows coming and going)."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, probe, timeout=TIMEOUT):
    """Polls probe() until it returns something true; its last error or value goes into the failure."""
    start = time.monotonic()
    deadline = start + timeout
    last = None
    while True:
        pump()
        try:
            value = probe()
            if value:
                if time.monotonic() - start > 3:
                    print("slow: %.1fs waiting for %s" % (time.monotonic() - start, what), file=sys.stderr)
                return value
            last = value
        except Exception as e:  # the tree changes under us while a window opens or closes
            last = e
        if time.monotonic() > deadline:
            raise StepFailed("timed out after %gs waiting for %s (last: %r)" % (timeout, what, last))
        time.sleep(0.03)


def expect(what, probe, expected, timeout=TIMEOUT):
    """Waits until probe() equals expected (or matches it, for a compiled pattern)."""
    seen = []

    def check():
        value = probe()
        seen[:] = [value]
        if isinstance(expected, re.Pattern):
            return isinstance(value, str) and expected.fullmatch(value) is not None
        return value == expected

    try:
        wait_for(what, check, timeout)
    except StepFailed:
        raise StepFailed("%s: expected %r, last seen %r" % (what, expected, seen[0] if seen else None))
    return seen[0]


# ---- the accessibility tree -------------------------------------------------------------------

def role(acc):
    return acc.get_role_name()


def name(acc):
    return acc.get_name() or ""


_role, _name = role, name


def showing(acc):
    return acc.get_state_set().contains(Atspi.StateType.SHOWING)


def children(acc):
    return [c for c in (acc.get_child_at_index(i) for i in range(acc.get_child_count())) if c is not None]


def walk(acc):
    yield acc
    if role(acc) in CONTAINERS_OF_CELLS:
        return
    for c in children(acc):
        yield from walk(c)


def text_of(acc):
    """What the control shows: an edit's text, else its name (a label's name is its text)."""
    t = acc.get_text_iface()
    if t is not None and role(acc) not in ("label",):
        return t.get_text(0, -1)
    return name(acc)


def matches(value, wanted):
    if wanted is None:
        return True
    if isinstance(wanted, re.Pattern):
        return wanted.fullmatch(value) is not None
    return value == wanted


def find_all(root, name=None, role=None, text=None, visible=True):
    found = []
    for a in walk(root):
        try:
            if not matches(_role(a), role) or not matches(_name(a), name):
                continue
            if text is not None and not matches(text_of(a), text):
                continue
            if visible and not showing(a):
                continue
            found.append(a)
        except Exception:
            continue
    return found


def describe(name=None, role=None, text=None):
    parts = [("%s %r" % (k, v.pattern if isinstance(v, re.Pattern) else v))
             for k, v in (("role", role), ("name", name), ("text", text)) if v is not None]
    return ", ".join(parts)


def find(root, name=None, role=None, text=None, timeout=TIMEOUT):
    """Waits for a showing control with that name, role and text; returns the first."""
    return wait_for(describe(name, role, text), lambda: (find_all(root, name, role, text) or [None])[0], timeout)


def extents(acc):
    r = acc.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    return r.x, r.y, r.width, r.height


def dump(root, depth=0, out=None):
    """The tree as text, for a failure's log."""
    out = [] if out is None else out
    try:
        out.append("%s%s %r %s" % ("  " * depth, role(root), name(root), extents(root)))
        if role(root) not in CONTAINERS_OF_CELLS:
            for c in children(root):
                dump(c, depth + 1, out)
    except Exception as e:
        out.append("%s<%s>" % ("  " * depth, e))
    return out


# ---- tables and trees -------------------------------------------------------------------------

def table_size(table):
    t = table.get_table_iface()
    return t.get_n_rows(), t.get_n_columns()


def column_titles(table):
    t = table.get_table_iface()
    return [t.get_column_description(c) or "" for c in range(t.get_n_columns())]


def cell(table, row, column):
    return table.get_table_iface().get_accessible_at(row, column)


def cell_text(table, row, column):
    return name(cell(table, row, column))


def column_of(table, title):
    titles = column_titles(table)
    if title not in titles:
        raise StepFailed("no column %r among %r" % (title, titles))
    return titles.index(title)


def rows(table, first=0, count=None, columns=None):
    n, m = table_size(table)
    last = n if count is None else min(n, first + count)
    cols = range(m) if columns is None else columns
    return [[cell_text(table, r, c) for c in cols] for r in range(first, last)]


def tree_items(tree):
    """The tree's visible items, top to bottom: (item, name)."""
    items = []
    for c in children(tree):
        if role(c) in ("tree item", "table cell", "list item"):
            items.append((c, name(c)))
    return items


def tree_item(tree, label, timeout=TIMEOUT):
    return wait_for("tree item %r" % label,
                    lambda: next((i for i, n in tree_items(tree) if n == label), None), timeout)


def selected_item(tree):
    """The selected item's name, by the tree's selection, else by its items' states."""
    selection = tree.get_selection_iface()
    if selection is not None and selection.get_n_selected_children() > 0:
        return name(selection.get_selected_child(0))
    for i, n in tree_items(tree):
        if i.get_state_set().contains(Atspi.StateType.SELECTED):
            return n
    return None


def has_focus(acc):
    return acc.get_state_set().contains(Atspi.StateType.FOCUSED)


# ---- real input -------------------------------------------------------------------------------

def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def move_to(acc, dx=None, dy=None):
    """Puts the pointer on the control; a window the window manager is still placing moves the
    control under it, so the place is read again until it holds still."""
    def place():
        x, y, w, h = extents(acc)
        if w <= 0 or h <= 0:
            return None
        return x + (w // 2 if dx is None else dx), y + (h // 2 if dy is None else dy)

    def settled():
        target = place()
        if target is None:
            return None
        # --sync waits for the pointer to move, which it never does when it is there already.
        here = subprocess.run(["xdotool", "getmouselocation"], capture_output=True, text=True).stdout.split()
        if here[:2] != ["x:%d" % target[0], "y:%d" % target[1]]:
            xdotool("mousemove", "--sync", *target)
        return target if place() == target else None

    return wait_for("the on-screen place of %s" % name(acc), settled)


def overlay_at(acc, x, y):
    """A nameless window of the program over (x, y): an animation's outline, which takes clicks."""
    for w in children(acc.get_application()):
        if name(w) == "" and showing(w) and role(w) in ("filler", "window", "tool tip"):
            wx, wy, ww, wh = extents(w)
            if wx <= x < wx + ww and wy <= y < wy + wh and ww * wh > 0:
                return True
    return False


def click(acc, button=1, dx=None, dy=None):
    x, y = move_to(acc, dx, dy)
    wait_for("the program's animation over %s to end" % name(acc), lambda: not overlay_at(acc, x, y))
    xdotool("click", button)


def double_click(acc, dx=None, dy=None):
    x, y = move_to(acc, dx, dy)
    wait_for("the program's animation over %s to end" % name(acc), lambda: not overlay_at(acc, x, y))
    xdotool("click", "--repeat", 2, "--delay", 60, 1)


def type_text(text):
    xdotool("type", "--delay", 25, "--", text)


def key(*keys):
    """Presses and releases each key, as a person does: the release goes wherever the focus is by then."""
    xdotool("key", "--delay", 40, *keys)


def focus_on(acc, what=None):
    wait_for("the focus on %s" % (what or name(acc)), lambda: has_focus(acc))


# ---- the program ------------------------------------------------------------------------------

class Program:
    """The built program started in a scratch folder, found in the accessibility tree by its
    process id."""

    def __init__(self, folder, args=(), exe="ProductSearch", env=None):
        self.folder = folder
        self.args = list(args)
        self.exe = exe
        self.env = env
        self.proc = None
        self.log = None

    def start(self):
        self.log = open(os.path.join(self.folder, "program.log"), "ab")
        self.proc = subprocess.Popen([os.path.join(self.folder, self.exe), *self.args], cwd=self.folder,
                                     stdout=self.log, stderr=subprocess.STDOUT, env=self.env)
        return self

    def application(self, pid=None):
        pid = pid or self.proc.pid
        desktop = Atspi.get_desktop(0)

        def probe():
            for a in children(desktop):
                try:
                    if a.get_process_id() == pid:
                        a.set_cache_mask(Atspi.Cache.NONE)
                        return a
                except Exception:
                    continue
            return None

        return wait_for("the program (pid %d) in the accessibility tree" % pid, probe)

    def windows(self):
        return [w for w in children(self.application()) if showing(w)]

    def window(self, title=None, role=None, timeout=TIMEOUT):
        def probe():
            for w in self.windows():
                if matches(name(w), title) and matches(_role(w), role):
                    return w
            return None
        return wait_for("a window %s" % describe(title, role), probe, timeout)

    def no_window(self, title, timeout=TIMEOUT):
        wait_for("window %r to close" % title,
                 lambda: self.exited() or not any(matches(name(w), title) for w in self.windows()), timeout)

    def exited(self):
        return self.proc.poll() is not None

    def wait_exit(self, timeout=TIMEOUT):
        wait_for("the program to end", self.exited, timeout)
        return self.proc.returncode

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.log:
            self.log.close()
            self.log = None
            # Qt's word that another thread came first: its windows may then stay unpainted.
            with open(os.path.join(self.folder, "program.log"), "rb") as f:
                if b"was not created in the main() thread" in f.read():
                    raise StepFailed("Qt took another thread for the program's main thread (see program.log)")


def scratch_program(folder, bin_dir, workbooks=(), exe="ProductSearch"):
    """A fresh program folder: the built program, its dictionaries and read-me, and the workbooks
    given as (source, name beside the program)."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    shutil.copy2(os.path.join(bin_dir, exe), os.path.join(folder, exe))
    extras = ["ReadMe.txt", "Dictionaries"] + [n for n in os.listdir(bin_dir) if n.startswith("productsearch-")]
    for extra in extras:
        src = os.path.join(bin_dir, extra)
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(folder, extra))
        elif os.path.exists(src):
            shutil.copy2(src, os.path.join(folder, extra))
    for src, dest in workbooks:
        shutil.copyfile(src, os.path.join(folder, dest))
    return folder


# ---- screenshots ------------------------------------------------------------------------------

def screenshot(path):
    """The whole screen as a PNG (xwd reads it, the conversion is ours)."""
    raw = subprocess.run(["xwd", "-root", "-silent"], check=True, capture_output=True).stdout
    fields = struct.unpack(">25I", raw[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bpp, stride, ncolors = fields[7], fields[11], fields[12], fields[19]
    masks = fields[14:17]
    if bpp not in (24, 32):
        raise StepFailed("screenshot: %d bits a pixel is not handled" % bpp)
    size = bpp // 8
    data = raw[header_size + ncolors * 12:]
    order = "little" if byte_order == 0 else "big"
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    offsets = [s // 8 if order == "little" else size - 1 - s // 8 for s in shifts]
    lines = bytearray()
    for y in range(height):
        row = data[y * stride:y * stride + width * size]
        rgb = bytearray(width * 3)
        for i, off in enumerate(offsets):
            rgb[i::3] = row[off::size]
        lines += b"\0" + rgb

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(lines), 6)))
        f.write(chunk(b"IEND", b""))
