// SPDX-License-Identifier: LGPL-2.1-or-later
// The report of --json: one document (schema 1) on standard output at the end of the run, in
// place of the operator's text.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "json_values.h"
#include "prn_aps.h"
#include "report.h"

namespace prt {

class JsonReport final : public Report {
  public:
    JsonReport();
    ~JsonReport() override;

    // The document as it stands, for a run that ends with `status`.
    std::string document(int status) const;

    void say(std::string_view text) override;
    void found(const OpenedDevice& device) override;
    void not_found(gint32 vendor_id, gint32 product_id, bool searched) override;
    void no_device(NoDevice reason, const std::string& message,
                   const std::vector<Candidate>& candidates) override;
    void identity(const DeviceIdentity& identity) override;
    void operation(Operation operation, gint32 value) override;
    using Report::operation;
    void refused(Refusal reason, std::string_view message) override;
    void result(const OperationResult& result) override;
    void write_failed() override;
    void port_failure(std::string_view label, gint32 status) override;
    void finish(int status) override;

  private:
    Json& identity_object();
    void message(std::string_view line);
    void failed();
    void set_outcome(const char* outcome);

    // Held by pointer, so that the files that only run a report need not compile nlohmann's
    // whole header; device_, identity_ and error_ stay empty until the run tells them.
    std::unique_ptr<Json> device_;
    std::unique_ptr<Json> identity_;
    std::unique_ptr<Json> operation_;
    std::unique_ptr<Json> error_;
    std::unique_ptr<Json> port_failures_;
    bool running_ = false;  // an operation has started: its port failures make it fail
};

// "Width correctly set to 80 mm.": an operator's line without its leading tabs and line feeds.
std::string message_text(std::string_view line);

// The --list --json document (schema 1) for the devices and their candidates, in one order,
// with the choice a run would make. Shared serials are found among `bus`, all the listed
// devices (when empty, among `listed`).
std::string list_document(std::span<const aps_device_info_t> devices,
                          const std::vector<Candidate>& listed, const ListedChoice& choice = {},
                          const std::vector<Candidate>& bus = {});

}  // namespace prt
