#!/usr/bin/env bash
# The renderer's command line, end to end.
#   render_test.sh outputs|errors|long RENDERER WAVTOOL SCRATCH_DIR CHECKS
# outputs: what successful renders write (WAV, trace, state) and that options take effect.
# errors:  a table of bad command lines and lying input files; each must fail within a second with exit code 2, one
#          line on stderr naming the problem, nothing on stdout and no file (final or temporary) left behind.
# long:    1 and 10 minutes at 96 kHz render within the same memory bound, every frame written; the short one equals
#          a whole-file render sample for sample (CHECKS is the render_checks tool).
set -uo pipefail

part=$1
render=$(realpath "$2")
wavtool=$(realpath "$3")
scratch=$(realpath -m "$4")
checks=$(realpath "$5")

rm -rf "$scratch"
mkdir -p "$scratch/fixtures"
fx="$scratch/fixtures"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Fixtures: 16-bit PCM mono and stereo, 32-bit float stereo, three channels, a cut-off file, a text file; the two
# 16-bit files again as FLAC (Debian's flac encoder) and as AIFF (decoded from that FLAC), cut-off and damaged ones.
"$wavtool" write "$fx/mono16.wav" pcm16 1 44100 3 || exit 1
"$wavtool" write "$fx/stereo16.wav" pcm16 2 44100 1.5 || exit 1
"$wavtool" write "$fx/stereo-float.wav" float32 2 48000 3 || exit 1
"$wavtool" write "$fx/three.wav" pcm16 3 44100 1 || exit 1
cp "$fx/stereo16.wav" "$fx/truncated.wav" && truncate -s -4000 "$fx/truncated.wav"
echo "just some text, not audio" >"$fx/text.wav"
mkdir -p "$fx/folder.wav"
for name in mono16 stereo16; do
    flac --silent --force -o "$fx/$name.flac" "$fx/$name.wav" || exit 1
    flac --silent --force --decode --force-aiff-format -o "$fx/$name.aiff" "$fx/$name.flac" || exit 1
done
cp "$fx/stereo16.flac" "$fx/truncated.flac" && truncate -s -3000 "$fx/truncated.flac"
cp "$fx/stereo16.aiff" "$fx/truncated.aiff" && truncate -s -4000 "$fx/truncated.aiff"
# One byte of the audio changed in the middle: the frame's checksum no longer matches.
cp "$fx/stereo16.flac" "$fx/damaged.flac"
printf '\x55' | dd of="$fx/damaged.flac" bs=1 seek=$(($(stat -c %s "$fx/damaged.flac") / 2)) conv=notrunc status=none
cmp -s "$fx/stereo16.flac" "$fx/damaged.flac" && printf '\xaa' |
    dd of="$fx/damaged.flac" bs=1 seek=$(($(stat -c %s "$fx/damaged.flac") / 2)) conv=notrunc status=none
echo "just some text, not audio" >"$fx/text.flac"

info() { "$wavtool" info "$1"; }

# field NAME INFO_LINE: one value of a wavtool info line.
field() { sed -n "s/.*\b$1=\([0-9]*\).*/\1/p" <<<"$2"; }

# Largest value of a trace column.
column_max() { awk -F, -v c="$2" 'NR > 1 && $c > m { m = $c } END { printf "%g", m }' "$1"; }

run_outputs() {
    local dir="$scratch/outputs"
    mkdir -p "$dir" && cd "$dir" || exit 1

    # The demo phrase: 22.5 s at 48 kHz, mono, 32-bit float; a trace with one row per 512-sample block.
    if ! "$render" --out demo.wav --trace demo.csv >demo.log; then
        fail "demo render failed: $(cat demo.log)"
    fi
    grep -q "^rendered 22.50 s at 48000 Hz to demo.wav" demo.log || fail "demo summary: $(cat demo.log)"
    [[ "$(info demo.wav)" == "format=3 channels=1 rate=48000 bits=32 frames=1080000" ]] ||
        fail "demo WAV: $(info demo.wav)"
    [[ "$(head -n 1 demo.csv)" == "block,sample,state,level,locked_pitch_hz,pitch_hz,confidence,duck_gain" ]] ||
        fail "trace header: $(head -n 1 demo.csv)"
    [[ $(($(wc -l <demo.csv) - 1)) -eq 2110 ]] || fail "trace rows: $(wc -l <demo.csv) lines for 2110 blocks"
    awk -F, 'NR > 1 && ($1 != NR - 2 || $2 != 512 * (NR - 2) || NF != 8 || $3 < 0 || $3 > 5) { bad = 1 }
             END { exit bad }' demo.csv || fail "trace rows are not numbered blocks of 512 samples"
    [[ "$(column_max demo.csv 3)" == 5 && "$(column_max demo.csv 4)" == 0.5 ]] ||
        fail "demo never reached Sustain and Decay at the default feedback amount 0.5"
    [[ "$(ls -A | sort | tr '\n' ' ')" == "demo.csv demo.log demo.wav " ]] || fail "stray files: $(ls -A)"

    # WAV inputs keep their length, channel count and rate; the output is 32-bit float.
    local input in_info out_info
    for input in mono16 stereo16 stereo-float; do
        if ! "$render" --in "$fx/$input.wav" --out "$input-out.wav" >/dev/null; then
            fail "$input: render failed"
            continue
        fi
        in_info=$(info "$fx/$input.wav")
        out_info=$(info "$input-out.wav")
        for name in channels rate frames; do
            [[ "$(field $name "$in_info")" == "$(field $name "$out_info")" ]] ||
                fail "$input: $name differs: in $in_info, out $out_info"
        done
        [[ "$(field format "$out_info") $(field bits "$out_info")" == "3 32" ]] || fail "$input: not float: $out_info"
    done
    # AIFF and FLAC inputs give the very samples of the WAV they were made from.
    for input in mono16 stereo16; do
        for kind in aiff flac; do
            if "$render" --in "$fx/$input.$kind" --out "$input-$kind.wav" >/dev/null; then
                cmp -s "$input-out.wav" "$input-$kind.wav" || fail "$input.$kind: output differs from the WAV input's"
            else
                fail "$input.$kind: render failed"
            fi
        done
    done
    "$render" --in "$fx/mono16.wav" --out-channels 2 --out wide.wav >/dev/null || fail "mono to stereo failed"
    [[ "$(field channels "$(info wide.wav)") $(field frames "$(info wide.wav)")" == "2 132300" ]] ||
        fail "mono to stereo: $(info wide.wav)"

    # An odd block size: one trace row per block, the last one short.
    "$render" --in "$fx/stereo-float.wav" --block 300 --out odd.wav --trace odd.csv >/dev/null || fail "block 300"
    [[ $(($(wc -l <odd.csv) - 1)) -eq 480 ]] || fail "block 300: $(wc -l <odd.csv) trace lines for 480 blocks"
    [[ "$(tail -n 1 odd.csv | cut -d, -f1,2)" == "479,143700" ]] || fail "block 300: last row $(tail -n 1 odd.csv)"

    # --set mix=0 leaves only the soft-clipped dry signal; the default mix does not.
    "$render" --in "$fx/stereo-float.wav" --set mix=0 --out dry.wav >/dev/null || fail "mix=0 render failed"
    "$render" --in "$fx/stereo-float.wav" --out mixed.wav >/dev/null || fail "default render failed"
    awk -v e="$("$wavtool" dry-error "$fx/stereo-float.wav" dry.wav)" 'BEGIN { exit !(e < 1e-6) }' ||
        fail "mix=0 output is not the clipped dry signal"
    awk -v e="$("$wavtool" dry-error "$fx/stereo-float.wav" mixed.wav)" 'BEGIN { exit !(e > 0.01) }' ||
        fail "the default mix output equals the dry signal"

    # --program 2 ("Octave Squeal") sustains at its feedback amount 0.7.
    "$render" --program 2 --out program.wav --trace program.csv >/dev/null || fail "program 2 render failed"
    [[ "$(column_max program.csv 4)" == 0.7 ]] || fail "program 2 level: $(column_max program.csv 4)"

    # State: written after one render and read by the next, it reproduces that render exactly.
    "$render" --program 3 --set mix=0.3 --set harmonic_mode=1 --set attack=0.9 --out first.wav --trace first.csv \
        --state-out state.bin >/dev/null || fail "render with --state-out failed"
    "$render" --state-in state.bin --out second.wav --trace second.csv --state-out state2.bin >/dev/null ||
        fail "render with --state-in failed"
    cmp -s first.wav second.wav || fail "--state-in did not reproduce the output"
    cmp -s first.csv second.csv || fail "--state-in did not reproduce the trace"
    cmp -s state.bin state2.bin || fail "the state did not round-trip"
    cmp -s first.wav demo.wav && fail "the saved settings had no effect"

    # A state with damaged entries: the plug-in drops those and applies the rest; the renderer says which in one
    # warning line and renders. The dropped parameters, like those without an entry, keep the values program 2
    # gave them.
    printf '%s' '<?xml version="1.0" encoding="UTF-8"?><OstrevaneFx><PARAM id="feedback_amount" value="0.8"/>' \
        '<PARAM id="mix" value="nan"/><PARAM id="attack" value="1.5" value="2"/><PARAM id="growl" value="0.9"/>' \
        '</OstrevaneFx>' >damaged.xml
    "$wavtool" wrap-state damaged.xml damaged.bin || exit 1
    if "$render" --program 2 --state-in damaged.bin --out damaged.wav --state-out damaged-after.bin >damaged.log \
        2>damaged.err; then
        [[ $(wc -l <damaged.err) -eq 1 ]] || fail "damaged entries: stderr is not one line: $(cat damaged.err)"
        grep -q '^ostrevane-render: warning: .*damaged.bin.*drops 2 damaged entries.*"mix".*"attack"' damaged.err ||
            fail "damaged entries: warning '$(cat damaged.err)' does not name both"
        grep -q "^rendered" damaged.log || fail "damaged entries: no summary: $(cat damaged.log)"
        [[ "$(field frames "$(info damaged.wav)")" == 1080000 ]] || fail "damaged entries: $(info damaged.wav)"
        local saved value
        saved=$(tr '\0' '\n' <damaged-after.bin)
        for pair in feedback_amount=0.8 growl=0.9 mix=0.45 attack=0.15 gate_threshold=-35; do
            value=$(sed -n "s/.*id=\"${pair%=*}\" value=\"\([^\"]*\)\".*/\1/p" <<<"$saved")
            awk -v a="$value" -v b="${pair#*=}" 'BEGIN { exit !(a != "" && a - b < 1e-5 && b - a < 1e-5) }' ||
                fail "damaged entries: ${pair%=*} is '$value' after the restore, not ${pair#*=}"
        done
    else
        fail "a state with damaged entries was refused: $(cat damaged.err)"
    fi

    # A partial file left by a killed run is replaced, not appended to.
    head -c 5000 /dev/urandom >.stale.wav.partial
    "$render" --in "$fx/mono16.wav" --out stale.wav >/dev/null || fail "render over a stale partial file failed"
    [[ "$(info stale.wav 2>&1)" == "format=3 channels=1 rate=44100 bits=32 frames=132300" ]] ||
        fail "render over a stale partial file: $(info stale.wav 2>&1)"
    [[ -z "$(ls -A | grep partial)" ]] || fail "partial files left: $(ls -A | grep partial)"
}

# expect_error NAME MESSAGE_FRAGMENT ARGS...: run in an empty folder; exit 2, one line naming the problem, no files,
# all within a second.
case_number=0
run_as=()
expect_error() {
    local name=$1 fragment=$2
    shift 2
    case_number=$((case_number + 1))
    local dir="$scratch/case-$case_number"
    mkdir -p "$dir" && chmod 777 "$dir"
    local status started elapsed_ms
    started=$(date +%s%N)
    (cd "$dir" && "${run_as[@]}" "$render" "$@" >"$scratch/stdout" 2>"$scratch/stderr")
    status=$?
    elapsed_ms=$((($(date +%s%N) - started) / 1000000))
    [[ $elapsed_ms -lt 1000 ]] || fail "$name: took $elapsed_ms ms, expected under a second"
    local err
    err=$(cat "$scratch/stderr")
    [[ $status -eq 2 ]] || fail "$name: exit code $status, expected 2 (stderr: $err)"
    [[ $(wc -l <"$scratch/stderr") -eq 1 ]] || fail "$name: stderr is not one line: $err"
    [[ "$err" == "ostrevane-render: "*"$fragment"* ]] || fail "$name: message '$err' lacks '$fragment'"
    [[ ! -s "$scratch/stdout" ]] || fail "$name: wrote to stdout: $(cat "$scratch/stdout")"
    [[ -z "$(ls -A "$dir")" ]] || fail "$name: left files behind: $(ls -A "$dir")"
}

# poke FILE OFFSET HEX: overwrite bytes in place, e.g. poke f.wav 40 'ff ff ff 00'.
poke() {
    local bytes
    bytes=$(sed 's/ *\([0-9a-f][0-9a-f]\)/\\x\1/g' <<<"$3")
    printf "$bytes" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# offset_of FILE TEXT: where TEXT (a chunk name) first occurs in FILE.
offset_of() { grep -obUa "$2" "$1" | head -n 1 | cut -d: -f1; }

# Files that lie in their headers, each made from a valid one: the cases a few thousand mutants of a WAV, an AIFF and
# a FLAC file found, and their neighbours.
make_lying_fixtures() {
    local comm ssnd
    "$wavtool" write "$fx/ext24.wav" pcm24-ext 2 48000 1 || exit 1
    # AIFF: a sample size of 30000 bits (the reader looped forever reading 0 bytes a frame).
    cp "$fx/stereo16.aiff" "$fx/huge-sample-size.aiff"
    comm=$(offset_of "$fx/huge-sample-size.aiff" COMM)
    poke "$fx/huge-sample-size.aiff" $((comm + 14)) '75 30'
    # AIFF: three billion frames announced, in both COMM and SSND, for 260 KB (std::bad_alloc).
    cp "$fx/stereo16.aiff" "$fx/billions.aiff"
    ssnd=$(offset_of "$fx/billions.aiff" SSND)
    poke "$fx/billions.aiff" $((comm + 10)) 'b2 d0 5e 00'
    poke "$fx/billions.aiff" $((ssnd + 4)) 'ff ff ff f0'
    # AIFF: an 'INST' chunk whose size runs far past the end of the file.
    cp "$fx/stereo16.aiff" "$fx/long-chunk.aiff"
    printf 'INST\x7f\xff\xff\xf0' >>"$fx/long-chunk.aiff"
    poke "$fx/long-chunk.aiff" 4 '7f ff ff ff'
    # WAV, plain and extensible: data sizes far beyond the file (the reader allocated and read for seconds).
    cp "$fx/stereo16.wav" "$fx/lying.wav" && poke "$fx/lying.wav" 40 'f0 ff ff ff'
    cp "$fx/ext24.wav" "$fx/lying-ext.wav" && poke "$fx/lying-ext.wav" 64 'f0 ff ff 7f'
    # WAV: a sample size the format has no room for, a block alignment that contradicts the rest, no channels.
    cp "$fx/stereo16.wav" "$fx/bits12.wav" && poke "$fx/bits12.wav" 34 '0c 00'
    cp "$fx/stereo16.wav" "$fx/align.wav" && poke "$fx/align.wav" 32 '06 00'
    cp "$fx/stereo16.wav" "$fx/no-channels.wav" && poke "$fx/no-channels.wav" 22 '00 00'
    # FLAC: its header announces 2^32 - 1 frames (the STREAMINFO total's low 32 bits).
    cp "$fx/stereo16.flac" "$fx/lying.flac" && poke "$fx/lying.flac" 22 'ff ff ff ff'
}

run_errors() {
    make_lying_fixtures
    # Saved states: a real one, the same with another root element, and bytes that are no state at all.
    "$render" --out "$fx/state.wav" --state-out "$fx/state.bin" >/dev/null || exit 1
    sed 's/OstrevaneFx/OtherPlugIn/g' "$fx/state.bin" >"$fx/foreign-state.bin"
    head -c 300 /dev/urandom >"$fx/garbage-state.bin"
    cmp -s "$fx/state.bin" "$fx/foreign-state.bin" && fail "could not make the foreign state fixture"
    # Text JUCE's XML reader cannot take safely: broken UTF-8, a processing instruction inside the root.
    printf '<OstrevaneFx><PARAM id="mix\xff" value="0.3"/></OstrevaneFx>' >"$fx/utf8-state.xml"
    printf '<OstrevaneFx><?x?><PARAM id="mix" value="0.3"/></OstrevaneFx>' >"$fx/instruction-state.xml"
    "$wavtool" wrap-state "$fx/utf8-state.xml" "$fx/utf8-state.bin" || exit 1
    "$wavtool" wrap-state "$fx/instruction-state.xml" "$fx/instruction-state.bin" || exit 1
    { printf 'VC3!' && tail -c +5 "$fx/state.bin"; } >"$fx/magic-state.bin"
    head -c 100 "$fx/state.bin" >"$fx/truncated-state.bin"

    expect_error "missing input file" "does not exist" --in "$fx/nope.wav" --out out.wav
    expect_error "input is a folder" "is a directory" --in "$fx/folder.wav" --out out.wav
    # Files without read permission; root reads any file, so as root the renderer runs as nobody for these.
    cp "$fx/mono16.wav" "$fx/locked.wav" && chmod 000 "$fx/locked.wav"
    cp "$fx/state.bin" "$fx/locked-state.bin" && chmod 000 "$fx/locked-state.bin"
    if [[ $(id -u) -eq 0 ]]; then
        run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        command -v setpriv >/dev/null || run_as=(skip)
    fi
    if [[ "${run_as[*]}" != skip ]]; then
        expect_error "unreadable input" "cannot read input file" --in "$fx/locked.wav" --out out.wav
        expect_error "unreadable state file" "cannot read state file" --state-in "$fx/locked-state.bin" --out out.wav
    else
        echo "note: running as root without setpriv, the unreadable-file cases are left out"
    fi
    run_as=()
    expect_error "not a WAV" "is not a WAV, AIFF or FLAC file" --in "$fx/text.wav" --out out.wav
    expect_error "text named .flac" "is not a WAV, AIFF or FLAC file" --in "$fx/text.flac" --out out.wav
    expect_error "truncated WAV" "is truncated" --in "$fx/truncated.wav" --out out.wav
    expect_error "truncated AIFF" "is truncated" --in "$fx/truncated.aiff" --out out.wav
    expect_error "truncated FLAC" "is truncated: its header announces 66150 frames, the file holds" \
        --in "$fx/truncated.flac" --out out.wav
    expect_error "damaged FLAC" "is damaged" --in "$fx/damaged.flac" --out out.wav
    expect_error "more than two channels" "has 3 channels" --in "$fx/three.wav" --out out.wav
    expect_error "AIFF of 30000-bit samples" "has an unsupported sample size of 30000 bits" \
        --in "$fx/huge-sample-size.aiff" --out out.wav
    expect_error "AIFF announcing billions" "is truncated: its header announces 3000000000 frames, the file holds 66150" \
        --in "$fx/billions.aiff" --out out.wav
    expect_error "AIFF chunk past the end" "is damaged: its 'INST' chunk runs past the end of the file" \
        --in "$fx/long-chunk.aiff" --out out.wav
    expect_error "WAV data past the end" "is truncated: its header announces 1073741820 frames, the file holds 66150" \
        --in "$fx/lying.wav" --out out.wav
    expect_error "extensible WAV data past the end" "is truncated: its header announces 357913938 frames, the file holds 48000" \
        --in "$fx/lying-ext.wav" --out out.wav
    expect_error "WAV of 12-bit samples" "has an unsupported sample size of 12 bits" --in "$fx/bits12.wav" --out out.wav
    expect_error "WAV block alignment" "has a block alignment of 6 bytes; 2 channel(s) of 16 bits take 4" \
        --in "$fx/align.wav" --out out.wav
    expect_error "WAV without channels" "has 0 channels" --in "$fx/no-channels.wav" --out out.wav
    expect_error "FLAC announcing more" "is truncated: its header announces 4294967295 frames, the file holds 66150" \
        --in "$fx/lying.flac" --out out.wav
    expect_error "unknown option" "unknown option '--volume'" --volume 3 --out out.wav
    expect_error "unknown parameter" "unknown parameter 'loudness'" --set loudness=1 --out out.wav
    expect_error "value above the range" "--set mix=1.5 is outside 0..1" --set mix=1.5 --out out.wav
    expect_error "value below the range" "is outside -60..-20" --set gate_threshold=-80 --out out.wav
    expect_error "choice between indices" "harmonic_mode expects a whole index 0..3" --set harmonic_mode=1.5 \
        --out out.wav
    expect_error "value not a number" "is not a number" --set mix=loud --out out.wav
    expect_error "value with two points" "is not a number" --set mix=0.5.5 --out out.wav
    expect_error "--set without =" "expects ID=VALUE" --set mix --out out.wav
    expect_error "program above 4" "--program must be within 0..4, got 5" --program 5 --out out.wav
    expect_error "program below 0" "--program must be within 0..4, got -1" --program -1 --out out.wav
    expect_error "program not a number" "--program expects a whole number" --program 2x --out out.wav
    expect_error "program a lone sign" "--program expects a whole number" --program - --out out.wav
    expect_error "missing state file" "cannot read state file" --state-in "$fx/nope.bin" --out out.wav
    expect_error "state file is a folder" "cannot read state file" --state-in "$fx/folder.wav" --out out.wav
    expect_error "foreign state" "has the root element <OtherPlugIn>, not <OstrevaneFx>; the plug-in would ignore it" \
        --state-in "$fx/foreign-state.bin" --out out.wav
    expect_error "garbage state" "the plug-in would ignore it" --state-in "$fx/garbage-state.bin" --out out.wav
    expect_error "state in broken UTF-8" "is not well-formed UTF-8; the plug-in would ignore it" \
        --state-in "$fx/utf8-state.bin" --out out.wav
    expect_error "state with an instruction" "processing instruction (\"<?\") inside its root element" \
        --state-in "$fx/instruction-state.bin" --out out.wav
    expect_error "state with another mark" "does not start with the mark \"VC2!\"" \
        --state-in "$fx/magic-state.bin" --out out.wav
    expect_error "state cut short" "is truncated: its header announces" --state-in "$fx/truncated-state.bin" \
        --out out.wav
    expect_error "mono output of a stereo input" "stereo in needs stereo out" --in "$fx/stereo16.wav" \
        --out-channels 1 --out out.wav
    expect_error "three output channels" "--out-channels must be within 1..2" --out-channels 3 --out out.wav
    expect_error "block of 0" "--block must be within 1..65536" --block 0 --out out.wav
    expect_error "rate with a WAV input" "--rate applies to the demo phrase only" --in "$fx/mono16.wav" \
        --rate 96000 --out out.wav
    expect_error "missing --out" "--out FILE is required" --in "$fx/mono16.wav"
    expect_error "--out without a value" "--out needs a value" --in "$fx/mono16.wav" --out
    expect_error "--out followed by an option" "--out needs a value" --out --trace t.csv
    # Failures found only after rendering: the WAV already written to its temporary file must go too.
    expect_error "output folder missing" "cannot write" --in "$fx/mono16.wav" --out nowhere/out.wav
    expect_error "trace folder missing" "cannot write" --in "$fx/mono16.wav" --out out.wav --trace nowhere/t.csv
    expect_error "plot folder missing" "cannot write" --in "$fx/mono16.wav" --out out.wav --plot nowhere/p.svg \
        --state-out s.bin
    expect_error "--plot without a value" "--plot needs a value" --out out.wav --plot
    expect_error "state folder missing" "cannot write" --in "$fx/mono16.wav" --out out.wav \
        --state-out nowhere/s.bin
    [[ $(ls -A "$fx" | grep -c partial) -eq 0 ]] || fail "partial files among the fixtures"
}

# The peak resident size of a render, which streams, may not depend on the input's length. (The whole-file renderer
# peaked at 142 MB for the minute; the streaming one stays near 9 MB for both.)
peak_bound_kb=$((32 * 1024))

run_long() {
    local dir="$scratch/long"
    mkdir -p "$dir" && cd "$dir" || exit 1
    local minutes rss frames
    for minutes in 1 10; do
        "$wavtool" write "in-$minutes.wav" pcm24 2 96000 $((minutes * 60)) || exit 1
        if ! "$wavtool" peak-rss "$render" --in "in-$minutes.wav" --out "out-$minutes.wav" --trace "out-$minutes.csv" \
            --plot "out-$minutes.svg" >"render-$minutes.log" 2>"rss-$minutes.log"; then
            fail "$minutes min: render failed: $(cat "render-$minutes.log" "rss-$minutes.log")"
            continue
        fi
        rss=$(sed -n 's/^peak_rss_kb=//p' "rss-$minutes.log")
        echo "$minutes min at 96 kHz stereo: peak resident size $((rss / 1024)) MB; $(cat "render-$minutes.log")"
        [[ -n "$rss" && $rss -lt $peak_bound_kb ]] ||
            fail "$minutes min: peak resident size ${rss} kB, bound $peak_bound_kb kB"
        frames=$((minutes * 60 * 96000))
        [[ "$(info "out-$minutes.wav")" == "format=3 channels=2 rate=96000 bits=32 frames=$frames" ]] ||
            fail "$minutes min: output $(info "out-$minutes.wav")"
        [[ $(($(wc -l <"out-$minutes.csv") - 1)) -eq $(((frames + 511) / 512)) ]] ||
            fail "$minutes min: $(wc -l <"out-$minutes.csv") trace lines"
        if [[ $minutes -eq 1 ]]; then
            "$checks" whole-file in-1.wav out-1.wav 512 || fail "1 min: the streamed render differs from a whole-file one"
        fi
        rm -f "in-$minutes.wav" "out-$minutes.wav"
    done
}

case "$part" in
outputs) run_outputs ;;
errors) run_errors ;;
long) run_long ;;
*)
    echo "unknown part $part" >&2
    exit 2
    ;;
esac

if [[ $failures -gt 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all $part checks passed"
