#!/usr/bin/env python3
"""The web build's figures, measured in headless chromium with its software
WebGL 2 at 1280x720, chromium pinned to the given cores:

  tests/web/figures.py --site build-web/site [--cpus 2,3] [--vantorel build/src/app/vantorel]
                       [--against OTHER_SITE] [--rounds N] [--shots DIR]

- the time from the page's request to its first frame drawn (median of 5 loads);
- frames per second in the driving scene with 8 computer-driven cars, by day
  and by night (the game's own --show-fps line, two 5-second windows after the
  first two, in which the automatic resolution settles, every round);
- the download: program and packed assets as served (gzip), in MB.
With --vantorel, the desktop game's frame rate in the same scenes under
xvfb-run on the same cores is measured in each round beside it as the
reference. With --against, a second site (the build before a change) is
measured in the same rounds, the two taking turns, and the ratio printed: load
on a shared machine moves both alike. --shots keeps a screenshot of each scene.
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

SCENES = {"day": "set=driving.night=false", "night": "set=driving.night=true"}


def fps_lines(lines):
    return [float(m.group(1)) for m in (re.search(r"fps: ([0-9.]+)", l) for l in lines) if m]


def download(site):
    sizes = {}
    for f in ("index.html", "vantorel.js", "vantorel.wasm", "vantorel.data"):
        raw = open(os.path.join(site, f), "rb").read()
        sizes[f] = (len(raw), len(gzip.compress(raw, 6)))
    return sizes


def first_frames(site, cpus):
    b = browser.Browser(site, cpus=cpus)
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
        return firsts
    finally:
        b.close()


def web_fps(site, cpus, scene, shot=None):
    """Two 5-second windows after the first two, in a browser of its own."""
    b = browser.Browser(site, cpus=cpus)
    try:
        page = b.page()
        page.call("Emulation.setDeviceMetricsOverride", width=1280, height=720, deviceScaleFactor=1, mobile=False)
        page.navigate(f"{b.base}/?scene=Driving&show_fps=1&set=traffic.cars=8&{SCENES[scene]}")
        end = time.monotonic() + 50
        while len(fps_lines(page.console)) < 4 and time.monotonic() < end:
            page.pump(0.5)
        if shot:
            page.screenshot(shot)
        return fps_lines(page.console)[2:4]
    finally:
        b.close()


def desktop_fps(vantorel, assets, cpus, scene):
    proc = subprocess.Popen(
        ["taskset", "-c", cpus, "xvfb-run", "-a", "-s", "-screen 0 1280x720x24", vantorel, "--assets", assets,
         "--scene", "Driving", "--show-fps", "--set", "traffic.cars=8", "--set", SCENES[scene][4:],
         "--profile", "/tmp/vantorel-figures"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env={**os.environ, "SDL_AUDIODRIVER": "dummy"})
    lines = []
    end = time.monotonic() + 40
    while len(fps_lines(lines)) < 4 and time.monotonic() < end:
        line = proc.stdout.readline()
        if not line:
            break
        lines.append(line)
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return fps_lines(lines)[2:4]


def mean(xs):
    return statistics.mean(xs) if xs else float("nan")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--site", required=True)
    p.add_argument("--against", help="a second site measured in the same rounds (the build before a change)")
    p.add_argument("--cpus", default="2,3")
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--vantorel")
    p.add_argument("--assets", default="assets")
    p.add_argument("--shots", help="a folder for a screenshot of each scene in the browser")
    a = p.parse_args()
    sites = [a.site] + ([a.against] if a.against else [])

    for site in sites:
        sizes = download(site)
        total = sum(z for _, z in sizes.values())
        for f, (r, z) in sizes.items():
            print(f"{site}: download {f}: {r / 1e6:.2f} MB, {z / 1e6:.2f} MB served (gzip)")
        print(f"{site}: download total as served: {total / 1e6:.2f} MB (goal <= 25 MB)")
    for site in sites:
        firsts = first_frames(site, a.cpus)
        print(f"{site}: first frame after the request: median {statistics.median(firsts):.0f} ms "
              f"(of {', '.join(f'{x:.0f}' for x in firsts)}; goal <= 3000 ms)", flush=True)

    if a.shots:
        os.makedirs(a.shots, exist_ok=True)
    fps = {(who, scene): [] for who in sites + ["desktop"] for scene in SCENES}
    for r in range(a.rounds):
        for scene in SCENES:
            # The two sites take turns going first.
            order = sites if r % 2 == 0 else sites[::-1]
            for site in order:
                shot = os.path.join(a.shots, f"web-{scene}.png") if a.shots and site == a.site and r == 0 else None
                got = web_fps(site, a.cpus, scene, shot)
                fps[(site, scene)] += got
                print(f"round {r + 1}, {scene}, {site}: {got}", flush=True)
            if a.vantorel:
                got = desktop_fps(a.vantorel, a.assets, a.cpus, scene)
                fps[("desktop", scene)] += got
                print(f"round {r + 1}, {scene}, desktop: {got}", flush=True)

    print(f"driving with 8 traffic cars, 1280x720, cores {a.cpus}, {a.rounds} round(s):")
    for scene in SCENES:
        for site in sites:
            line = f"  {scene}: web {site}: mean {mean(fps[(site, scene)]):.1f} fps (goal >= 30)"
            if a.against and site != a.against:
                line += f", {mean(fps[(site, scene)]) / mean(fps[(a.against, scene)]):.2f} of {a.against}"
            if a.vantorel:
                line += f", {mean(fps[(site, scene)]) / mean(fps[('desktop', scene)]):.2f} of the desktop"
            print(line)
        if a.vantorel:
            print(f"  {scene}: desktop (xvfb-run): mean {mean(fps[('desktop', scene)]):.1f} fps")


if __name__ == "__main__":
    main()
