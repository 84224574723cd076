#!/usr/bin/env bash
# The Ostrevane LV2 in guitarix (Debian 12's 0.44.1), as a guitarist meets it, in one run of guitarix on a virtual
# display with a JACK server and a home folder of the test's own, driven through guitarix's JSON-RPC port:
#   - guitarix lists the plug-in among the LADSPA/LV2 plug-ins it can load (it leaves out, without a word, one whose
#     required features or ports it cannot serve);
#   - ticked in that list (what the "LADSPA/LV2 plugins" window's OK does: the list saved, guitarix's plug-ins
#     reloaded) and put into the mono rack, the unit runs, with the eleven parameters as its controls, in order, with
#     their names, ranges and defaults;
#   - plucked notes played into guitarix ring on as the feedback tone at the unit's defaults, and once its Mix is
#     set to 0 through guitarix they are only the dry notes: a control set in guitarix reaches the plug-in.
#
# usage: guitarix_test.sh LV2_FOLDER SCRATCH JACK_PROBE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../desktop/session.sh"

folder=$1 scratch=$2 probe=$3
uri=https://mirelska.example/plugins/ostrevane

for program in guitarix python3 jackd; do
  command -v "$program" >/dev/null || fail "no $program: install it (scripts/setup.sh does)"
done
[ -f "$folder/Ostrevane.lv2/manifest.ttl" ] || fail "no Ostrevane.lv2 in $folder"

rm -rf "$scratch" && mkdir -p "$scratch"
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_CACHE_HOME=$scratch/home/.cache
# (guitarix makes its own folder in there but not the folder itself)
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
export LV2_PATH="$folder:/usr/lib/lv2"

# A JSON-RPC client for guitarix. Its answers are one line each; load_ladspalist's result is two values written
# side by side without brackets (not JSON), so results are read leniently.
#   gx_rpc listed URI         the plug-in's entry in guitarix's list: "NAME<TAB>CONTROL PORTS"; fails if absent
#   gx_rpc add URI            ticks it in the list, reloads guitarix's plug-ins, puts the unit into the mono rack and
#                             switches it on; prints the unit's id
#   gx_rpc unit UNIT          whether the unit is in the rack's running mono chain ("running" or "absent"), then its
#                             controls by port index: "INDEX<TAB>NAME<TAB>LOWER<TAB>UPPER<TAB>VALUE[<TAB>CHOICES]"
#   gx_rpc set ID VALUE       sets a parameter as guitarix's knobs do; prints the value read back
#   gx_rpc wait               waits up to 60 s for the port to answer
read -r -d '' rpc_client <<'EOF' || true
import json, re, socket, sys, time
from urllib.parse import unquote

port, command, args = int(sys.argv[1]), sys.argv[2], sys.argv[3:]

def connect():
    return socket.create_connection(("127.0.0.1", port), timeout=60)

if command == "wait":
    deadline = time.time() + 60
    while True:
        try:
            connect().close()
            break
        except OSError:
            if time.time() > deadline:
                sys.exit("guitarix's JSON-RPC port did not open in 60 s")
            time.sleep(0.25)
    sys.exit(0)

sock, pending, calls = connect(), b"", 0

def send(message):
    sock.sendall((json.dumps(dict(jsonrpc="2.0", **message)) + "\n").encode())

def notify(method, params):
    send(dict(method=method, params=params))

def call(method, params=()):
    global pending, calls
    calls += 1
    send(dict(method=method, params=list(params), id=calls))
    while True:
        while b"\n" not in pending:
            data = sock.recv(1 << 20)
            if not data:
                sys.exit("guitarix closed its JSON-RPC connection during " + method)
            pending += data
        line, _, pending = pending.partition(b"\n")
        line = line.decode()
        head = re.match(r'\{"jsonrpc": "2.0","id": "?(\w+)"?,"(result|error)": ', line)
        if head and head.group(1) in (str(calls), "null"):
            break
    if head.group(2) == "error":
        sys.exit("guitarix answered %s with %s" % (method, line[head.end():-1]))
    body = line[head.end():-1]
    try:
        return json.loads(body)
    except ValueError:
        return json.loads("[" + body + "]")

def loadable():
    not_found, plugins = call("load_ladspalist")
    return plugins

def entry(plugins, uri):
    found = [p for p in plugins if p.get("path") == uri and p.get("is_lv2")]
    if not found:
        sys.exit("guitarix does not list %s among its %d LADSPA/LV2 plug-ins" % (uri, len(plugins)))
    return found[0]

if command == "listed":
    plugin = entry(loadable(), args[0])
    print("%s\t%d" % (plugin["Name"], len(plugin["ctrl_ports"])))
elif command == "add":
    plugins = loadable()
    plugin = entry(plugins, args[0])
    plugin["active"] = plugin["active_set"] = 1
    notify("save_ladspalist", [plugins])
    call("ladspaloader_update_plugins")
    # (guitarix names the unit "lv2_" and the URI with its punctuation %-escaped)
    units = [p["id"] for p in call("pluginlist") if p["id"].startswith("lv2_") and unquote(p["id"][4:]) == args[0]]
    if not units:
        sys.exit("after the list was saved and reloaded, guitarix has no unit for " + args[0])
    unit = units[0]
    notify("insert_rack_unit", [unit, "", 0])
    notify("set", [unit + ".on_off", 1])
    print(unit)
elif command == "unit":
    unit = args[0]
    chain = call("get", ["sys.active_mono_plugins"])["sys.active_mono_plugins"]
    print("running" if unit in [p["id"] for p in chain if p["on_off"]] else "absent")
    controls = call("queryunit", [unit])
    for key, state in controls.items():
        index = key[len(unit) + 1:]
        if not index.isdigit():
            continue  # guitarix's own controls of every unit (on/off, position, dry/wet)
        fields = [index, state["name"].replace("\n", " "), state.get("lower_bound"), state.get("upper_bound"),
                  state["value"][key]]
        if "value_names" in state:
            fields.append(",".join(label for _, label in state["value_names"]))
        print("\t".join("%g" % f if isinstance(f, (int, float)) else str(f) for f in fields))
elif command == "set":
    notify("set", [args[0], float(args[1])])
    print("%g" % call("get", [args[0]])[args[0]])
EOF
gx_rpc() { python3 -c "$rpc_client" "$rpc_port" "$@" 2>&1; }

# A port no one listens on now, for guitarix to open.
rpc_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

SECONDS=0
start_display
JACK_HOLD_START_LOCK=1 start_jack "ostrevane-guitarix-$$"
log=$scratch/guitarix.log
start_in_session "$log" guitarix --rpcport="$rpc_port" --log-terminal
guitarix=$SESSION
gx_rpc wait || { tail -n 20 "$log"; fail "guitarix did not open its JSON-RPC port"; }
for _ in $(seq 1 100); do jack_lsp 2>/dev/null | grep -q '^gx_head_fx:out_0$' && break; sleep 0.1; done
release_jack_start
jack_lsp | grep -q '^gx_head_amp:in_0$' || fail "guitarix has no JACK input: $(jack_lsp | paste -sd ' ')"

# guitarix says why when it cannot instantiate an LV2 it was asked to load.
refused() { grep -i 'cant init plugin\|lv2.*\(error\|fail\)' "$log" | head -n 5 || true; }

listed=$(gx_rpc listed "$uri") || fail "$listed"
IFS=$'\t' read -r name ports <<<"$listed"
# The eleven parameters and the latency, free-wheeling and enabled ports: guitarix makes a control of each.
[ "$name" = Ostrevane ] && [ "$ports" = 14 ] ||
  fail "guitarix lists $uri as '$name' with $ports control ports (expected Ostrevane with 14)"
echo "ok: guitarix lists Ostrevane among its loadable LV2 plug-ins ($ports control ports) [${SECONDS} s]"

unit=$(gx_rpc add "$uri") || fail "$unit"
sleep 1
[ -z "$(refused)" ] || fail "guitarix could not load the plug-in: $(refused)"
kill -0 "$guitarix" 2>/dev/null || { tail -n 20 "$log"; fail "guitarix ended when the plug-in was added"; }
gx_rpc unit "$unit" >"$scratch/unit.txt" || fail "guitarix does not describe the unit: $(cat "$scratch/unit.txt")"
[ "$(head -n 1 "$scratch/unit.txt")" = running ] || fail "the unit $unit is not in guitarix's running mono chain"
# Port index, name, range and default of each parameter; the harmonic mode a choice of its four modes.
expected=$(
  cat <<'EOF'
7	Feedback Amount	0	1	0.5
8	Sensitivity	0	1	0.6
9	Attack	0.05	8	0.4
10	Release	0.05	6	1.2
11	Harmonic Mode	0	3	Natural	Natural,Fundamental,Octave,Upper Harmonic
12	Mix	0	1	0.5
13	Output Gain	-18	6	0
14	Gate Threshold	-60	-20	-40
15	Stability	0	1	0.5
16	Growl	0	1	0.35
17	Wander	0	1	0.35
EOF
)
controls=$(awk -F'\t' 'NR > 1 && $1 >= 7' "$scratch/unit.txt" | sort -n)
[ "$controls" = "$expected" ] ||
  fail "the unit's parameter controls differ from the plug-in's:"$'\n'"$(diff <(echo "$expected") <(echo "$controls") || true)"
echo "ok: ticked and put into the rack, the unit runs with the eleven parameters as controls, names, ranges and" \
  "defaults as the plug-in's [${SECONDS} s]"

# Three plucked notes (4 s each) in guitarix's input, its output recorded: at the defaults the notes ring on as the
# feedback tone.
listen() { timeout 60 "$probe" gx_head_amp:in_0 gx_head_fx:out_0 2>&1 || true; }
late_levels() { sed -n 's/.*capture [0-9.]* early, \([0-9.]*\) late.*/\1/p' <<<"$1" | awk '{ s += $1 } END { print s + 0 }'; }
at_defaults=$(listen)
echo "$at_defaults" >"$scratch/probe-defaults.txt"
grep -q 'capture: sounding.*feedback tone on every note' <<<"$at_defaults" ||
  fail "at the unit's defaults, guitarix's output has no feedback tone on every note: $(tail -n 4 <<<"$at_defaults" | paste -sd ' ')"
echo "ok: at the defaults the notes through guitarix ring on as the feedback tone [${SECONDS} s]"

mix=$(gx_rpc set "$unit.12" 0) || fail "$mix"
[ "$mix" = 0 ] || fail "guitarix reads Mix back as $mix after setting it to 0"
dry=$(listen)
echo "$dry" >"$scratch/probe-dry.txt"
grep -q 'capture: sounding' <<<"$dry" || fail "with Mix at 0 guitarix's output is silent: $(tail -n 1 <<<"$dry")"
! grep -q '(feedback tone)' <<<"$dry" ||
  fail "with Mix set to 0 through guitarix, a note still rings on: $(grep '(feedback tone)' <<<"$dry" | head -n 1)"
loud=$(late_levels "$at_defaults") quiet=$(late_levels "$dry")
awk -v l="$loud" -v q="$quiet" 'BEGIN { exit !(q * 3 < l) }' ||
  fail "Mix at 0 left the notes' tails nearly as loud ($quiet against $loud at the defaults)"
echo "ok: Mix set to 0 through guitarix leaves the dry notes (tails $quiet against $loud at the defaults) [${SECONDS} s]"
[ -z "$(refused)" ] || fail "guitarix reported: $(refused)"
