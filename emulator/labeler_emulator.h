// SPDX-License-Identifier: LGPL-2.1-or-later
// Emulated USB labelers for tests and dry runs.
//
// An Emulator owns one umockdev testbed (one per process at a time). Devices added to it
// appear on a mocked USB bus; a child process started through run_command() (or with
// child_environment()) sees them through the real libusb, via libumockdev-preload.
// Every usbdevfs request the child makes on a device node is answered by the device model
// below and recorded as an Event, so a test can assert the exact bytes on the wire.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qmr::emu {

using Bytes = std::vector<std::uint8_t>;

class ReplayScript;

inline constexpr int kEndless = std::numeric_limits<int>::max();

// When a piece of an answer becomes readable on bulk IN. Both are tied to what the host does,
// never to the clock, so a script means the same thing on an idle and on a loaded machine.
enum class Arrival {
    // Handed to the host's next IN transfer, whenever that transfer comes: a piece the device
    // sends well inside the host's silence window.
    NextRead,
    // Held back until one of the host's IN transfers has timed out with the piece at the front
    // of the queue: a late answer, or a piece sent after the host's silence window closed.
    AfterTimedOutRead,
};

// One piece of an answer; each piece goes to an IN transfer of its own.
struct Piece {
    Bytes bytes;
    Arrival arrival = Arrival::NextRead;
};

// When one bulk OUT transfer carries exactly `command`, the pieces are queued on bulk IN.
struct Reply {
    Bytes command;
    std::vector<Piece> pieces;
};

// What happens to one bulk OUT transfer (by its 1-based position among the device's OUT
// transfers).
enum class OutFault {
    Stall,       // URB completes with -EPIPE (LIBUSB_ERROR_PIPE)
    ShortWrite,  // completes with only half of the bytes (rounded down) taken
    Timeout,     // never completes: the client's time-out discards it
    Unplug,      // the device leaves the bus at this transfer
};

struct DeviceSpec {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string serial = "EMU0001";  // iSerialNumber string descriptor text

    std::vector<Reply> replies;  // answers to commands; a command with no reply gets none
    // Consulted before `replies` for every bulk OUT transfer, for devices with state (a
    // setting that is written and read back). Runs on the emulator's thread with the
    // device locked; returning nullopt falls back to `replies`.
    std::function<std::optional<std::vector<Piece>>(const Bytes& command)> on_command;
    // Stale input: what the device sent before the host opened it, readable on bulk IN from the
    // start; each entry is one write of the device's, moved as its own packets.
    std::vector<Bytes> pending_input;
    // Answers bulk IN transfers that find nothing else queued with this byte, one per transfer,
    // for the first `endless_input_reads` such transfers (kEndless: for ever).
    std::optional<std::uint8_t> endless_input_byte;
    int endless_input_reads = 0;

    // Answers to vendor control IN requests (bmRequestType 0xC1), one per request; the last
    // one repeats. An empty list answers with zero bytes.
    Bytes control_in_answers;
    bool control_stall = false;  // every control transfer completes with -EPIPE

    bool kernel_driver_bound = false;  // GETDRIVER reports `kernel_driver` until detached
    bool claim_busy = false;           // CLAIMINTERFACE fails with EBUSY
    // The kernel driver's name, as GETDRIVER and sysfs give it; at most 255 characters (the
    // room usbdevfs has for it), and never "usbfs", which names a program's claim.
    std::string kernel_driver = "usblp";
    std::map<int, OutFault> out_faults;
    // The device leaves the bus when the n-th bulk IN transfer (1-based) is submitted.
    int unplug_at_in_transfer = 0;
    // How the transfers in flight at an unplug end: the kernel reports either, depending on
    // when the host controller notices (NoDevice: LIBUSB_ERROR_NO_DEVICE, BusError: a protocol
    // error, LIBUSB_ERROR_IO). Later requests always fail with ENODEV.
    enum class UnplugError { NoDevice, BusError };
    UnplugError unplug_error = UnplugError::NoDevice;

    // Descriptor details that rarely matter to a test.
    std::uint16_t bcd_device = 0x0100;
    std::string manufacturer;             // string descriptor 1; empty: no string
    std::string product;                  // string descriptor 2; empty: no string
    std::uint8_t interface_class = 0xFF;  // 0xFF vendor specific, 7 printer class
    // Interface 0's bulk pipes; other endpoints answer ENOENT, as on a real device.
    std::uint8_t bulk_out_endpoint = 0x02;
    std::uint8_t bulk_in_endpoint = 0x82;

    // The device node as the user finds it: permission bits (0: as umockdev makes it), or no
    // node at all, as when the device left the bus after it was listed (libusb then gets
    // ENOENT on opening, LIBUSB_ERROR_NO_DEVICE). sysfs shows interface 0 with the driver
    // that holds it: `kernel_driver` while `kernel_driver_bound`, else "usbfs" while
    // `claim_busy`.
    unsigned node_mode = 0;
    bool node_missing = false;

    // A recorded labeler (qmr-labeler-sim --replay): every transfer is answered from the
    // recording instead of by the fields above, which then only give the bulk endpoints.
    std::shared_ptr<ReplayScript> replay;
};

enum class EventKind {
    BulkOut,  // data: the bytes the client sent; status: 0 or -errno
    // data: the bytes delivered (may be empty); status: 0, -ENOENT (discarded), -ENODEV,
    // -ESHUTDOWN (the client closed the device while the transfer was in flight)
    BulkIn,
    Control,             // setup: the 8 setup bytes; data: the data stage (IN: as answered)
    GetDriver,           // the client asked whether a kernel driver is bound; data: the name
                         // answered (the kernel driver's, or "usbfs" while claimed), empty
                         // for none
    DetachKernelDriver,  // usbdevfs DISCONNECT on interface `interface`
    AttachKernelDriver,  // usbdevfs CONNECT
    Claim,               // status: 0 or -EBUSY
    Release,
    Unplugged,
    ClearHalt,    // libusb_clear_halt on `endpoint`
    ResetDevice,  // libusb_reset_device
};

struct Event {
    EventKind kind;
    std::uint8_t endpoint = 0;
    int interface = 0;
    Bytes setup;
    Bytes data;
    int status = 0;
    int actual_length = 0;          // bytes the transfer moved (BulkOut: bytes the device took)
    std::int64_t submitted_us = 0;  // monotonic, since the emulator was created
    std::int64_t completed_us = 0;
};

// One readable line for traces and test failure messages, e.g.
// "+12.3ms bulk-out ep 0x02 [3] 1d 49 42 -> ok (0.2ms)".
std::string format_event(const Event& event);

struct RunResult {
    int exit_status = -1;  // the child's exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Ready-made devices answering like our two labelers.
// APS mechanism 1ad4:0011: answers ESC I with `name`, eight spaces and `firmware` ("1.36").
DeviceSpec aps_mechanism(const std::string& firmware = "1.36",
                         const std::string& name = "APS MRS-TP");
// PRT printer 2aaf:5562: answers GS I B/C/A/D with manufacturer, device, firmware, serial.
DeviceSpec prt_printer(const std::string& firmware = "1.0.17",
                       const std::string& serial = "PRT2024001");

// GeBE printer 19db:4fdd: printer class on interface 0, bulk OUT 0x01 and IN 0x81, a product
// string, and `serial`. Answers the status query 1B 6B with 0x80 (ready, no fault bits).
DeviceSpec gebe_printer(const std::string& serial = "GB2024-0042");

// How an APS mechanism answers its calibration commands.
struct ApsCalibration {
    // Answers to the reading requests (1D 59, 1D 59 40), one per request, the last repeating;
    // none leaves the requests unanswered.
    Bytes readings{40, 200};
    // What the store request (1D 59 nn) reports as held, in byte 1 of its answer; by default
    // the value it was sent.
    std::optional<std::uint8_t> held = std::nullopt;
    // Status requests answered busy (0x10) before the mechanism reports idle (0x00).
    int busy_polls = 2;
    // Gap, length low, length high, in eighths of a millimetre; readable once 1D 45 arrives.
    // Empty sends nothing.
    Bytes label_result{0x18, 0xF4, 0x01};
};
DeviceSpec calibrating_aps(const std::string& firmware = "1.37",
                           const ApsCalibration& calibration = {});

// How a PRT printer answers in its setting mode (1D 28 45 frames).
struct PrtSettingMode {
    enum class Answer { Accept, Refuse, Silent };
    Answer answer = Answer::Accept;
    Bytes accept{'1'};              // the answer to entering the setting mode when accepting
    Bytes refusal{'0'};             // the answer when refusing
    std::uint8_t width = 0;         // the width code the printer holds at start
    bool keeps_width = false;       // ignores writes of the width
    bool silent_read_back = false;  // does not answer the read-back request
};
// `held_width`, if given, is where the printer keeps the width code it holds, for whoever
// wants to see it after a run (qmr-labeler-sim keeps it across runs); the printer sets it to
// `mode.width` when made.
DeviceSpec prt_with_setting_mode(const std::string& firmware = "1.0.17",
                                 const PrtSettingMode& mode = {},
                                 std::shared_ptr<std::atomic<std::uint8_t>> held_width = nullptr);

class Emulator {
  public:
    Emulator();  // aborts the test process with a message if umockdev cannot be set up
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Adds a device at /dev/bus/usb/001/<002 + index>; returns its index.
    int add_device(DeviceSpec spec);
    // Adds a device as umockdev-record described it (sysfs and udev, with its parents), with
    // its usbdevfs requests answered at `node` (/dev/bus/usb/BBB/DDD); returns its index, or
    // -1 with umockdev's reason in `why` when it does not take the description.
    int add_recorded_device(DeviceSpec spec, const std::string& description,
                            const std::string& node, std::string& why);
    // Everything device `index` saw so far, in order of submission.
    std::vector<Event> events(int index) const;
    // The driver interface 0 of device `index` has now: the kernel driver's name while it is
    // bound, "usbfs" while a client claims the interface, or empty.
    std::string bound_driver(int index) const;
    // The environment a child needs to see the emulated bus (this process's environment with
    // UMOCKDEV_DIR, LD_PRELOAD (umockdev's preload appended) and TMPDIR set).
    std::vector<std::string> child_environment() const;
    // How long ago (µs) a device last got a request, or the emulator was made if none has.
    std::int64_t quiet_us() const;
    // Each device's last event, one line each ("device 0: <event>"), for a failure message.
    std::string last_events() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs argv (argv[0] a path) against the emulated bus, feeding `input` on standard input
// and collecting standard output and error. Blocks until the child ends, or until it has
// neither asked a device anything nor printed anything for a while (30 s, or
// $QMR_EMULATOR_QUIET_SECONDS): a child that waits for something that will never come is
// killed then, and the reason, with each device's last event, ends `err` and goes to stderr.
RunResult run_command(const Emulator& emulator, const std::vector<std::string>& argv,
                      const std::string& input = "");

// Like run_command, but holds `input` back until `ready()` holds (asked every few
// milliseconds; after a minute the input goes anyway, so a broken build cannot hang a test).
// For a child that waits on its standard input until the device has reached a given point,
// e.g. a read in flight, whatever the machine's load.
RunResult run_command_when(const Emulator& emulator, const std::vector<std::string>& argv,
                           const std::string& input, const std::function<bool()>& ready);

}  // namespace qmr::emu
