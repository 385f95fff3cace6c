#!/usr/bin/env python3
"""The web build's figures, measured in headless chromium with its software
WebGL 2 at 1280x720, chromium pinned to the given cores:

  tests/web/figures.py --site build-web/site [--cpus 0,1] [--vantorel build/src/app/vantorel]

- the time from the page's request to its first frame drawn (median of 5 loads);
- frames per second in the driving scene with 8 computer-driven cars (the
  game's own --show-fps line, two 5-second windows after the first);
- the download: program and packed assets as served (gzip), in MB.
With --vantorel, the desktop game's frame rate in the same scene under
xvfb-run on the same cores is printed beside it as the reference.
"""
import argparse
import gzip
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402


def fps_lines(lines):
    return [float(m.group(1)) for m in (re.search(r"fps: ([0-9.]+)", l) for l in lines) if m]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--site", required=True)
    p.add_argument("--cpus", default="0,1")
    p.add_argument("--vantorel")
    p.add_argument("--assets", default="assets")
    a = p.parse_args()

    sizes = {}
    for f in ("index.html", "vantorel.js", "vantorel.wasm", "vantorel.data"):
        raw = open(os.path.join(a.site, f), "rb").read()
        sizes[f] = (len(raw), len(gzip.compress(raw, 6)))
    total = sum(z for _, z in sizes.values())
    for f, (r, z) in sizes.items():
        print(f"download {f}: {r / 1e6:.2f} MB, {z / 1e6:.2f} MB served (gzip)")
    print(f"download total as served: {total / 1e6:.2f} MB (goal <= 25 MB)")

    b = browser.Browser(a.site, cpus=a.cpus)
    try:
        page = b.page()
        page.call("Emulation.setDeviceMetricsOverride", width=1280, height=720, deviceScaleFactor=1, mobile=False)
        firsts = []
        for _ in range(5):
            page.navigate(f"{b.base}/?scene=Start")
            page.wait_for("the first frame",
                          "typeof Module !== 'undefined' && Module.vantorel && Module.vantorel.firstFrameMs > 0", 60)
            # performance.now() counts from the navigation's start: the page's request.
            firsts.append(page.evaluate("Module.vantorel.firstFrameMs"))
            page.navigate("about:blank")
            time.sleep(0.3)
        print(f"first frame after the request: median {statistics.median(firsts):.0f} ms "
              f"(of {', '.join(f'{x:.0f}' for x in firsts)}; goal <= 3000 ms)")
        page.console.clear()
        page.navigate(f"{b.base}/?scene=Driving&show_fps=1&set=traffic.cars=8")
        end = time.monotonic() + 40
        while len(fps_lines(page.console)) < 3 and time.monotonic() < end:
            page.pump(0.5)
        web = fps_lines(page.console)[1:]
        print(f"web fps, driving with 8 traffic cars, 1280x720, cores {a.cpus}: {web} (goal >= 30)")
    finally:
        b.close()

    if a.vantorel and web:
        proc = subprocess.Popen(
            ["taskset", "-c", a.cpus, "xvfb-run", "-a", "-s", "-screen 0 1280x720x24", a.vantorel, "--assets", a.assets,
             "--scene", "Driving", "--show-fps", "--set", "traffic.cars=8", "--profile", "/tmp/vantorel-figures"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env={**os.environ, "SDL_AUDIODRIVER": "dummy"})
        lines = []
        end = time.monotonic() + 30
        while len(fps_lines(lines)) < 3 and time.monotonic() < end:
            line = proc.stdout.readline()
            if not line:
                break
            lines.append(line)
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
        desk = fps_lines(lines)[1:]
        print(f"desktop fps, same scene and cores (xvfb-run): {desk}")
        if desk:
            print(f"web / desktop: {statistics.mean(web) / statistics.mean(desk):.2f}")


if __name__ == "__main__":
    main()
