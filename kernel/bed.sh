# SPDX-License-Identifier: LGPL-2.1-or-later
# The scenario harness, sourced by /init inside the VM (busybox sh).
#
# A scenario reads top to bottom:
#   scenario NAME FLOOR_MS "what it shows"
#   device aps --stale 3          # plays a labeler until the scenario ends
#   input '\n\ny'                  # the tool's standard input (printf %b text)
#   tool --write "1b 76"          # runs the tool once, timed
#   expect_status 0
#   expect_out '\nFound device...' # the tool's standard output (printf %b text)
#   expect_prt 'PRT-Message: ...'  # its "PRT" records on standard error, one argument a line
#   expect_err "qmr-labeler: ..."  # its other lines on standard error (none unless given)
#   expect_record 'out 1b 49' ...  # what the device received and sent, one argument a line
#   check
# A scenario may run the tool more than once: `run_checks LABEL` compares the run so far
# (status, standard output and standard error) and the next run's expectations start afresh;
# `expect_metrics FILE SERIES...` compares the metrics document a run wrote, and
# `keep_document FILE NAME` sends a copy to the host, which checks it there (promtool).
# A second labeler at once: `second_device PROFILE [OPTIONS]` plugs it into the second
# controller (FunctionFS; BUS2 and ADDRESS2 are its place), and `expect_record2` gives its
# record; `unplug_second` takes it off the bus before the scenario ends.
# `mark` before `tool` splits the record in two: what the device saw before (usblp's requests
# at bind) and what the tool's run sent.
# FLOOR_MS is the time the exchange must spend in time-outs and pauses; the report puts the
# tool's wall and CPU time next to it.

# The tool runs by name, as an operator starts it, and so names itself "qmr-labeler".
PATH=/kbed:$PATH
TOOL=qmr-labeler
DEVICE=/kbed/labeler-device
HOLDER=/kbed/hold-interface
# What the scenarios keep for the host (scripts/kernel-usb.sh), one directory per scenario:
# init.sh sends it over the second serial port at the end.
DOCUMENTS=/tmp/kbed-documents
PORT=/sys/bus/usb/devices/1-1
INTERFACE=$PORT/1-1:1.0
# The port of the second controller's root hub, where the second device plugs in.
for root_hub in /sys/devices/platform/dummy_hcd.1/usb*; do
    PORT2=/sys/bus/usb/devices/${root_hub##*/usb}-1
done
SECOND_UDC=dummy_udc.1
TOOL_LIMIT=60    # seconds; the longest scenario needs about three
DEVICE_LIMIT=20  # seconds for a device to enumerate or to leave

passed=0
failed=0

# wait_for SECONDS COMMAND...: polls every 50 ms until COMMAND succeeds; fails on time-out.
wait_for() {
    tries=$(($1 * 20))
    shift
    while ! "$@" 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        usleep 50000
    done
}

configured_at() { [ "$(cat "$1/bConfigurationValue")" = 1 ] && [ -d "$1/${1##*/}:1.0" ]; }
configured() { configured_at $PORT; }
driver_bound() { [ -e "$INTERFACE/driver" ]; }
port_empty() { [ ! -e "$PORT" ]; }
port2_empty() { [ ! -e "$PORT2" ]; }
current_driver() {
    if [ -e "$INTERFACE/driver" ]; then basename "$(readlink "$INTERFACE/driver")"; else echo none; fi
}
device_node() { printf '/dev/bus/usb/%03d/%03d' "$(cat $PORT/busnum)" "$(cat $PORT/devnum)"; }

fail_because() { echo "$*" >>"$DIR/failures"; }

scenario() {
    NAME=$1
    FLOOR=$2
    DESC=$3
    DIR=/tmp/kbed/$NAME
    mkdir -p "$DIR"
    : >"$DIR/failures"
    : >"$DIR/input"
    : >"$DIR/expected.prt"
    : >"$DIR/expected.err"
    : >"$DIR/expected.record"
    : >"$DIR/record"
    : >"$DIR/record2"
    : >"$DIR/expected.record2"
    : >"$DIR/expected.out"
    rm -f "$DIR/status" "$DIR/compared"
    RUNS=0
    EXPECT_STATUS=0
    TRACE=
    DEVICE_PID=
    DEVICE2_PID=
    HOLDER_PID=
    CHECK_RECORD=no
    CHECK_RECORD2=no
    BUS=
    ADDRESS=
    BUS2=
    ADDRESS2=
}

# device PROFILE [OPTIONS]: plugs in a labeler and waits until the host has configured it (and
# bound usblp to a printer-class interface). BUS and ADDRESS are then its bus and device number.
device() {
    "$DEVICE" "$@" --record "$DIR/record" 2>"$DIR/device.err" &
    DEVICE_PID=$!
    if ! wait_for $DEVICE_LIMIT configured; then
        fail_because "the device did not enumerate within ${DEVICE_LIMIT}s"
        return 1
    fi
    BUS=$(cat $PORT/busnum)
    ADDRESS=$(cat $PORT/devnum)
    if [ "$(cat $INTERFACE/bInterfaceClass)" = 07 ] && ! wait_for $DEVICE_LIMIT driver_bound; then
        fail_because "usblp did not bind within ${DEVICE_LIMIT}s"
    fi
}

# second_device PROFILE [OPTIONS]: a second labeler on the second controller, through FunctionFS;
# the host must see the labeler's own endpoint addresses, bulk OUT 0x02 and IN 0x82.
second_device() {
    "$DEVICE" "$@" --udc $SECOND_UDC --record "$DIR/record2" 2>"$DIR/device2.err" &
    DEVICE2_PID=$!
    if ! wait_for $DEVICE_LIMIT configured_at "$PORT2"; then
        fail_because "the second device did not enumerate within ${DEVICE_LIMIT}s"
        return 1
    fi
    BUS2=$(cat "$PORT2/busnum")
    ADDRESS2=$(cat "$PORT2/devnum")
    interface2=$PORT2/${PORT2##*/}:1.0
    if [ ! -e "$interface2/ep_02" ] || [ ! -e "$interface2/ep_82" ]; then
        fail_because "the second device's endpoints are $(cd "$interface2" && echo ep_*), not ep_02 and ep_82"
    fi
}

# unplug_second: the second labeler leaves the bus; its record stays for expect_record2.
unplug_second() {
    [ -n "$DEVICE2_PID" ] || { fail_because "unplug_second without a second device"; return; }
    kill "$DEVICE2_PID" 2>/dev/null
    wait "$DEVICE2_PID" 2>/dev/null
    DEVICE2_PID=
    wait_for $DEVICE_LIMIT port2_empty || fail_because "the second device did not leave the bus"
}

# hold_interface: another program claims the interface and keeps it.
hold_interface() {
    "$HOLDER" "$(device_node)" >"$DIR/holder.out" 2>&1 &
    HOLDER_PID=$!
    wait_for 5 grep -q held "$DIR/holder.out" || fail_because "hold-interface: $(cat "$DIR/holder.out")"
}

# mark: the devices write "mark" into their records, before the tool runs.
mark() {
    if [ -z "$DEVICE_PID" ] || ! kill -USR1 "$DEVICE_PID" ||
        ! wait_for 5 grep -q '^ *[0-9.]* mark$' "$DIR/record"; then
        fail_because "the device did not mark its record"
    fi
    if [ -n "$DEVICE2_PID" ] && { ! kill -USR1 "$DEVICE2_PID" ||
        ! wait_for 5 grep -q '^ *[0-9.]* mark$' "$DIR/record2"; }; then
        fail_because "the second device did not mark its record"
    fi
}

input() { printf '%b' "$1" >"$DIR/input"; }
# traced: the next tool run writes the port layer's USB trace to standard error, and the
# report names the libusb errors (other than time-outs) the stack gave.
traced() { TRACE=prn_aps; }

tool() { run_program "$TOOL" "$@"; }
# run_program NAME ARGS...: as `tool`, another program of the suite (one in /kbed).
run_program() {
    # After a failure nothing more runs, and no earlier run's results are compared again.
    if [ -s "$DIR/failures" ]; then
        rm -f "$DIR/status"
        return
    fi
    rm -f "$DIR/compared"
    RUNS=$((RUNS + 1))
    date +%s >"$DIR/started"
    G_MESSAGES_DEBUG=$TRACE command time -f '%e %U %S' -o "$DIR/time" timeout $TOOL_LIMIT "$@" \
        <"$DIR/input" >"$DIR/out" 2>"$DIR/err"
    echo $? >"$DIR/status"
    date +%s >"$DIR/ended"
    if grep -q 'terminated by signal' "$DIR/time"; then
        fail_because "$1 did not end within ${TOOL_LIMIT}s ($(head -n 1 "$DIR/time"))"
    fi
}

expect_status() { EXPECT_STATUS=$1; }
expect_out() { printf '%b' "$1" >"$DIR/expected.out"; }
# lines ARG...: one line per argument, nothing at all for none.
lines() { [ $# -eq 0 ] || printf '%s\n' "$@"; }
expect_prt() { lines "$@" >"$DIR/expected.prt"; }
expect_err() { lines "$@" >"$DIR/expected.err"; }
expect_record() {
    lines "$@" >"$DIR/expected.record"
    CHECK_RECORD=yes
}
expect_record2() {
    lines "$@" >"$DIR/expected.record2"
    CHECK_RECORD2=yes
}
# ran: a run's results wait to be checked (after a failure, the runs that follow are skipped,
# and so are the checks of what they would have left).
ran() { [ -e "$DIR/status" ]; }
# expect_metrics FILE SERIES...: the metrics document FILE, written by the last run, holds
# exactly these series in this order, one argument a line (its # lines aside: promtool checks
# them on the host); the time stamp's value is given as T and must fall within that run.
expect_metrics() {
    ran || return 0
    if [ ! -f "$1" ]; then
        fail_because "run $RUNS wrote no document $1"
        return
    fi
    file=$1
    shift
    lines "$@" >"$DIR/expected.metrics"
    grep -v '^#' "$file" |
        sed 's/^\(qmr_labeler_listing_timestamp_seconds\) .*/\1 T/' >"$DIR/metrics"
    compare "run $RUNS: the series of $file" "$DIR/expected.metrics" "$DIR/metrics"
    stamp=$(sed -n 's/^qmr_labeler_listing_timestamp_seconds \([0-9]*\)\.[0-9][0-9][0-9]$/\1/p' "$file")
    if [ -z "$stamp" ] || [ "$stamp" -lt "$(cat "$DIR/started")" ] ||
        [ "$stamp" -gt "$(cat "$DIR/ended")" ]; then
        fail_because "run $RUNS: the time stamp of $file is not within the run ($(cat "$DIR/started") to $(cat "$DIR/ended")): $(grep '^qmr_labeler_listing_timestamp_seconds' "$file")"
    fi
}
# expect_mode FILE MODE: FILE's permission bits, in octal as stat prints them (644).
expect_mode() {
    ran || return 0
    mode=$(stat -c %a "$1" 2>/dev/null)
    [ "$mode" = "$2" ] || fail_because "run $RUNS: $1 has mode ${mode:-(none)}, expected $2"
}
# expect_no_file PATH...: none of these exist (give a glob: unmatched, it stays as written).
expect_no_file() {
    ran || return 0
    for path in "$@"; do
        [ ! -e "$path" ] || fail_because "run $RUNS: $path was left behind"
    done
}
# keep_document FILE NAME: a copy of FILE goes back to the host as SCENARIO/NAME.
keep_document() {
    mkdir -p "$DOCUMENTS/$NAME"
    [ ! -f "$1" ] || cp -p "$1" "$DOCUMENTS/$NAME/$2"
}
# under_umask MASK COMMAND...: COMMAND (tool, run_program) with that file mode creation mask.
under_umask() {
    saved_umask=$(umask)
    umask "$1"
    shift
    "$@"
    umask "$saved_umask"
}

expect_driver() {
    now=$(current_driver)
    [ "$now" = "$1" ] || fail_because "interface driver is '$now', expected '$1'"
}

stop_device() {
    if [ -n "$HOLDER_PID" ]; then
        kill "$HOLDER_PID" 2>/dev/null
        wait "$HOLDER_PID" 2>/dev/null
    fi
    if [ -n "$DEVICE_PID" ]; then
        kill "$DEVICE_PID" 2>/dev/null
        wait "$DEVICE_PID" 2>/dev/null
    fi
    wait_for $DEVICE_LIMIT port_empty || fail_because "the device did not leave the bus"
    if [ -n "$DEVICE2_PID" ]; then
        kill "$DEVICE2_PID" 2>/dev/null
        wait "$DEVICE2_PID" 2>/dev/null
        wait_for $DEVICE_LIMIT port2_empty || fail_because "the second device did not leave the bus"
    fi
}

# The GLib records with their time stamps taken out, e.g. "PRT-Message: APS_RET [...] = -16".
prt_records() { sed -n 's/^\(PRT-[A-Za-z]*\): [0-9:.]*: /\1: /p' "$1"; }
# Every line on standard error but GLib's records ("PRT-Message: 12:00:00.000: ..." or, for the
# USB trace, "(qmr-labeler:647): prn_aps-DEBUG: 12:00:00.000: ..."): the tool's own, such as
# why a labeler did not open.
tool_lines() { grep -Ev '^(\([^)]*\): )?[A-Za-z_][A-Za-z0-9_]*-[A-Za-z]*: [0-9:.]*: ' "$1"; }

# A record without its time stamps and notes.
wire() { sed -n '/^ *[0-9][0-9.]* [^#]/s/^ *[0-9][0-9.]* //p' "$1"; }

compare() {
    if ! cmp -s "$2" "$3"; then
        fail_because "$1 differs (- expected, + got):"
        diff -u "$2" "$3" | tail -n +3 >>"$DIR/failures"
    fi
}

show() {
    [ -e "$2" ] || return 0
    echo "  --- $1"
    sed 's/^/  | /' "$2"
}

# compare_run [LABEL]: the last run's status and output against the expectations, once.
compare_run() {
    [ -e "$DIR/status" ] && [ ! -e "$DIR/compared" ] || return 0
    touch "$DIR/compared"
    [ "$(cat "$DIR/status")" = "$EXPECT_STATUS" ] ||
        fail_because "${1:+$1: }exit status $(cat "$DIR/status"), expected $EXPECT_STATUS"
    compare "${1:+$1: }standard output" "$DIR/expected.out" "$DIR/out"
    prt_records "$DIR/err" >"$DIR/prt"
    compare "${1:+$1: }PRT records" "$DIR/expected.prt" "$DIR/prt"
    tool_lines "$DIR/err" >"$DIR/tool-lines"
    compare "${1:+$1: }the tool's lines on standard error" "$DIR/expected.err" "$DIR/tool-lines"
}

# run_checks LABEL: the run so far is compared now, named LABEL in a failure; the next run
# expects status 0 and no output unless told otherwise.
run_checks() {
    compare_run "run $RUNS ($1)"
    EXPECT_STATUS=0
    : >"$DIR/expected.out"
    : >"$DIR/expected.prt"
    : >"$DIR/expected.err"
}

check() {
    stop_device
    compare_run
    if [ "$CHECK_RECORD" = yes ]; then
        wire "$DIR/record" >"$DIR/record.wire"
        compare "device record" "$DIR/expected.record" "$DIR/record.wire"
    fi
    if [ "$CHECK_RECORD2" = yes ]; then
        wire "$DIR/record2" >"$DIR/record2.wire"
        compare "second device's record" "$DIR/expected.record2" "$DIR/record2.wire"
    fi
    # shellcheck disable=SC2046 # wall, user and system seconds as $1 $2 $3
    set -- $(tail -n 1 "$DIR/time" 2>/dev/null)
    times="wall=${1:-?}s floor=$(awk "BEGIN { printf \"%.3f\", $FLOOR / 1000 }")s cpu=$(awk "BEGIN { printf \"%.2f\", ${2:-0} + ${3:-0} }")s"
    if [ -n "$TRACE" ] && [ -e "$DIR/err" ]; then
        errors=$(grep -o 'LIBUSB_ERROR_[A-Z_]*' "$DIR/err" | grep -v TIMEOUT | sort -u | tr '\n' ' ')
        times="$times stack=[${errors% }]"
    fi
    if [ -s "$DIR/failures" ]; then
        failed=$((failed + 1))
        echo "KBED FAIL $NAME $times: $DESC"
        sed 's/^/  /' "$DIR/failures"
        show "tool standard output" "$DIR/out"
        show "tool standard error" "$DIR/err"
        show "device record" "$DIR/record"
        [ -s "$DIR/device.err" ] && show "device errors" "$DIR/device.err"
        [ -s "$DIR/record2" ] && show "second device's record" "$DIR/record2"
        [ -s "$DIR/device2.err" ] && show "second device's errors" "$DIR/device2.err"
    else
        passed=$((passed + 1))
        echo "KBED PASS $NAME $times: $DESC"
    fi
}
