// SPDX-License-Identifier: LGPL-2.1-or-later
// Where a run tells what happened. The operations report facts and the operator's messages
// here; the text report prints them as the operator has always read them on standard output,
// the JSON report gathers them into one document. Log records and reasons on standard error
// are written by the run itself in both cases.
#pragma once

#include <glib.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "selection.h"

namespace prt {

enum class Operation { None, Reset, Calibrate, CalibratePrt, Label, Write, Head, HeadRead };

// Why an operation was refused: it does not fit the device's kind, or its firmware, or it needs
// the operator at the keyboard where a script asked for JSON.
enum class Refusal { Kind, Firmware, Interactive };

// Why no device was opened. The first five are the choice's own: the bus could not be
// listed, no device fits, several fit, or the vendor library of the chosen one is missing.
enum class NoDevice {
    NotFound,
    Permission,
    Busy,
    Gone,
    Ambiguous,
    Other,
    ListingFailed,
    NoVendorLibrary,
};

// The opened device as it was chosen.
struct OpenedDevice {
    gint32 vendor_id = 0;
    gint32 product_id = 0;
    std::optional<Candidate> listed;    // bus, device, port and serial when the listing has it
    std::optional<std::string> serial;  // the serial the port layer knows (GeBE: its library's)
};

struct Firmware {
    std::optional<gint32> major;  // all three absent when the text had another shape
    std::optional<gint32> minor;
    std::optional<gint32> revision;
    std::string text;  // the device's own text
};

// What --list says a run with the same options would do: the device it would open, or why
// none.
struct ListedChoice {
    std::optional<Candidate> chosen;
    std::optional<NoDevice> reason;
    std::string message;  // the operator's line of that reason
    std::vector<Candidate> candidates;
};

// The firmware version identification read: all 0 when it could not be read. Only f_revision
// decides (firmware_gates.h).
struct FirmwareVersion {
    gint32 f_major = 0;
    gint32 f_minor = 0;
    gint32 f_revision = 0;
};

// Who the opened device says it is. Texts are the raw bytes it answered (not yet valid UTF-8);
// what it did not answer stays empty.
struct DeviceIdentity {
    std::optional<gint32> unknown_vendor;  // its family asks nothing: the vendor id
    // The APS mechanism names no manufacturer: its identity shows its kind, "APS", instead.
    std::optional<std::string> manufacturer;
    std::optional<std::string> device_name;
    std::optional<Firmware> firmware;
    bool three_fields = false;  // major.minor.revision (PRT), or major.revision (APS)
    std::optional<std::string> serial_number;
    FirmwareVersion version;
};

// What an operation did, beyond the narrative and the port failures it reported on the way.
struct OperationResult {
    std::vector<std::string> lines;             // the operator's result lines, in order
    std::optional<std::vector<guint8>> answer;  // --write: what the device answered
    // --head: the width code asked for, and the one read back (none: no width was readable);
    // --read_head: the code read back alone.
    std::optional<gint32> width_requested;
    std::optional<gint32> width_read_back;
    bool failed = false;  // a verification did not hold
};

class Report {
  public:
    Report() = default;
    virtual ~Report() = default;
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Narrative for the operator with no fact of its own ("Writing data to device...\n").
    virtual void say(std::string_view text) = 0;

    virtual void found(const OpenedDevice& device) = 0;
    // The named device (or, while searching, every labeler) did not open.
    virtual void not_found(gint32 vendor_id, gint32 product_id, bool searched) = 0;
    // Why no device was opened, with the devices that fit where there are any.
    virtual void no_device(NoDevice reason, const std::string& message,
                           const std::vector<Candidate>& candidates) = 0;

    // What identification returned.
    virtual void identity(const DeviceIdentity& identity) = 0;

    // The operation that runs (its checks and refusals come after), with the value it was
    // asked for: the label-length class of CalibratePrt, the width code of Head; -1 otherwise.
    virtual void operation(Operation operation, gint32 value) = 0;
    void operation(Operation operation) { this->operation(operation, -1); }
    // The operation does not run, for `reason`; `message` is the operator's line.
    virtual void refused(Refusal reason, std::string_view message) = 0;
    // What the operation returned.
    virtual void result(const OperationResult& result) = 0;
    // "**USB write failed!" (without line feed), while the operation runs.
    virtual void write_failed() = 0;
    virtual void port_failure(std::string_view label, gint32 status) = 0;

    // The run ends with this exit status.
    virtual void finish(int status) = 0;
};

// The report of this run; the text report until another is installed.
Report& report();
void set_report(Report* installed);

}  // namespace prt
