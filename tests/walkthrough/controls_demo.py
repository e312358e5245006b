#!/usr/bin/python3
"""Proves the walkthrough helper on the controls demo: a menu entry by caption, a band slider
moved through the value interface, a transport button pressed by name, the program's exit."""

import sys

import harness


def main(program):
    harness.skip_unless_available(sound=False)
    with harness.Session(sound=False) as s:
        demo = s.start([program])
        window = s.wait_window(demo, "Controls demo")
        pyatspi = harness.pyatspi

        menus = s.menu_captions(window)
        assert menus.get("File") == ["Reset", "Exit"], menus

        band = s.find(window, "Band 1", pyatspi.ROLE_SLIDER)
        assert (band.queryValue().minimumValue, band.queryValue().maximumValue) == (-12, 12)
        s.set_value(band, 7)
        display = s.find(window, role=pyatspi.ROLE_LABEL, showing=True, timeout=5)
        harness.wait_for(lambda: s.value(band) == 7, 5, "band 1 at 7")
        harness.wait_for(lambda: s.find(window, "BAND 1 7 DB", timeout=1), 5, "the LED label showing band 1")
        harness.wait_for(lambda: s.find(window, "dB 7", timeout=1), 5, "the readout showing 7")

        play = s.find(window, "Play", pyatspi.ROLE_PUSH_BUTTON)
        s.press(play)
        harness.wait_for(lambda: s.find(window, "PLAYING", timeout=1), 5, "the label saying PLAYING")
        harness.wait_for(lambda: play.getState().contains(pyatspi.STATE_PRESSED), 5, "play shown pressed")
        s.find(window, "Load Mp3,wav", pyatspi.ROLE_PUSH_BUTTON)

        s.menu(window, "&File", "&Reset")
        harness.wait_for(lambda: s.value(band) == 0, 5, "band 1 back at 0")
        del display

        s.menu(window, "&File", "E&xit")
        code = s.wait_exit(demo)
        assert code == 0, "exit code %s" % code
    print("controls demo walkthrough passed")


if __name__ == "__main__":
    main(sys.argv[1])
