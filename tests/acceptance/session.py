#!/usr/bin/python3
"""Runs one acceptance scenario on a display of its own.

    session.py SCENARIO

Starts Xvfb, a private D-Bus session (which starts the accessibility bus on demand) and the
scenario in it; on a failure the screen is kept as SCENARIO.png in ACCEPTANCE_OUT. A missing tool
skips (exit 77) on a developer's machine and fails under CI=true.
"""
import os
import shutil
import subprocess
import sys
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))


def missing_tools():
    missing = [t for t in ("Xvfb", "xdotool", "dbus-daemon", "xwd", "openbox") if not shutil.which(t)]
    if not any(os.path.exists(p) for p in ("/usr/libexec/at-spi-bus-launcher",
                                           "/usr/lib/at-spi2-core/at-spi-bus-launcher")):
        missing.append("at-spi2-core")
    probe = subprocess.run([sys.executable, "-c",
                            "import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi"],
                           capture_output=True)
    if probe.returncode != 0:
        missing.append("gir1.2-atspi-2.0")
    return missing


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp", "-noreset"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        number = r.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


def start_dbus(env):
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        raise RuntimeError("dbus-daemon did not start")
    return bus, address


def wait_for_window_manager(env):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        probe = subprocess.run(["xdotool", "get_desktop"], env=env, capture_output=True)
        if probe.returncode == 0:
            return
        time.sleep(0.05)
    raise RuntimeError("the window manager did not start")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    scenario = sys.argv[1]
    missing = missing_tools()
    if missing:
        print("SKIP: acceptance scenarios need " + ", ".join(missing), file=sys.stderr)
        if os.environ.get("CI") == "true":
            print("CI=true: a missing tool is a failure", file=sys.stderr)
            return 1
        return SKIP

    env = dict(os.environ)
    started = []
    try:
        xvfb, display = start_xvfb()
        started.append(xvfb)
        env["DISPLAY"] = display
        env.pop("WAYLAND_DISPLAY", None)
        bus, address = start_dbus(env)
        started.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        env["QT_QPA_PLATFORM"] = "xcb"
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_ACCESSIBILITY"] = "1"
        env["NO_AT_BRIDGE"] = "0"
        env.pop("QT_SCALE_FACTOR", None)
        # A window manager gives new windows the focus and moves it between them, as a desktop does.
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(wm)
        wait_for_window_manager(env)
        run = subprocess.run([sys.executable, os.path.join(HERE, "scenarios.py"), scenario], env=env)
        return run.returncode
    finally:
        for p in reversed(started):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


if __name__ == "__main__":
    sys.exit(main())
