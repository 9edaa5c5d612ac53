// SPDX-License-Identifier: LGPL-2.1-or-later
#include "manifest.h"

#include <glib.h>

#include "support_archive.h"

namespace support {
namespace {

// Builds the manifest document and the texts derived from the creation time and the tool's version
// output. Both time texts go through utc_text, so they are in UTC whatever the local zone, and it
// gives an empty text when the time cannot be converted.
std::string utc_text(std::time_t when, const char* format) {
    struct tm parts = {};
    if (::gmtime_r(&when, &parts) == nullptr) {
        return {};
    }
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, length);
}

}  // namespace

nlohmann::ordered_json manifest(const std::string& tool_version, std::time_t created,
                                bool serials_masked, const DeviceFacts& device,
                                const std::optional<RecordingFacts>& recording) {
    // The key order here is the order in the written file. "recording" starts as null, so the key
    // is there without a run too; an unknown port is likewise null, not left out.
    nlohmann::ordered_json document = {
        {"format", qmr::support::kFormat},
        {"schema", qmr::support::kSchema},
        {"tool_version", tool_version},
        {"created", iso8601_utc(created)},
        {"serials_masked", serials_masked},
        {"device",
         {{"kind", device.kind},
          {"vendor_id", device.vendor_id},
          {"product_id", device.product_id},
          {"bus", device.bus},
          {"device", device.device},
          {"port",
           device.port ? nlohmann::ordered_json(*device.port) : nlohmann::ordered_json(nullptr)},
          {"node", device.node},
          {"sysfs", device.sysfs}}},
        {"recording", nullptr},
    };
    if (recording) {
        document["recording"] = {{"arguments", recording->arguments},
                                 {"exit_status", recording->exit_status}};
    }
    return document;
}

std::string iso8601_utc(std::time_t when) {
    return utc_text(when, "%Y-%m-%dT%H:%M:%SZ");
}

std::string default_archive_name(std::time_t when) {
    return "qmr-labeler-support-" + utc_text(when, "%Y%m%d-%H%M%S") + ".tar.gz";
}

std::string version_number(std::string_view version_output) {
    // The first digit that does not follow a letter or digit starts the number: in "v2 1.4." the
    // '2' is passed over because of the 'v', and the result is "1.4".
    for (std::size_t at = 0; at < version_output.size(); ++at) {
        if (!g_ascii_isdigit(version_output[at]) ||
            (at > 0 && (g_ascii_isalnum(version_output[at - 1]) != 0))) {
            continue;
        }
        std::size_t end = at;
        while (end < version_output.size() &&
               (g_ascii_isdigit(version_output[end]) || version_output[end] == '.')) {
            ++end;
        }
        // Drops the full stop of a sentence that the loop above took as part of the number.
        while (end > at && version_output[end - 1] == '.') {
            --end;
        }
        return std::string(version_output.substr(at, end - at));
    }
    return {};
}

}  // namespace support
