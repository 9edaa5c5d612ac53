# SPDX-License-Identifier: LGPL-2.1-or-later
# The scenarios, sourced by /init after bed.sh. Texts are printf %b strings.

# bytes HEX COUNT: COUNT times the byte HEX, as the record spells bytes ("11 11 11").
bytes() {
    out=
    n=$2
    while [ "$n" -gt 0 ]; do
        out="$out $1"
        n=$((n - 1))
    done
    echo "${out# }"
}

APS_FOUND='\nFound device at 1ad4:0011.\n'
APS_BLOCK=$APS_FOUND'\tManufacturer: APS\n\tDevice: APS MRS-TP\n\tFirmware: 1.36\n\n'
PRT_BLOCK='\nFound device at 2aaf:5562.\n\tManufacturer: PRT\n\tDevice: PRT LP-80\n\tFirmware: 1.0.17\n\tSerial number: PRT2024001\n\n'
APS_IDENTITY='out 1b 49
in 41 50 53 20 4d 52 53 2d 54 50 20 20 20 20 20 20 20 20 31 2e 33 36'
PRT_IDENTITY='out 1d 49 42
in 50 52 54
out 1d 49 43
in 50 52 54 20 4c 50 2d 38 30
out 1d 49 41
in 31 2e 30 2e 31 37
out 1d 49 44
in 50 52 54 32 30 32 34 30 30 31'
READ_ANSWER_FAILED='PRT-Message: APS_RET [Read answer] = -16'
# The PRT printer's record of --head 1 on firmware 1.0.17: the identification, the custom width
# command, then the setting mode entered, the width written, read back and the mode left.
expect_head_width_80() {
    expect_record "$PRT_IDENTITY" \
        'out 12 d7 d4 b6 a8 d2 e5 d6 b8 c1 ee 6d 00 01' \
        'out 1d 28 45 03 00 01 49 4e' 'in 31' \
        'out 1d 28 45 03 00 11 01 31' \
        'out 1d 28 45 02 00 12 01' 'in 12 01 31' \
        'out 1d 28 45 04 00 02 4f 55 54'
}
# What usblp asks a printer-class PRT when it binds: its IEEE 1284 id.
PRT_1284_ID='ctrl a1 00 0000 0000 0100 -> 00 18 4d 46 47 3a 50 52 54 3b 4d 44 4c 3a 50 52 54 20 4c 50 2d 38 30 3b'

# placed: "2aaf:5562 (bus 1, device 4)", the device as the tool names it on standard error.
placed() { echo "$1 (bus $BUS, device $ADDRESS)"; }
# listed ID KIND REST: the device's line of --list; listed2: the second device's.
listed() { printf 'bus=%03d device=%03d id=%s kind=%s %s' "$BUS" "$ADDRESS" "$1" "$2" "$3"; }
listed2() { printf 'bus=%03d device=%03d id=%s kind=%s %s' "$BUS2" "$ADDRESS2" "$1" "$2" "$3"; }
# ascii_hex TEXT: the bytes of TEXT as the record spells them.
ascii_hex() { printf '%s' "$1" | od -An -tx1 | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
# The PRT printer's identity exchange and block when it reports serial number $1.
prt_identity() {
    printf '%s\n' 'out 1d 49 42' 'in 50 52 54' 'out 1d 49 43' 'in 50 52 54 20 4c 50 2d 38 30' \
        'out 1d 49 41' 'in 31 2e 30 2e 31 37' 'out 1d 49 44'
    echo "in $(ascii_hex "$1")"
}
prt_block() { printf '%s' '\nFound device at 2aaf:5562.\n\tManufacturer: PRT\n\tDevice: PRT LP-80\n\tFirmware: 1.0.17\n\tSerial number: '"$1"'\n\n'; }
GEBE_FOUND='\nFound device at 19db:4fdd.\n\tUnknown vendor id <19db>.\n\n'
GEBE_1284_ID='ctrl a1 00 0000 0000 0100 -> 00 20 4d 46 47 3a 47 65 42 45 3b 4d 44 4c 3a 47 65 42 45 20 55 53 42 20 50 72 69 6e 74 65 72 3b'

# ---- the operations ----

# Floor: the flush's silence, the 100 ms silence that ends the answer, the flush after it.
scenario aps-identification 300 "identification of the APS mechanism"
device aps
tool
expect_out "$APS_BLOCK\n"
expect_record "$APS_IDENTITY"
check

# Floor: the flush, four answers each ended by 100 ms of silence, the flush after them.
scenario prt-identification 600 "identification of the PRT printer"
device prt
tool
expect_out "$PRT_BLOCK\n"
expect_record "$PRT_IDENTITY"
check

# Floor: identification (300), the answer's closing silence; its pieces come 5 ms apart.
scenario write-with-answer 405 "--write with an answer in two pieces"
device aps
tool --write "1b 76"
expect_out "$APS_BLOCK"'Writing data to device...\n\tData <1b 76> written.\n\tAnswer: < 0x01 0xab 0xff >\n\n'
expect_record "$APS_IDENTITY" 'out 1b 76' 'in 01 ab' 'in ff'
check

scenario label 300 "--label feeds one label"
device aps
tool --label
expect_out "$APS_BLOCK\n"
expect_record "$APS_IDENTITY" 'out 1d 54'
check

scenario calibrate-prt 600 "--calibrate_prt 2 sends the length calibration"
device prt
tool --calibrate_prt 2
expect_out "$PRT_BLOCK\n"
expect_record "$PRT_IDENTITY" 'out 1b 43 02 1e 1e 01 01'
check

# Floor: identification (600), the silences after the setting-mode and read-back answers.
scenario head-width 800 "--head 1 on revision 17: setting mode, width, read-back"
device prt
tool --head 1
expect_out "$PRT_BLOCK"'Setting width header...\n\tWidth correctly set to 80 mm.\n\n'
expect_head_width_80
check

# Floor: the flush, identification (200), three readings (100 each), three status polls
# 200 ms apart, the silence after the label result.
scenario calibrate-aps 1300 "--calibrate on revision 37, two busy polls"
device aps --firmware 1.37 --busy 2
input '\n\n\ny'
tool --calibrate
expect_out "$APS_FOUND"'\tManufacturer: APS\n\tDevice: APS MRS-TP\n\tFirmware: 1.37\n\nCalibrating...\n\tPress <Enter> key when the sensor is on base media...\tThreshold readed: 40\n\tPress <Enter> key when the sensor is on label..\tThreshold readed: 200\n\tThe new threshold value will be '"'120'"'. Press <Enter> to confirm or any other value: \tSetting new threshold to 120...\n\tNew threshold value 120 set OK.\n\n\tDo you want initiate a label calibration procedure (Y/n)? \tWaiting calibration...\n\tDetected label: Len:62.50mm. - Gap:3.00mm.\n\n'
expect_record 'out 1b 49' \
    'in 41 50 53 20 4d 52 53 2d 54 50 20 20 20 20 20 20 20 20 31 2e 33 37' \
    'out 1d 59 40' 'in 28' 'out 1d 59 40' 'in c8' 'out 1d 59 78' 'in 00 78' \
    'out 1d 45' 'in 18 f4 01' \
    'ctrl c1 01 0000 0000 0001 -> 10' 'ctrl c1 01 0000 0000 0001 -> 10' \
    'ctrl c1 01 0000 0000 0001 -> 00'
check

# Floor: the flush, then the two-second pause after the reset request.
scenario reset 2100 "--reset sends the vendor request 0x41/2"
device aps
tool --reset
expect_status 255
expect_out "$APS_FOUND"'Trying reset device...\n\tReset done!\n'
expect_record 'ctrl 41 02 0000 0000 0000'
check

# ---- kernel drivers and other programs ----

scenario gebe-label 0 "GeBE --label through the stand-in, usblp detached, left detached"
device gebe
expect_driver usblp
tool --vendor 19db --device 4fdd --label
expect_driver none
expect_out "$GEBE_FOUND\n"
expect_record "$GEBE_1284_ID" 'out 1d 54'
check

scenario gebe-write 0 "GeBE --write through the stand-in"
device gebe
tool --vendor 19db --device 4fdd --write "1b 40 0a"
expect_out "$GEBE_FOUND"'Writing data to device...\n\tData <1b 40 0a> written.\n\n'
expect_record "$GEBE_1284_ID" 'out 1b 40 0a'
check

# The status query goes out, the reader thread takes the printer's answer (0x80: no fault).
scenario gebe-status 0 "the port layer's GeBE status reader through the stand-in"
device gebe
run_program gebe-status
expect_out 'status 0x00\n'
expect_record "$GEBE_1284_ID" 'out 1b 6b' 'in 80'
check

scenario usblp-detached 300 "a labeler with a printer-class interface: usblp detached, left detached"
device aps --class 7
expect_driver usblp
tool
expect_driver none
expect_out "$APS_BLOCK\n"
expect_record 'ctrl a1 00 0000 0000 0100 -> 00 0c 4d 46 47 3a 3b 4d 44 4c 3a 3b' "$APS_IDENTITY"
check

scenario interface-busy 0 "another program holds the interface"
device prt
hold_interface
tool --vendor 2aaf
expect_status 1
expect_out '\nDevice not found at 2aaf:5562.\n'
expect_err "qmr-labeler: $(placed 2aaf:5562) is in use by another program or a kernel driver that cannot be detached; close that program (see qmr-labeler --list) and try again"
expect_record
check

scenario no-device 0 "no labeler on the bus"
tool
expect_status 1
expect_out '\nNo labeler devices found!\n\n'
check

# ---- --list: what is attached, touching nothing ----

scenario list-driver-bound 0 "--list with usblp bound: named, not detached, nothing sent"
device prt --class 7
expect_driver usblp
mark
tool --list
expect_driver usblp
expect_out "$(listed 2aaf:5562 PRT 'serial=PRT2024001 driver=usblp access=ok in-use=no port=1-1 serial-check=ok')\n"
expect_record "$PRT_1284_ID" mark
check

scenario list-interface-held 0 "--list while another program holds the interface"
device prt --class 7
hold_interface
expect_driver usbfs
mark
tool -L
expect_driver usbfs
expect_out "$(listed 2aaf:5562 PRT 'serial=PRT2024001 driver=usbfs access=ok in-use=yes port=1-1 serial-check=ok')\n"
expect_record "$PRT_1284_ID" mark
check

scenario list-no-device 0 "--list with no labeler on the bus"
tool --list
expect_status 1
expect_err 'qmr-labeler: no labeler is attached'
check

# ---- what only a real stack shows ----

# The device leaves 50 ms after the command, while the answer's first read is pending.
scenario unplug-during-answer 300 "unplug while the tool waits for the answer"
device aps --unplug-on 2
traced
tool --write "1b 76"
expect_out "$APS_BLOCK"'Writing data to device...\n\tData <1b 76> written.\n\n'
expect_prt "$READ_ANSWER_FAILED"
expect_record "$APS_IDENTITY" 'out 1b 76' 'unplug'
check

# The first piece arrives; the device leaves while the gathering read waits for more.
scenario unplug-while-gathering 300 "unplug between the pieces of an answer"
device aps --unplug-after-piece 2
traced
tool --write "1b 76"
expect_out "$APS_BLOCK"'Writing data to device...\n\tData <1b 76> written.\n\n'
expect_prt "$READ_ANSWER_FAILED"
expect_record "$APS_IDENTITY" 'out 1b 76' 'in 01 ab' 'unplug'
check

# Three 10-byte packets wait on bulk IN before the tool opens the device.
scenario stale-packets 300 "stale input of three packets is flushed at open"
device aps --stale 3
traced
tool
expect_out "$APS_BLOCK\n"
expect_record 'in 53 54 41 4c 45 2d 30 30 30 31' 'in 53 54 41 4c 45 2d 30 30 30 32' \
    'in 53 54 41 4c 45 2d 30 30 30 33' "$APS_IDENTITY"
check

# Two 40-byte pieces: the second overflows the 24 bytes left of the tool's 64-byte buffer.
scenario answer-overflows-buffer 305 "an answer longer than the tool's buffer"
device aps
traced
tool --write "10 04 01"
answer=$(bytes 0x11 40)' '$(bytes 0x22 24)
expect_out "$APS_BLOCK"'Writing data to device...\n\tData <10 04 01> written.\n\tAnswer: < '"$answer"' >\n\n'
expect_record "$APS_IDENTITY" 'out 10 04 01' "in $(bytes 11 40)" "in $(bytes 22 40)"
check

# ---- two labelers of one kind, one on each controller ----
# libusb lists the device it enumerated last first, so the second controller's device is the
# first one found; the selectors below name the other one. Standard error names candidates in
# the order of the bus.

SECOND_SERIAL=PRT2024002
# at_port1 SERIAL, at_port2 SERIAL: a PRT printer as the tool names a candidate on standard error.
at_port1() { echo "2aaf:5562 at port ${PORT##*/} (bus $BUS, device $ADDRESS, serial $1)"; }
at_port2() { echo "2aaf:5562 at port ${PORT2##*/} (bus $BUS2, device $ADDRESS2, serial $1)"; }

scenario two-prt-list 0 "--list with two PRT printers"
device prt
second_device prt --serial $SECOND_SERIAL
mark
tool --list
expect_out "$(listed2 2aaf:5562 PRT "serial=$SECOND_SERIAL driver=- access=ok in-use=no port=${PORT2##*/} serial-check=ok")
$(listed 2aaf:5562 PRT "serial=PRT2024001 driver=- access=ok in-use=no port=${PORT##*/} serial-check=ok")\n"
expect_record mark
expect_record2 mark
check

scenario two-prt-first 600 "two PRT printers, no choice: the first one found is fed, the other untouched"
device prt
second_device prt --serial $SECOND_SERIAL
mark
tool --label
expect_out "$(prt_block $SECOND_SERIAL)\n"
expect_err "qmr-labeler: 2 attached labelers fit; using $(at_port2 $SECOND_SERIAL); choose one with --serial or --port"
expect_record mark
expect_record2 mark "$(prt_identity $SECOND_SERIAL)" 'out 1d 54'
check

# chosen NAME SELECTOR...: the first controller's printer, chosen, is fed; the other gets nothing.
chosen() {
    name=$1
    shift
    scenario "$name" 600 "two PRT printers: $* --label feeds the chosen one only"
    device prt
    second_device prt --serial $SECOND_SERIAL
    mark
    tool "$@" --label
    expect_out "$(prt_block PRT2024001)\n"
    expect_record mark "$(prt_identity PRT2024001)" 'out 1d 54'
    expect_record2 mark
    check
}
chosen two-prt-by-serial --serial PRT2024001
chosen two-prt-by-port --port "${PORT##*/}"
chosen two-prt-by-both -s PRT2024001 -p "${PORT##*/}" --vendor 2aaf

scenario two-prt-no-match 0 "two PRT printers, a serial and a port of different ones: none opened"
device prt
second_device prt --serial $SECOND_SERIAL
mark
tool --serial $SECOND_SERIAL --port "${PORT##*/}" --label
expect_status 1
expect_out '\nNo labeler devices found!\n\n'
expect_err "qmr-labeler: no labeler fits --serial $SECOND_SERIAL --port ${PORT##*/}; attached: $(at_port1 PRT2024001); $(at_port2 $SECOND_SERIAL)"
expect_record mark
expect_record2 mark
check

scenario two-prt-same-serial 0 "two PRT printers with one serial: --serial refused, neither opened"
device prt
second_device prt
mark
tool --serial PRT2024001 --label
expect_status 1
expect_err "qmr-labeler: --serial PRT2024001 fits 2 attached labelers, none was opened: $(at_port1 PRT2024001); $(at_port2 PRT2024001); choose one with --port"
expect_record mark
expect_record2 mark
check

# ---- the listing as Prometheus metrics ----
# An APS mechanism without a serial number, with a printer-class interface usblp binds to, and
# a PRT printer whose serial number needs escaping in a label value; then another program
# holds the mechanism, an unprivileged user lists, the printer leaves. Each document goes back
# to the host, where promtool checks it.

VERSION=$($TOOL --version | sed -n 's/.*Version \(.*\)\.$/\1/p')
METRICS_SERIAL='PRT"24\02'
# The devices' identity labels: the printer's serial escaped, the mechanism's empty.
PRT_LABELS='kind="PRT",port="'${PORT2##*/}'",serial="PRT\"24\\02"'
APS_LABELS='kind="APS",port="'${PORT##*/}'",serial=""'
# metrics_head APS PRT GEBE: the series before the devices', with the labelers of each kind.
metrics_head() {
    lines "qmr_labeler_build_info{version=\"$VERSION\"} 1" 'qmr_labeler_listing_success 1' \
        'qmr_labeler_listing_timestamp_seconds T' "qmr_labeler_labelers{kind=\"APS\"} $1" \
        "qmr_labeler_labelers{kind=\"PRT\"} $2" "qmr_labeler_labelers{kind=\"GeBE\"} $3"
}
PRT_INFO="qmr_labeler_device_info{$PRT_LABELS,vendor_id=\"2aaf\",product_id=\"5562\",serial_hex=\"5052542232345c3032\"} 1"
APS_INFO="qmr_labeler_device_info{$APS_LABELS,vendor_id=\"1ad4\",product_id=\"0011\",serial_hex=\"\"} 1"
# metrics_run FILE: the tool lists into FILE, which it must replace with mode 0644 whatever
# the umask, leaving no temporary file; the document goes back to the host.
metrics_run() {
    tool --list --metrics --output "$1"
    expect_mode "$1" 644
    expect_no_file "${1%/*}"/.qmr-labeler.prom.*
    keep_document "$1" "run$RUNS.prom"
}

scenario metrics-two-then-one 0 "--list --metrics: two labelers, one held, then one: their series, nothing sent"
device aps --class 7 --serial ''
second_device prt --serial "$METRICS_SERIAL"
expect_driver usblp
mark
# A document of an earlier run, private, is replaced.
echo stale >"$DIR/qmr-labeler.prom"
chmod 600 "$DIR/qmr-labeler.prom"
under_umask 077 metrics_run "$DIR/qmr-labeler.prom"
# libusb lists the device it enumerated last first: the second controller's printer.
expect_metrics "$DIR/qmr-labeler.prom" "$(metrics_head 1 1 0)" "$PRT_INFO" "$APS_INFO" \
    "qmr_labeler_device_accessible{$PRT_LABELS} 1" "qmr_labeler_device_accessible{$APS_LABELS} 1" \
    "qmr_labeler_device_in_use{$PRT_LABELS} 0" "qmr_labeler_device_in_use{$APS_LABELS} 0" \
    "qmr_labeler_device_driver_bound{$PRT_LABELS,driver=\"\"} 0" \
    "qmr_labeler_device_driver_bound{$APS_LABELS,driver=\"usblp\"} 1"
run_checks "two labelers, usblp bound"

hold_interface
expect_driver usbfs
metrics_run "$DIR/qmr-labeler.prom"
expect_metrics "$DIR/qmr-labeler.prom" "$(metrics_head 1 1 0)" "$PRT_INFO" "$APS_INFO" \
    "qmr_labeler_device_accessible{$PRT_LABELS} 1" "qmr_labeler_device_accessible{$APS_LABELS} 1" \
    "qmr_labeler_device_in_use{$PRT_LABELS} 0" "qmr_labeler_device_in_use{$APS_LABELS} 1" \
    "qmr_labeler_device_driver_bound{$PRT_LABELS,driver=\"\"} 0" \
    "qmr_labeler_device_driver_bound{$APS_LABELS,driver=\"usbfs\"} 1"
run_checks "the mechanism held"

# devtmpfs makes the device nodes root's alone (0600), as without the udev rule.
mkdir -p "$DIR/nobody"
chown 65534:65534 "$DIR/nobody"
run_program run-as 65534:65534 "$TOOL" --list --metrics --output "$DIR/nobody/qmr-labeler.prom"
expect_mode "$DIR/nobody/qmr-labeler.prom" 644
keep_document "$DIR/nobody/qmr-labeler.prom" "run$RUNS-nobody.prom"
expect_metrics "$DIR/nobody/qmr-labeler.prom" "$(metrics_head 1 1 0)" "$PRT_INFO" "$APS_INFO" \
    "qmr_labeler_device_accessible{$PRT_LABELS} 0" "qmr_labeler_device_accessible{$APS_LABELS} 0" \
    "qmr_labeler_device_in_use{$PRT_LABELS} 0" "qmr_labeler_device_in_use{$APS_LABELS} 1" \
    "qmr_labeler_device_driver_bound{$PRT_LABELS,driver=\"\"} 0" \
    "qmr_labeler_device_driver_bound{$APS_LABELS,driver=\"usbfs\"} 1"
run_checks "an unprivileged user"

unplug_second
metrics_run "$DIR/qmr-labeler.prom"
expect_metrics "$DIR/qmr-labeler.prom" "$(metrics_head 1 0 0)" "$APS_INFO" \
    "qmr_labeler_device_accessible{$APS_LABELS} 1" "qmr_labeler_device_in_use{$APS_LABELS} 1" \
    "qmr_labeler_device_driver_bound{$APS_LABELS,driver=\"usbfs\"} 1"
expect_record 'ctrl a1 00 0000 0000 0100 -> 00 0c 4d 46 47 3a 3b 4d 44 4c 3a 3b' mark
expect_record2 mark
check

# ---- support archives: one run recorded on the real stack ----
# qmr-labeler-support chooses the labeler through the tool's listing, describes it with
# umockdev-record and records one run of the tool (umockdev-record --ioctl on its usbfs node).
# Each archive goes back to the host, where qmr-labeler-sim --replay plays the run again under
# umockdev and must see the same output, exit status and transfers; tests/recordings/ keeps
# copies for the tests. Serial numbers are masked as the command does by default: the first
# one becomes X's ending in 1, of the same length.

PRT_SERIAL_MASK=XXXXXXXXX1

# support_record ARCHIVE ARGS...: the support command records `qmr-labeler ARGS` into
# DIR/ARCHIVE, which goes back to the host as it is.
support_record() {
    archive=$DIR/$1
    shift
    run_program qmr-labeler-support --output "$archive" --record ${1+--} "$@"
    keep_document "$archive" "${archive##*/}"
}

# expect_support_out ARGUMENTS: the command's summary, with the recorded arguments as it quotes them.
expect_support_out() {
    ran || return 0
    expect_out "Labeler: $(cat "$DIR/labeler")\nRecorded: qmr-labeler${1:+ $1}, exit status 0\nSerial numbers: masked\nArchive: $archive ($(stat -c %s "$archive" 2>/dev/null) bytes)\n"
}

# expect_recorded OUT [SECRET...]: what the archive holds of the run: standard output OUT
# (printf %b text), nothing on standard error, exit status 0, and none of the device's serial
# numbers as text or, in the trace, as bytes.
expect_recorded() {
    ran || return 0
    members=$DIR/archive/qmr-labeler-support
    rm -rf "$DIR/archive"
    mkdir -p "$DIR/archive"
    if ! tar -xzf "$archive" -C "$DIR/archive" 2>"$DIR/tar.err"; then
        fail_because "$archive does not unpack: $(cat "$DIR/tar.err")"
        return
    fi
    printf '%b' "$1" >"$DIR/expected.recorded-out"
    compare "the recorded standard output" "$DIR/expected.recorded-out" "$members/recording/stdout"
    : >"$DIR/expected.recorded-err"
    compare "the recorded standard error" "$DIR/expected.recorded-err" "$members/recording/stderr"
    grep -Eq '"exit_status": *0([^0-9]|$)' "$members/manifest.json" ||
        fail_because "the manifest does not record exit status 0: $(grep exit_status "$members/manifest.json")"
    shift
    for secret in "$@"; do
        hex=$(ascii_hex "$secret" | tr -d ' ' | tr a-f A-F)
        if grep -rlF -e "$secret" -e "$hex" "$members" >"$DIR/leaks"; then
            fail_because "the serial number $secret is in $(tr '\n' ' ' <"$DIR/leaks")"
        fi
    done
}

# The labeler as the command's summary names it, once the device is up.
support_labeler() { echo "$1 (bus $BUS, device $ADDRESS)" >"$DIR/labeler"; }

# With no arguments after --record, the recorded run is the identification alone.
scenario support-aps-identification 300 "qmr-labeler-support records an APS identification"
device aps
support_labeler "APS 1ad4:0011 at port 1-1"
support_record aps-identification.tar.gz
expect_support_out ""
expect_recorded "$APS_BLOCK\n" EMU0001
expect_record "$APS_IDENTITY"
check

# Floor: identification (600), the silence that ends the answer.
scenario support-prt-write 700 "qmr-labeler-support records a PRT --write with an answer"
device prt
support_labeler "PRT 2aaf:5562 at port 1-1"
support_record prt-write-answer.tar.gz --write "1d 49 43"
expect_support_out "--write '1d 49 43'"
expect_recorded "$(prt_block $PRT_SERIAL_MASK)"'Writing data to device...\n\tData <1d 49 43> written.\n\tAnswer: < 0x50 0x52 0x54 0x20 0x4c 0x50 0x2d 0x38 0x30 >\n\n' PRT2024001
expect_record "$PRT_IDENTITY" 'out 1d 49 43' 'in 50 52 54 20 4c 50 2d 38 30'
check

scenario support-prt-head-width 800 "qmr-labeler-support records a PRT --head 1 on revision 17"
device prt
support_labeler "PRT 2aaf:5562 at port 1-1"
support_record prt-head-width.tar.gz --head 1
expect_support_out "--head 1"
expect_recorded "$(prt_block $PRT_SERIAL_MASK)"'Setting width header...\n\tWidth correctly set to 80 mm.\n\n' PRT2024001
expect_head_width_80
check

# The mechanism never answers 1d 54: the answer's read ends in a time-out, which the tool
# does not report. Floor: identification (300), the read's time-out.
scenario support-timeout 400 "qmr-labeler-support records a --write whose answer never comes"
device aps
support_labeler "APS 1ad4:0011 at port 1-1"
support_record write-timeout.tar.gz --write "1d 54"
expect_support_out "--write '1d 54'"
expect_recorded "$APS_BLOCK"'Writing data to device...\n\tData <1d 54> written.\n\n' EMU0001
expect_record "$APS_IDENTITY" 'out 1d 54'
check
