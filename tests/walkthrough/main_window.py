#!/usr/bin/python3
"""The main window as a person meets it: the window "Sonavel" with its menus; in input-only mode
a tone played into the input moves the input meters and nothing reaches the output; after
"&Real Time Mode" the tone is heard at the output at its frequency; "&Exit" leaves the settings
and "Default.prj" written.

Sound: the program runs on the sound server's defaults (the first start, no settings), the
input being the monitor of null sink tonalis_b and the output null sink tonalis_a."""

import os
import sys

import harness
from harness import wait_for, log

TONE = 1000
OTHER_TONES = [250, 500, 707, 1414, 2000, 3000, 4000]

MENUS = {
    "Data": ["Load Project File", "Save Project File", "Save as default", "Exit"],
    "Factory Setups": ["Speech level", "Noise field", "Subwoofer", "Default"],
    "Equalizer Mode": ["Input view only", "Real Time Mode", "Wav & Mp3 Player", "Digital copy from CD"],
    "Display Mode": ["Dots", "Vertical Lines", "Bars", "Peaks"],
    "Settings": ["Analyzer Setup", "Load Skins"],
    "Soundcard": ["Input Output Controler", "Input Device", "Output Device",
                  "Audio Setup for Real Time correction", "Setup Stereo Mix device for vista, Win 7, 8, 10"],
    "Wav & Mp3": ["Wav & Mp3 Player/Refresher", "Convert Mp3 to Wave", "Convert Wave to Mp3",
                  "Normalize Wave File"],
    "Batch Restoration": ["Batch Restoration"],
    "Mixer Play List": [],
}


def check_menus(s, window):
    menus = s.menu_captions(window)
    names = list(menus)
    key = harness.strip_mnemonic
    expected_order = [key(m) for m in MENUS] + ["Info"]
    assert names == expected_order, "menu bar %s, expected %s" % (names, expected_order)
    for caption, entries in MENUS.items():
        caption, entries = key(caption), [key(e) for e in entries]
        assert menus[caption] == entries, "menu %r has %s, expected %s" % (caption, menus[caption], entries)
    info = menus["Info"]
    assert len(info) == 3 and info[0] == "Help ", "menu Info has %s" % info
    log("menus and captions as the program names them")


def output_level(s, seconds=0.5):
    return harness.rms(s.record("tonalis_a.monitor", seconds))


def main(program):
    harness.skip_unless_available()
    with harness.Session() as s:
        s.pactl("set-default-sink", "tonalis_a")
        s.pactl("set-default-source", "tonalis_b.monitor")
        config = s.environment()["XDG_CONFIG_HOME"]
        # A project folder whose "Default.prj" has only its band setup: the analyser keys must
        # come from the window at exit (a file that would not change is left alone).
        project = os.path.join(s.home, "Project", "Default.prj")
        os.makedirs(os.path.dirname(project), exist_ok=True)
        with open(project, "w", newline="\r\n") as f:
            f.write("[Setup]\nAuto=1\nQ=6\nfAn=20\nfEnd=20000\n")
        tonalis = s.start([program])
        window = s.wait_window(tonalis, "Sonavel", timeout=30)
        pyatspi = harness.pyatspi
        check_menus(s, window)


        # Input-only mode: the input is analysed, nothing is played.
        meter_left = s.find(window, "Input level left", pyatspi.ROLE_PROGRESS_BAR)
        meter_right = s.find(window, "Input level right", pyatspi.ROLE_PROGRESS_BAR)
        out_meter = s.find(window, "Output level left", pyatspi.ROLE_PROGRESS_BAR)
        assert s.value(meter_left) < 5, "input meter at %s before any sound" % s.value(meter_left)
        s.play_tone("tonalis_b", TONE, 60, amplitude=0.4)
        wait_for(lambda: s.value(meter_left) > 30 and s.value(meter_right) > 30, 15, "the input meters to move")
        log("input meters at %d / %d" % (s.value(meter_left), s.value(meter_right)))
        silent = output_level(s, 1.0)
        assert silent < 30, "the output sink hears %.1f RMS in input-only mode" % silent
        log("input-only: output RMS %.1f" % silent)

        # Real-time mode: the tone reaches the output through the chain.
        s.menu(window, "&Equalizer Mode", "&Real Time Mode")
        wait_for(lambda: output_level(s) > 500, 20, "the tone at the output sink")
        heard = s.record("tonalis_a.monitor", 1.0)
        level = harness.rms(heard)
        dominant = harness.dominant_frequency(heard, [TONE] + OTHER_TONES)
        share = harness.goertzel_power(heard, TONE)
        log("real time: output RMS %.0f, %d Hz carries %.0f %% of the power" % (level, dominant, share * 100))
        assert dominant == TONE, "the output's strongest tone is %d Hz" % dominant
        assert share > 0.5, "only %.0f %% of the output is the tone" % (share * 100)
        # (The output meters show the plug-in's output in both modes; only the sink tells them apart.
        # Automatic correction is on and pulls the tone's band down, so the meter sits lower than the
        # input's.)
        wait_for(lambda: s.value(out_meter) > 10, 10, "the output meter to move")

        # Exit: the settings and the project file are written.
        s.menu(window, "&Data", "&Exit")
        code = s.wait_exit(tonalis, 30)
        assert code == 0, "tonalis ended with %s:\n%s" % (code, s.program_log("tonalis"))
        registry = os.path.join(config, "tonalis", "HKCU.reg")
        assert os.path.exists(registry), "no registry file at " + registry
        text = open(registry, encoding="utf-8", errors="replace").read()
        assert "[HKEY_CURRENT_USER\\Kelmora\\Sonavel 2016]" in text, text
        for name in ("DeviceID out", "CBMode out", "DeviceID in", "CBMode in", "Samplerate", "AutoEq", "Comp",
                     "top", "left", "wide", "hei"):
            assert '"%s"=' % name in text, "%r not written:\n%s" % (name, text)
        prj = open(project, encoding="latin-1").read()
        for key in ("[AnaSetup]", "ckbDFS=", "SliderDM=", "SpinLS=", "cb_top=", "[Setup]", "fEnd=20000"):
            assert key in prj, "%r missing from Default.prj after exit:\n%s" % (key, prj)
        log("registry and Default.prj written")
    print("main window walkthrough passed")


if __name__ == "__main__":
    main(sys.argv[1])
