#!/usr/bin/python3
"""The window tests' screenshots under Xvfb with the X11 platform: each window as PNG and the
whole screen as xwd, in build/screens/."""
import os
import subprocess
import sys

BIN = os.environ["PLANDEK_BINARY_DIR"]
OUT = os.path.join(BIN, "screens")


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        os.remove(os.path.join(OUT, f))
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", PLANDEK_SCREENS_DIR=OUT, PLANDEK_NO_NETWORK="1",
               PLANDEK_TEST_DEVICE_TYPES="1", PLANDEK_BINARY_DIR=BIN)
    rc = subprocess.call(["xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
                          os.path.join(BIN, "tests", "app", "test_app_window"),
                          "--gtest_filter=WindowFixture.ScreensOfTheWindows"], env=env)
    files = sorted(os.listdir(OUT))
    pngs = [f for f in files if f.endswith(".png")]
    xwds = [f for f in files if f.endswith(".xwd")]
    print("screens:", files, flush=True)
    ok = rc == 0 and len(pngs) >= 6 and len(xwds) == len(pngs)
    if not ok:
        print(f"FAIL: exit {rc}, {len(pngs)} pictures, {len(xwds)} screen dumps", flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
