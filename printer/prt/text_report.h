// SPDX-License-Identifier: LGPL-2.1-or-later
// The operator's report: plain text on standard output, as the tool has always printed it.
#pragma once

#include "report.h"

namespace prt {

class TextReport final : public Report {
  public:
    void say(std::string_view text) override;
    void found(const OpenedDevice& device) override;
    void not_found(gint32 vendor_id, gint32 product_id, bool searched) override;
    void no_device(NoDevice reason, const std::string& message,
                   const std::vector<Candidate>& candidates) override;
    void identity(Identity item, std::string_view text) override;
    void aps_identity(std::string_view device_name) override;
    void firmware(const Firmware& firmware, bool three_fields) override;
    void unknown_vendor(gint32 vendor_id) override;
    void identity_end() override;
    void operation(Operation operation, gint32 value) override;
    using Report::operation;
    void refused(std::string_view message) override;
    void message(std::string_view line) override;
    void failed() override;
    void write_failed() override;
    void answer(std::span<const guint8> bytes) override;
    void head_width(gint32 requested, std::optional<gint32> read_back) override;
    void port_failure(std::string_view label, gint32 status) override;
    void finish(int status) override;
};

}  // namespace prt
