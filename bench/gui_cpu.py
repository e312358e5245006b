#!/usr/bin/python3
"""CPU of the tonalis program in real-time mode with music at the input, automatic correction on
and every display of the main window visible, as a percentage of one core.

    bench/gui_cpu.py [seconds]

Runs in a walkthrough session (tests/walkthrough/harness.py: Xvfb, the accessibility bus, the
private sound environment, a fresh program folder); the program must be built in build/. Prints
the program's user and system time over the measured span; the aim is under 3 % of one core.
With GUI_CPU_PERF=FILE the span is also recorded with perf into FILE.
"""

import os
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "walkthrough"))
import harness  # noqa: E402
from harness import log, wait_for  # noqa: E402

MUSIC_DIR = "/usr/share/games/asc/music"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20
    harness.skip_unless_available()
    tonalis = os.path.join(ROOT, "build", "app", "tonalis")
    if not os.path.exists(tonalis):
        sys.exit("gui_cpu: build the tonalis target first")
    tracks = sorted(f for f in os.listdir(MUSIC_DIR) if f.endswith(".mp3")) if os.path.isdir(MUSIC_DIR) else []
    if not tracks:
        sys.exit("gui_cpu: the asc-music package is not installed (scripts/setup installs it)")
    with harness.Session() as s:
        s.pactl("set-default-sink", "tonalis_a")
        s.pactl("set-default-source", "tonalis_b.monitor")
        decoder = subprocess.Popen(["mpg123", "-q", "--loop", "-1", "-s", "-r", "44100", "--stereo",
                                    os.path.join(MUSIC_DIR, tracks[0])],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=s.environment())
        s.processes.append(("mpg123", decoder, False))
        player = subprocess.Popen(["pacat", "--playback", "--device=tonalis_b", "--raw", "--format=s16le",
                                   "--rate=44100", "--channels=2", "--latency-msec=50"], stdin=decoder.stdout,
                                  stderr=subprocess.DEVNULL, env=s.environment())
        decoder.stdout.close()
        s.processes.append(("pacat", player, False))
        process = s.start([tonalis])
        window = s.wait_window(process, "Sonavel", timeout=40)
        s.menu(window, "&Equalizer Mode", "&Real Time Mode")
        meter = s.find(window, "Output level right", harness.pyatspi.ROLE_PROGRESS_BAR)
        wait_for(lambda: s.value(meter) > 15, 40, "the output meter to show the music", interval=0.05)
        time.sleep(2)  # past the start-up work
        start_cpu, start = cpu_seconds(process.pid), time.monotonic()
        if os.environ.get("GUI_CPU_PERF"):
            # A profile of the measured span, for finding where the time goes.
            subprocess.run(["perf", "record", "-q", "-o", os.environ["GUI_CPU_PERF"], "-p", str(process.pid), "--",
                            "sleep", str(seconds)], check=False)
        else:
            time.sleep(seconds)
        used, span = cpu_seconds(process.pid) - start_cpu, time.monotonic() - start
        print(f"tonalis real-time mode, displays and correction on: {100 * used / span:.1f} % of one core "
              f"over {span:.0f} s (aim: under 3 %)")
        s.menu(window, "&Data", "&Exit")
        s.wait_exit(process, 30)


if __name__ == "__main__":
    main()
