#!/usr/bin/env bash
# Tonalis's offline jobs against the tools our users would otherwise pick, in one run on the same
# 5-minute stereo 44.1 kHz music-like file (pink noise, a chord, a high tone and a beat, made by
# sox into a temporary folder):
#   refresh MP3 -> MP3 (equalizer + plug-in + 320 kbit/s)  vs ffmpeg superequalizer + libmp3lame,
#                                                              sox equalizer x31 + mp3
#   equalizer alone WAV -> WAV                              vs sox equalizer x31, ffmpeg firequalizer,
#                                                              ffmpeg superequalizer
# (refresh and the equalizer alone in both modes: the band equalizer and --accurate)
#   normalize                                               vs sox --norm
#   convert MP3 -> WAV                                      vs mpg123 -w
#   encode WAV -> MP3 at 320 kbit/s                         vs lame -b 320
#   batch of 20 MP3 files (15 s each), --jobs 2             vs a shell loop of ffmpeg (and the
#                                                              same loop two at a time)
# Each figure is the best wall time of ROUNDS runs, the tools taking turns within each round so
# that a busy machine hurts all of them alike, with that run's CPU time beside it. The ratio is the
# peer's time divided by ours: above 1 means tonalis-cli is faster. The goals at the end compare
# with the fastest peer doing comparable work.
#
# The peers do comparable work: the 31 sox bands sit on our band centres with our band width and
# the preset's gains; ffmpeg's superequalizer has 18 fixed bands, which get the preset's gains
# interpolated at their centres; firequalizer gets our 31 centres as its gain entries. Every MP3 is
# CBR 320 kbit/s, encoder quality 2, plain stereo, as our encoder writes (sox cannot choose the
# stereo mode; its joint stereo costs about a quarter less encoder time). The ffmpeg batch peers
# transcode and copy the tag without a processing stage of their own, the least work comparable
# to ours.
#
# Usage: bench/peers.sh            TONALIS_CLI=path overrides build/cli/tonalis-cli;
#                                  ROUNDS (default 3) and SECONDS_LONG (default 300) shrink a run.
# Needs sox (with mp3 support for the sox refresh line), ffmpeg/ffprobe, lame, mpg123, awk.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
cli="${TONALIS_CLI:-$here/build/cli/tonalis-cli}"
rounds="${ROUNDS:-3}"
length="${SECONDS_LONG:-300}"
preset="Loudness"
batch_files=20

for tool in sox ffmpeg ffprobe lame mpg123 awk; do
    command -v "$tool" >/dev/null || { echo "peers.sh: $tool is needed (scripts/setup installs it)" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "peers.sh: no tonalis-cli at $cli (run scripts/build, or set TONALIS_CLI)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Our program folder and settings live in the temporary folder: the user's are never touched.
export TONALIS_HOME="$work/home" TONALIS_CONFIG_DIR="$work/config"
mkdir -p "$work/src" "$work/out" "$work/kept" "$work/batch" "$TONALIS_CONFIG_DIR"

echo "tonalis-cli: $cli"
echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "peers: $(sox --version 2>&1 | awk '{print $2, $3}'), ffmpeg $(ffmpeg -version | awk 'NR == 1 {print $3}')," \
    "lame $(lame --version | awk 'NR == 1 {print $4}'), mpg123 $(mpg123 --version | awk '{print $2}')"

# ---- the material ----------------------------------------------------------------------------
# A 0.5 s kick (a falling sine with a quick decay) repeated, over pink noise, an A-minor chord and
# a high tone; the sum peaks at -6 dBFS so that normalize has real work to do.
sox -n -r 44100 -c 2 -b 16 "$work/beat.wav" synth 0.12 sine 90:40 fade q 0.005 0.12 0.1 \
    pad 0 0.38 repeat $((length * 2 - 1))
sox -n -r 44100 -c 2 -b 16 "$work/bed.wav" synth "$length" pinknoise synth "$length" sine mix 220 \
    synth "$length" sine mix 262 synth "$length" sine mix 330 synth "$length" sine mix 2637 \
    tremolo 3 40
sox -m "$work/bed.wav" "$work/beat.wav" "$work/src/in.wav" gain -n -6
rm "$work/bed.wav" "$work/beat.wav"
lame --quiet -b 320 -q 2 -m s "$work/src/in.wav" "$work/src/in.mp3"
# The batch: the same 5 minutes cut into 20 MP3 files with ID3v1 tags, as a user's album would be.
piece=$((length / batch_files))
for ((i = 0; i < batch_files; i++)); do
    n=$(printf '%02d' $((i + 1)))
    sox "$work/src/in.wav" "$work/batch/part$n.wav" trim $((i * piece)) "$piece"
done
# shellcheck disable=SC2016 # the script runs in the child shell
printf '%s\n' "$work"/batch/part*.wav | xargs -P 2 -I{} sh -c \
    'lame --quiet -b 320 -q 2 -m s --id3v1-only --tt "$(basename "$1" .wav)" --ta Peers "$1" "${1%.wav}.mp3" && rm "$1"' _ {}
echo "material: ${length} s stereo 44.1 kHz 16-bit ($(stat -c %s "$work/src/in.wav") bytes WAV," \
    "$(stat -c %s "$work/src/in.mp3") bytes MP3 at 320 kbit/s); batch: $batch_files MP3 files of $piece s"

# ---- the preset, mirrored for the peers ------------------------------------------------------
centres=(20 25 31 39 50 63 79 100 126 158 200 251 316 399 502 632 796 1002 1261 1588 2000 2517 3169
    3990 5023 6324 7962 10023 12619 15886 20000)
mapfile -t gains < <("$cli" presets show "$preset" | awk -F= '/^[0-9]+=/ {print $2}')
[ "${#gains[@]}" -eq 31 ] || { echo "peers.sh: 'presets show $preset' did not give 31 gains" >&2; exit 1; }
# Our bands are quality 6 on a 1/3-octave grid from 20 Hz to 20 kHz: each is 1/(r + 6) of its centre
# wide, r = 30 / log2(1000) bands per octave, which is a peaking filter's Q.
q=$(awk 'BEGIN { printf "%.2f", 30 / (log(1000) / log(2)) + 6 }')
sox_eq=()
fir_entries=""
for i in "${!centres[@]}"; do
    sox_eq+=(equalizer "${centres[i]}" "${q}q" "${gains[i]}")
    fir_entries+="entry(${centres[i]},${gains[i]});"
done
firequalizer="firequalizer=gain_entry='${fir_entries%;}'"
# superequalizer's 18 fixed centres get the preset's dB gains interpolated on a log-frequency
# scale, as linear factors.
superequalizer="superequalizer=$(
    printf '%s\n' "${centres[*]}" "${gains[*]}" | awk '
        NR == 1 { n = split($0, f, " ") } NR == 2 { split($0, g, " ") }
        END {
            split("65 92 131 185 262 370 523 740 1047 1480 2093 2960 4186 5920 8372 11840 16744 20000", c, " ")
            for (b = 1; b <= 18; ++b) {
                x = log(c[b]); db = g[n]
                for (i = 1; i < n; ++i)
                    if (c[b] <= f[i + 1]) {
                        t = (x - log(f[i])) / (log(f[i + 1]) - log(f[i])); db = g[i] + t * (g[i + 1] - g[i]); break
                    }
                printf "%s%db=%.4f", (b > 1 ? ":" : ""), b, exp(db / 20 * log(10))
            }
        }')"
echo "preset $preset: ${gains[*]} dB; sox bands at Q $q"

# ---- can this sox read and write MP3? ----------------------------------------------------------
sox_mp3=yes
if ! { sox -n -r 44100 -c 2 "$work/probe.mp3" synth 0.2 sine 440 && sox "$work/probe.mp3" -n; } >/dev/null 2>&1; then
    sox_mp3=no
    echo "note: this sox cannot read or write MP3; its refresh line runs WAV -> WAV (no encode)"
fi
rm -f "$work/probe.mp3"

# ---- the jobs (each writes into $work/out; the batch into $work/dest) ----------------------------
ffquiet=(ffmpeg -nostdin -hide_banner -loglevel error -y)
lame_like=(-c:a libmp3lame -b:a 320k -compression_level 2 -joint_stereo 0)

ours_refresh_mp3() { "$cli" refresh "$work/src/in.mp3" --preset "$preset" --force --quiet; }
ffmpeg_refresh_mp3() { "${ffquiet[@]}" -i "$work/src/in.mp3" -af "$superequalizer" "${lame_like[@]}" "$work/out/ffmpeg_eq.mp3"; }
sox_refresh_mp3() {
    if [ "$sox_mp3" = yes ]; then
        sox "$work/src/in.mp3" -C 320.2 "$work/out/sox_eq.mp3" "${sox_eq[@]}"
    else
        sox "$work/src/in.wav" "$work/out/sox_eq.wav" "${sox_eq[@]}"
    fi
}
ours_refresh_mp3_accurate() { "$cli" refresh "$work/src/in.mp3" --accurate --preset "$preset" --force --quiet; }
ours_eq_wav() { "$cli" refresh "$work/src/in.wav" --no-plugin --wav --preset "$preset" --force --quiet; }
ours_eq_wav_accurate() {
    "$cli" refresh "$work/src/in.wav" --accurate --no-plugin --wav --preset "$preset" --force --quiet
}
sox_eq_wav() { sox "$work/src/in.wav" "$work/out/sox_eq.wav" "${sox_eq[@]}"; }
ffmpeg_eq_wav() { "${ffquiet[@]}" -i "$work/src/in.wav" -af "$firequalizer" -c:a pcm_s16le "$work/out/ffmpeg_fir.wav"; }
ffmpeg_supereq_wav() {
    "${ffquiet[@]}" -i "$work/src/in.wav" -af "$superequalizer" -c:a pcm_s16le "$work/out/ffmpeg_super.wav"
}
ours_normalize() { "$cli" normalize "$work/src/in.wav" "$work/out/norm.wav" --force; }
sox_normalize() { sox --norm "$work/src/in.wav" "$work/out/sox_norm.wav"; }
ours_convert() { "$cli" convert "$work/src/in.mp3" "$work/out/conv.wav"; }
mpg123_convert() { mpg123 -q -w "$work/out/mpg123.wav" "$work/src/in.mp3"; }
ours_encode() { "$cli" encode "$work/src/in.wav" "$work/out/enc.Mp3" --bitrate 320 --force; }
lame_encode() { lame --quiet -b 320 -q 2 -m s "$work/src/in.wav" "$work/out/lame.mp3"; }
ours_batch() {
    mkdir "$work/dest" &&
        "$cli" batch "$work/batch" --dest "$work/dest" --bitrate 320 --jobs 2 --quiet
}
ffmpeg_loop() {
    mkdir "$work/dest_ff" || return 1
    local f
    for f in "$work"/batch/*.mp3; do
        "${ffquiet[@]}" -i "$f" "${lame_like[@]}" -write_id3v1 1 "$work/dest_ff/$(basename "$f")" || return 1
    done
}
ffmpeg_xargs() {
    mkdir "$work/dest_ff2" || return 1
    (cd "$work/batch" && printf '%s\n' *.mp3 |
        xargs -P 2 -I{} "${ffquiet[@]}" -i {} "${lame_like[@]}" -write_id3v1 1 "$work/dest_ff2/{}")
}

# ---- timing --------------------------------------------------------------------------------
# The outputs of earlier runs are moved aside (and written out) before a timed run, so that no
# tool pays for the file system freeing the file it replaces: about 40 ms for a 50 MB WAV here.
clear_outputs() {
    local f
    for f in "$work"/out/* "$work"/src/in_EQ.*; do
        [ -e "$f" ] && mv -f "$f" "$work/kept/"
    done
    rm -rf "$work/dest" "$work/dest_ff" "$work/dest_ff2"
    sync
}
timed() { # runs the job "$1" once; prints its wall and CPU (user + system) seconds, or FAIL and why
    local TIMEFORMAT='%R %U %S' t
    clear_outputs
    if t=$({ time "$1" >/dev/null 2>"$work/err"; } 2>&1); then
        awk -v t="$t" 'BEGIN { split(t, v, " "); printf "%s %.3f\n", v[1], v[2] + v[3] }'
    else
        echo "FAIL $(head -1 "$work/err")"
    fi
}
declare -A best cpu failed why measured
# compare TITLE LABEL JOB [LABEL JOB]...: the first job is ours; prints each best wall time with
# its CPU time (a wall time well above the CPU time is time spent waiting) and, for the peers, the
# ratio peer / ours. A run that fails is reported; the best of the others still counts. A job
# measured by an earlier comparison (a peer compared with both our modes) is not run again.
compare() {
    local title=$1 r i t job
    shift
    local -a labels=() jobs=()
    while (($#)); do
        labels+=("$1")
        jobs+=("$2")
        shift 2
    done
    local -A again=()
    for job in "${jobs[@]}"; do
        [ -z "${measured[$job]:-}" ] && again[$job]=1
    done
    for ((r = 0; r < rounds; r++)); do
        for job in "${jobs[@]}"; do
            [ -z "${again[$job]:-}" ] && continue
            t=$(timed "$job")
            if [[ $t == FAIL* ]]; then
                failed[$job]=$((${failed[$job]:-0} + 1))
                why[$job]=${t#FAIL }
            elif [ -z "${best[$job]:-}" ] || awk -v a="${t% *}" -v b="${best[$job]}" 'BEGIN { exit !(a < b) }'; then
                best[$job]=${t% *}
                cpu[$job]=${t#* }
            fi
        done
    done
    for job in "${jobs[@]}"; do measured[$job]=1; done
    echo
    echo "$title"
    local ours=${best[${jobs[0]}]:-}
    for i in "${!jobs[@]}"; do
        job=${jobs[i]}
        t=${best[$job]:-}
        if [ -z "$t" ]; then
            printf '  %-46s FAILED: %s\n' "${labels[i]}" "${why[$job]}"
            continue
        fi
        printf '  %-46s %8.3f s (cpu %7.3f s)' "${labels[i]}" "$t" "${cpu[$job]}"
        if ((i > 0)) && [ -n "$ours" ]; then
            printf '   ratio %5.2f' "$(awk -v p="$t" -v o="$ours" 'BEGIN { print p / o }')"
        fi
        echo
        if [ -n "${failed[$job]:-}" ]; then
            printf '  %-46s %d of %d runs FAILED: %s\n' "" "${failed[$job]}" "$rounds" "${why[$job]}"
        fi
    done
}
# goal TEXT OURS FACTOR PEER...: whether ours is at least FACTOR times as fast as the fastest peer.
goal() {
    local text=$1 ours=${best[$2]:-} factor=$3 fastest="" job
    shift 3
    for job in "$@"; do
        [ -z "${best[$job]:-}" ] && continue
        if [ -z "$fastest" ] || awk -v a="${best[$job]}" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then fastest=${best[$job]}; fi
    done
    if [[ -z $ours || -z $fastest ]]; then
        printf '  %-62s not measured\n' "$text"
    else
        awk -v t="$text" -v o="$ours" -v p="$fastest" -v k="$factor" \
            'BEGIN { printf "  %-62s %5.2f  %s\n", t, p / o, (p / o >= k ? "met" : "NOT met") }'
    fi
}

echo
echo "best of $rounds runs, wall time; ratio = peer's time / ours (above 1: tonalis-cli is faster)"
sox_refresh_label="sox equalizer x31 + mp3 320 kbit/s"
[ "$sox_mp3" = yes ] || sox_refresh_label="sox equalizer x31, WAV -> WAV (no mp3 here)"
compare "refresh MP3 -> MP3 (equalizer + plug-in + 320 kbit/s encode)" \
    "tonalis-cli refresh --preset $preset" ours_refresh_mp3 \
    "ffmpeg superequalizer + libmp3lame 320k" ffmpeg_refresh_mp3 \
    "$sox_refresh_label" sox_refresh_mp3
compare "refresh MP3 -> MP3, accurate equalizer" \
    "tonalis-cli refresh --accurate --preset $preset" ours_refresh_mp3_accurate \
    "ffmpeg superequalizer + libmp3lame 320k" ffmpeg_refresh_mp3 \
    "$sox_refresh_label" sox_refresh_mp3
compare "equalizer alone WAV -> WAV" \
    "tonalis-cli refresh --no-plugin --wav" ours_eq_wav \
    "sox equalizer x31" sox_eq_wav \
    "ffmpeg firequalizer (31 entries)" ffmpeg_eq_wav \
    "ffmpeg superequalizer (18 bands)" ffmpeg_supereq_wav
compare "equalizer alone WAV -> WAV, accurate equalizer" \
    "tonalis-cli refresh --accurate --no-plugin --wav" ours_eq_wav_accurate \
    "sox equalizer x31" sox_eq_wav \
    "ffmpeg firequalizer (31 entries)" ffmpeg_eq_wav \
    "ffmpeg superequalizer (18 bands)" ffmpeg_supereq_wav
compare "normalize WAV -> WAV" \
    "tonalis-cli normalize" ours_normalize \
    "sox --norm" sox_normalize
compare "convert MP3 -> WAV" \
    "tonalis-cli convert" ours_convert \
    "mpg123 -w" mpg123_convert
compare "encode WAV -> MP3 320 kbit/s" \
    "tonalis-cli encode --bitrate 320" ours_encode \
    "lame -b 320 -q 2 -m s" lame_encode
if "$cli" batch --help >/dev/null 2>&1; then
    compare "batch of $batch_files MP3 files ($piece s each) -> MP3 320 kbit/s" \
        "tonalis-cli batch --jobs 2" ours_batch \
        "ffmpeg in a shell loop (one at a time)" ffmpeg_loop \
        "ffmpeg, two at a time (xargs -P 2)" ffmpeg_xargs
else
    echo
    echo "batch of $batch_files MP3 files: skipped, this tonalis-cli has no batch command yet"
fi

echo
echo "goals (ratio against the fastest peer doing comparable work):"
goal "refresh at least as fast as the fastest peer" ours_refresh_mp3 1 ffmpeg_refresh_mp3 sox_refresh_mp3
goal "refresh --accurate at least as fast as the fastest peer" ours_refresh_mp3_accurate 1 ffmpeg_refresh_mp3 \
    sox_refresh_mp3
goal "equalizer alone at least twice as fast as the fastest peer" ours_eq_wav 2 sox_eq_wav ffmpeg_eq_wav \
    ffmpeg_supereq_wav
goal "accurate equalizer alone at least twice as fast as the fastest peer" ours_eq_wav_accurate 2 sox_eq_wav \
    ffmpeg_eq_wav ffmpeg_supereq_wav
goal "batch at least as fast as the fastest peer" ours_batch 1 ffmpeg_loop ffmpeg_xargs

# What the jobs wrote, so that a fast figure from a broken output shows.
echo
echo "outputs (duration in seconds; the source is $length s):"
clear_outputs
for f in "$work"/kept/*; do
    [ -e "$f" ] || continue
    d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f" 2>/dev/null || true)
    printf '  %-16s %10s bytes  %s s\n' "$(basename "$f")" "$(stat -c %s "$f")" "${d:-?}"
done
for d in dest dest_ff dest_ff2; do
    [ -d "$work/$d" ] || continue
    printf '  %-16s %s files\n' "$d/" "$(find "$work/$d" -type f | wc -l)"
done
echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
