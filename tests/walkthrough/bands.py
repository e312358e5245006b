#!/usr/bin/python3
"""The band sliders as a person uses them, in real-time mode with noise at the input: with
automatic correction off, "Band 20" moved to +6 lifts the output around that band's centre
frequency, and "EQ OFF" takes the lift away; a preset saved under a new name in the preset
manager, flattened with "EQ flat" and chosen again puts the sliders back; "Zoom Equalizer" shows
the start and end frequencies and the Q factor.

The lift is measured at the output sink's monitor as the level in a narrow band around the centre
against a reference band an octave below, before and after the move, so the noise's own spectrum
and any change of overall level cancel out."""

import array
import os
import random
import shutil
import subprocess
import sys
import threading

import harness
from harness import wait_for, log

BAND = 20
GAIN = 6
OTHER_BAND, OTHER_GAIN = 5, -4  # a second edit, so the preset is more than one slider
PRESET = "Walkthrough Lift"
RATE = 44100
# The engine's design gives +6.0 dB over the whole measured band (its filter's bins between the
# band's edges, through its window); the sink shows 5 to 5.5 dB.
MIN_LIFT_DB = 3.0
MAX_LIFT_DB = 8.0
GONE_DB = 1.5  # what is left of the lift once the equalizer is off


def play_noise(s, sink, seconds, amplitude=0.25, seed=1):
    """White noise into a null sink. One second is made and repeated: the output's spectrum is then
    the same in every second, and only the equalizer changes it between measurements."""
    rng = random.Random(seed)
    block = array.array("h")
    for _ in range(RATE):
        v = int(amplitude * 32767 * max(-1.0, min(1.0, rng.gauss(0.0, 0.33))))
        block.append(v)
        block.append(v)
    data = block.tobytes()
    player = s.adopt("pacat-noise", subprocess.Popen(
        ["pacat", "--playback", "--device=" + sink, "--raw", "--format=s16le", "--rate=%d" % RATE,
         "--channels=2", "--latency-msec=50"], env=s.environment(), stdin=subprocess.PIPE,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def feed():
        try:
            for _ in range(int(seconds)):
                player.stdin.write(data)
            player.stdin.close()
        except (BrokenPipeError, ValueError, OSError):
            pass

    threading.Thread(target=feed, daemon=True).start()
    return player


def band_level_db(s, path, low, high):
    """The RMS level in dB of a recording after sox's band-pass filter. Its transition bands are
    10 Hz wide: the default ones are as wide as these bands and would blur the lift."""
    result = subprocess.run(["sox", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1", path,
                             "-n", "sinc", "-t", "10", "%d-%d" % (low, high), "stats"], capture_output=True, text=True,
                            timeout=30)
    for line in result.stderr.splitlines():
        if line.startswith("RMS lev dB"):
            return float(line.split()[3])
    raise harness.WalkthroughError("sox stats gave no RMS level:\n" + result.stderr)


def band_contrast(s, centre, source="tonalis_a.monitor"):
    """Level around `centre` minus the level around an octave below, in dB, of one second of a
    source (by default the output sink's monitor)."""
    samples = s.record(source, 1.0, rate=RATE)
    if harness.rms(samples) < 100:
        raise harness.WalkthroughError("the output sink is silent (RMS %.1f)" % harness.rms(samples))
    path = os.path.join(s.dir, "out.raw")
    with open(path, "wb") as f:
        f.write(array.array("h", samples).tobytes())
    # The band's own width is about +-6 % at this Q; the measured band stays well inside it.
    here = band_level_db(s, path, int(centre * 0.975), int(centre * 1.025))
    below = band_level_db(s, path, int(centre / 2 * 0.975), int(centre / 2 * 1.025))
    return here - below


def wait_equal(get, want, timeout, what):
    """Polls `get` until it returns `want`; a timeout reports the last value seen."""
    seen = []
    try:
        return wait_for(lambda: seen.append(get()) or seen[-1] == want, timeout, what)
    except harness.WalkthroughError as error:
        raise harness.WalkthroughError("%s; last seen %r" % (error, seen[-1] if seen else None))


def label_above(s, window, slider):
    """The text of the frequency label standing above a slider."""
    pyatspi = harness.pyatspi
    box = slider.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    centre_x = box.x + box.width // 2

    def above(acc):
        if acc.getRole() != pyatspi.ROLE_LABEL or not (acc.name or "").strip().isdigit():
            return False
        e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x <= centre_x < e.x + e.width and e.y + e.height <= box.y

    labels = s.find_all(window, predicate=above)
    if not labels:
        raise harness.WalkthroughError("no frequency label above %r" % slider.name)
    return int(labels[0].name.strip())


def main(program):
    harness.skip_unless_available()
    if shutil.which("sox") is None:
        harness.skip("sox is not installed (scripts/setup installs it)")
    with harness.Session() as s:
        pyatspi = harness.pyatspi
        s.pactl("set-default-sink", "tonalis_a")
        s.pactl("set-default-source", "tonalis_b.monitor")
        tonalis = s.start([program])
        window = s.wait_window(tonalis, "Sonavel", timeout=30)

        # Correction off first, or it moves the sliders from what the output sounds like.
        auto = s.find(window, "AUTO CORRECT ", pyatspi.ROLE_CHECK_BOX)
        if auto.getState().contains(pyatspi.STATE_CHECKED):
            s.press(auto)
        wait_for(lambda: not auto.getState().contains(pyatspi.STATE_CHECKED), 5, "automatic correction off")
        flat = s.find(window, "EQ flat", pyatspi.ROLE_PUSH_BUTTON)
        s.press(flat)
        sliders = {n: s.find(window, "Band %d" % n, pyatspi.ROLE_SLIDER) for n in range(1, 32)}
        wait_for(lambda: all(s.value(x) == 0 for x in sliders.values()), 5, "every slider at 0")
        slider = sliders[BAND]
        centre = label_above(s, window, slider)
        log("band %d is centred at %d Hz" % (BAND, centre))

        play_noise(s, "tonalis_b", 120)
        s.menu(window, "&Equalizer Mode", "&Real Time Mode")
        wait_for(lambda: harness.rms(s.record("tonalis_a.monitor", 0.3, rate=RATE)) > 300, 20,
                 "the noise at the output sink")
        before = band_contrast(s, centre)
        log("flat: band %d Hz is %.2f dB against an octave below (at the input: %.2f dB)"
            % (centre, before, band_contrast(s, centre, "tonalis_b.monitor")))

        # The lift: polled, as the move takes the chain's latency to reach the sink.
        s.set_value(slider, GAIN)
        wait_equal(lambda: s.value(slider), GAIN, 5, "the slider at +%d" % GAIN)
        lifts = []
        wait_for(lambda: lifts.append(band_contrast(s, centre) - before) or lifts[-1] >= MIN_LIFT_DB, 10,
                 "a lift of at least %.1f dB around %d Hz" % (MIN_LIFT_DB, centre), interval=0)
        # A second second, wholly after the move, gives the settled figure.
        lift = band_contrast(s, centre) - before
        log("band %d at +%d: lifted by %.2f dB (while settling: %s)"
            % (BAND, GAIN, lift, ", ".join("%.2f" % x for x in lifts)))
        assert MIN_LIFT_DB <= lift <= MAX_LIFT_DB, "lifted by %.2f dB for a +%d dB band" % (lift, GAIN)

        # "EQ OFF": the equalizer stands aside and the lift is gone.
        switch = s.find(window, "EQ ON", pyatspi.ROLE_LABEL)
        s.press(switch)
        wait_for(lambda: switch.name == "EQ OFF", 5, "the switch to read EQ OFF")
        settling = []
        wait_for(lambda: settling.append(band_contrast(s, centre) - before) or abs(settling[-1]) < GONE_DB, 10,
                 "the lift to go with the equalizer off", interval=0)
        left = band_contrast(s, centre) - before
        log("EQ OFF: %.2f dB left of the lift" % left)
        assert abs(left) < GONE_DB, "%.2f dB of the lift stays with the equalizer off" % left
        s.press(switch)
        wait_for(lambda: switch.name == "EQ ON", 5, "the switch to read EQ ON")

        # A preset saved under a new name, flattened, and chosen again.
        s.set_value(sliders[OTHER_BAND], OTHER_GAIN)
        wanted = {n: 0 for n in sliders}
        wanted.update({BAND: GAIN, OTHER_BAND: OTHER_GAIN})
        positions = lambda: {n: int(s.value(x)) for n, x in sliders.items()}
        wait_equal(positions, wanted, 5, "the two edits on the sliders")
        s.press(s.find(window, "Preset", pyatspi.ROLE_LABEL))
        manager = s.wait_window(tonalis, "Save/Load Equalizer Presets")
        # (The combo box is named by its current text, as an editable one is.)
        combo = s.find(manager, role=pyatspi.ROLE_COMBO_BOX)
        edit = s.find(combo, role=pyatspi.ROLE_TEXT)
        edit.queryEditableText().setTextContents(PRESET)
        s.press(s.find(manager, "Save Preset", pyatspi.ROLE_PUSH_BUTTON))
        listed = lambda: [n.strip() for n in s.names(s.find_all(combo, pyatspi.ROLE_LIST_ITEM))]
        wait_for(lambda: PRESET in listed(), 5, "%r in the preset list" % PRESET)
        log("saved preset %r; the list holds %s" % (PRESET, listed()))

        s.press(flat)
        wait_for(lambda: all(v == 0 for v in positions().values()), 5, "the sliders flat")
        # Chosen again by typing its name over the edit, as a list entry's toggle does not choose it
        # while the list is closed.
        edit.queryEditableText().setTextContents("")
        edit.queryEditableText().setTextContents(PRESET)
        wait_equal(positions, wanted, 5, "the preset's sliders back")
        log("preset %r loaded back: band %d at %d, band %d at %d" % (PRESET, BAND, GAIN, OTHER_BAND, OTHER_GAIN))
        s.press(s.find(manager, "Close", pyatspi.ROLE_PUSH_BUTTON))

        # "Zoom Equalizer" shows the band range and the Q factor.
        # The edits share their names with the captions beside them.
        edits = [s.find_all(window, predicate=lambda a, name=name: a.name == name and a.getRole() != pyatspi.ROLE_LABEL)
                 for name in ("Start Freq.", "End Freq.", "Q Factor")]
        assert all(len(e) == 1 for e in edits), "the band range edits: %s" % [[a.getRoleName() for a in e] for e in edits]
        edits = [e[0] for e in edits]
        log("band range edits: %s" % [e.getRoleName() for e in edits])
        showing = lambda a: a.getState().contains(pyatspi.STATE_SHOWING)
        assert not any(showing(e) for e in edits), "the band range shows before Zoom Equalizer"
        s.press(s.find(window, "Zoom Equalizer", pyatspi.ROLE_PUSH_BUTTON))
        wait_for(lambda: all(showing(e) for e in edits), 5, "the three edits of Zoom Equalizer")
        values = [s.value(e) for e in edits]
        assert values == [20, 20000, 6], "the band range reads %s" % values
        log("Zoom Equalizer shows start %g, end %g, Q %g" % tuple(values))

        s.menu(window, "&Data", "&Exit")
        code = s.wait_exit(tonalis, 30)
        assert code == 0, "tonalis ended with %s:\n%s" % (code, s.program_log("tonalis"))
    print("bands walkthrough passed")


if __name__ == "__main__":
    main(sys.argv[1])
