#!/usr/bin/env python3
"""The web build in a real browser (Debian's chromium, headless, software
WebGL 2): one case per run, named on the command line.

  web_test.py CASE --site build-web/site [--vantorel BIN --rooms BIN --out DIR]

Each case loads the served page with an automation script in its address
(the game's own script language), checks the page's console lines, the
script's result and a screenshot, and prints what it measured.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def png_colours(file):
    """Distinct colours in a PNG (8-bit RGB or RGBA, as chromium writes): a blank page has one or two."""
    data = open(file, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width, height, kind = 8, b"", 0, 0, 0
    while at < len(data):
        n, tag = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if tag == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and kind in (2, 6), "unexpected PNG format"
        elif tag == b"IDAT":
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    bpp = 3 if kind == 2 else 4
    stride = width * bpp
    colours, prev = set(), bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        if y % 8 == 0:
            for x in range(0, width, 8):
                colours.add(bytes(line[x * bpp:x * bpp + 3]))
        prev = line
    return len(colours)


class Case:
    def __init__(self, args, extras=()):
        self.args = args
        self.out = args.out or tempfile.mkdtemp(prefix="vantorel-web-")
        os.makedirs(self.out, exist_ok=True)
        self.browser = browser.Browser(args.site, extras=[("tests", HERE), *extras])
        self.page = self.browser.page()
        # The 1280x720 picture at one pixel per canvas pixel.
        self.page.call("Emulation.setDeviceMetricsOverride", width=1280, height=720, deviceScaleFactor=1,
                       mobile=False)

    def open(self, query):
        self.page.console.clear()
        self.page.navigate(f"{self.browser.base}/?{query}")
        self.page.wait_for("the page", "typeof Module !== 'undefined' && !!Module.vantorel", 30)

    def script_result(self, timeout=120):
        code = self.page.wait_for("the script's end",
                                  "Module.vantorel.failed !== null || Module.vantorel.scriptResult !== null ? "
                                  "String(Module.vantorel.failed !== null ? 'failed: ' + Module.vantorel.failed "
                                  ": Module.vantorel.scriptResult) : ''", timeout)
        return code

    def expect_passed(self, what):
        code = self.script_result()
        log = "\n".join(self.page.console)
        if code != "0":
            raise AssertionError(f"{what}: script result {code}\n{log}")
        for bad in ("Uncaught", "Renderer:", "Aborted"):
            if bad in log:
                raise AssertionError(f"{what}: '{bad}' on the console\n{log}")

    def wait_line(self, text, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(text in line for line in self.page.console):
                return
            self.page.pump(0.1)
        raise TimeoutError(f"no console line '{text}' in {timeout} s:\n" + "\n".join(self.page.console))

    def screenshot(self, name):
        file = os.path.join(self.out, name)
        self.page.screenshot(file)
        n = png_colours(file)
        if n < 8:
            raise AssertionError(f"{file}: only {n} colours, the page shows no game")
        print(f"screenshot {file} ({n} colours sampled)")
        return file

    def storage_idle(self):
        self.page.wait_for("the profile written to the browser", "Module.vantorelStorageIdle()", 30)

    def close(self):
        self.browser.close()


def start_to_garage(c):
    t0 = time.monotonic()
    c.open("script=/tests/start_garage.vts")
    c.page.wait_for("the first frame", "Module.vantorel.firstFrameMs > 0", 60)
    print(f"first frame {time.monotonic() - t0:.2f} s after the page's request")
    c.wait_line("Ready for a click")
    c.screenshot("web_start.png")
    # The Garage button: 490,200 300x62 on the 1280x720 canvas, which fills the page.
    for kind in ("mousePressed", "mouseReleased"):
        c.page.call("Input.dispatchMouseEvent", type=kind, x=640, y=231, button="left", clickCount=1)
    c.expect_passed("start menu to garage")
    c.screenshot("web_garage.png")


def phone_portrait_tap(c):
    """A phone held upright (412x915 CSS pixels at a pixel ratio of 2.625): the
    drawing buffer has the device's pixels, the 1280x720 picture is fitted in
    the middle, and a tap on Garage (computed through that fit) goes there."""
    w, h, ratio = 412, 915, 2.625
    c.page.call("Emulation.setDeviceMetricsOverride", width=w, height=h, deviceScaleFactor=ratio, mobile=True)
    c.page.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
    c.open("script=/tests/start_garage.vts")
    c.wait_line("Ready for a click")
    size = c.page.evaluate("[Module.canvas.width, Module.canvas.height]")
    bw, bh = round(w * ratio), round(h * ratio)
    if size != [bw, bh]:
        raise AssertionError(f"drawing buffer {size}, expected the device's pixels {[bw, bh]}")
    scale = min(bw / 1280, bh / 720)
    ox, oy = (bw - 1280 * scale) / 2, (bh - 720 * scale) / 2
    x, y = (ox + 640 * scale) / ratio, (oy + 231 * scale) / ratio
    c.page.touch("touchStart", [(x, y, 1)])
    c.page.touch("touchEnd", [])
    c.expect_passed("a tap in portrait")
    c.screenshot("web_portrait_garage.png")


def purchase_survives_reload(c):
    c.open("script=/tests/buy.vts")
    c.expect_passed("purchase")
    c.storage_idle()
    c.open("script=/tests/bought.vts")
    c.expect_passed("purchase after a reload")
    # Settings are kept the same way (the settings file in the profile folder).
    c.open("script=/tests/settings.vts")
    c.expect_passed("a setting changed")
    c.storage_idle()
    c.open("scene=Start")
    c.page.wait_for("the first frame", "Module.vantorel.firstFrameMs > 0", 60)
    kept = c.page.evaluate("FS.readFile('/profile/settings.toml', {encoding: 'utf8'})")
    if "cars = 3" not in kept:
        raise AssertionError("the settings file after a reload:\n" + kept)
    # A tab closed at once after a purchase, before its write could finish:
    # the next load finds the purchase whole or not at all.
    for delay in (0.0, 0.01, 0.05):
        c.page.call("Storage.clearDataForOrigin", origin=c.browser.base, storageTypes="indexeddb")
        c.open("script=/tests/buy.vts")
        c.page.wait_for("the purchase", "Module.vantorel.scriptResult !== null", 120)
        time.sleep(delay)
        c.page.navigate("about:blank")
        c.open("script=/tests/either_whole.vts")
        c.expect_passed("after a closed tab")
        gold = [line for line in c.page.console if "GarageManager.Gold" in line]
        if not gold or not any(gold[-1].endswith(v) for v in (" 500", " 2000", "=500", "=2000")):
            raise AssertionError(f"after a tab closed mid-purchase: {gold}")
        print(f"closed {delay:.2f} s after the purchase: {gold[-1]}")


def touch_drive(c):
    c.page.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
    c.open("script=/tests/touch_drive.vts")
    c.wait_line("Ready for touch")
    # Throttle (1140,530 120x170) with one finger, then Steer left (20,560 135x140) with a second.
    throttle, steer = (1200, 615, 1), (87, 630, 2)
    c.page.touch("touchStart", [throttle])
    c.page.touch("touchStart", [throttle, steer])
    c.wait_line("Driving on touch", timeout=120)
    c.screenshot("web_touch_drive.png")
    c.page.touch("touchEnd", [])
    c.expect_passed("touch drive")


def online_room(c):
    """The browser's game and a desktop vantorel in one room of vantorel-rooms, each seeing the other's car."""
    a = c.args
    if not (a.vantorel and a.rooms and a.assets):
        raise AssertionError("online_room needs --vantorel, --rooms and --assets")
    work = tempfile.mkdtemp(prefix="vantorel-web-online-")
    procs = []
    try:
        rooms = subprocess.Popen([a.rooms, "--listen", "127.0.0.1:0", "--cors-origin", c.browser.base],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        procs.append(rooms)
        line = browser.wait_for("the room service", lambda: rooms.stdout.readline(), 10)
        while "listening on" not in line:
            line = rooms.stdout.readline()
            if not line:
                raise AssertionError("vantorel-rooms did not start")
        port = int(line.rsplit(":", 1)[1].split()[0])
        service = f"http://127.0.0.1:{port}"
        desktop = subprocess.Popen(
            [a.vantorel, "--headless", "--real-time", "--assets", a.assets, "--profile", os.path.join(work, "desk"),
             "--settings", os.path.join(work, "settings.toml"), "--online", "5", "--room-service", service,
             "--script", os.path.join(HERE, "online_desktop.vts")],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env={**os.environ, "SDL_AUDIODRIVER": "dummy"})
        procs.append(desktop)
        desk_lines = []
        import threading
        threading.Thread(target=lambda: [desk_lines.append(l) for l in desktop.stdout], daemon=True).start()
        browser.wait_for("the desktop game in room 5", lambda: any("Joined room 5" in l for l in desk_lines), 30)
        c.open(f"online=5&real_time=1&room_service={service}&script=/tests/online_web.vts")
        c.wait_line("Browser sees the desktop's car", timeout=90)
        c.screenshot("web_online.png")
        c.expect_passed("online room")
        browser.wait_for("the desktop seeing the browser's car",
                         lambda: any("Desktop sees the browser's car" in l for l in desk_lines), 60)
        if desktop.wait(timeout=60) != 0:
            raise AssertionError("the desktop game's script failed:\n" + "".join(desk_lines))
        print("each game saw the other's car in room 5")
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        import shutil
        shutil.rmtree(work, ignore_errors=True)


def lan_is_a_desktop_feature(c):
    c.open("script=/tests/lan_menu.vts")
    c.expect_passed("local network in the browser")


def unrunnable_program(c):
    """A browser that cannot compile the program (too old for its WebAssembly,
    here a program cut short): the page says so instead of loading for ever."""
    c.page.navigate(f"{c.browser.base}/unrunnable/index.html")
    text = c.page.wait_for("the page's word", "document.getElementById('status').textContent.indexOf("
                           "'cannot run in this browser') >= 0 ? document.getElementById('status').textContent : ''", 30)
    c.page.pump(2)  # the packed assets arriving after it leave the words alone
    now = c.page.evaluate("document.getElementById('status').textContent")
    if now != text or "CompileError" not in now:
        raise AssertionError(f"the page says {now!r}")


def unrunnable_site(site):
    """The site with its program cut short, in a folder of its own."""
    folder = tempfile.mkdtemp(prefix="vantorel-unrunnable-")
    for f in ("index.html", "vantorel.js", "vantorel.data"):
        shutil.copy(os.path.join(site, f), folder)
    with open(os.path.join(site, "vantorel.wasm"), "rb") as src, open(os.path.join(folder, "vantorel.wasm"), "wb") as dst:
        dst.write(src.read(1000))
    return folder


CASES = {"unrunnable_program": unrunnable_program, "phone_portrait_tap": phone_portrait_tap, "online_room": online_room, "lan_is_a_desktop_feature": lan_is_a_desktop_feature, "start_to_garage": start_to_garage, "purchase_survives_reload": purchase_survives_reload,
         "touch_drive": touch_drive}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--site", required=True)
    p.add_argument("--vantorel")
    p.add_argument("--rooms")
    p.add_argument("--assets")
    p.add_argument("--out")
    args = p.parse_args()
    if not os.path.isfile(os.path.join(args.site, "vantorel.wasm")):
        print(f"no web build in {args.site} (make web): skipped")
        return 77
    unrunnable = unrunnable_site(args.site) if args.case == "unrunnable_program" else None
    c = Case(args, [("unrunnable", unrunnable)] if unrunnable else [])
    try:
        CASES[args.case](c)
    finally:
        c.close()
        if unrunnable:
            shutil.rmtree(unrunnable, ignore_errors=True)
    print(f"{args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
