// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gebe_library.h"

#include <dlfcn.h>
#include <glib.h>

#include <atomic>
#include <mutex>
#include <string>

#include "standin_path.h"

namespace prn_aps {
namespace {

// Set by the build: the soname the maker's library answers to. Our stand-in lies outside the
// loader's search path (gebe_standin_path), so the maker's library wins once present.
constexpr const char* kSoname = QMR_GEBE_SONAME;

std::atomic<const GebeLibrary*> replacement{nullptr};

// Resolves `name` into `call`, or adds it to the list of missing calls.
template <typename Call>
void resolve(void* library, const char* name, Call& call, std::string& missing) {
    call = reinterpret_cast<Call>(dlsym(library, name));
    if (call == nullptr) {
        missing += missing.empty() ? name : std::string(", ") + name;
    }
}

// The soname through the loader's search, then the stand-in; nullptr with the reason.
void* open_library(std::string& reason) {
    void* library = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) {
        return library;
    }
    reason = dlerror();
    library = dlopen(gebe_standin_path(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        reason += std::string("; nor is the stand-in at ") + gebe_standin_path();
    }
    return library;
}

// Loads and resolves once; the handle is never closed (see the header).
const GebeLibrary* load() {
    static GebeLibrary calls{};
    std::string reason;
    void* library = open_library(reason);
    if (library == nullptr) {
        g_printerr("prn_aps: GeBE printers need the GeBE USB printer control library %s: %s\n",
                   kSoname, reason.c_str());
        return nullptr;
    }
    std::string missing;
    resolve(library, "GeBEUSBPrinterGetAllPrinters", calls.get_all_printers, missing);
    resolve(library, "GeBEUSBPrinterOpenEx", calls.open_ex, missing);
    resolve(library, "GeBEUSBPrinterClose", calls.close, missing);
    resolve(library, "GeBEUSBPrinterWrite", calls.write, missing);
    resolve(library, "GeBEUSBPrinterRead", calls.read, missing);
    if (!missing.empty()) {
        g_printerr("prn_aps: the GeBE USB printer control library %s lacks %s\n", kSoname,
                   missing.c_str());
        dlclose(library);  // nothing of it is used
        return nullptr;
    }
    return &calls;
}

}  // namespace

const GebeLibrary* gebe_library() {
    if (const GebeLibrary* calls = replacement.load()) {
        return calls;
    }
    static std::once_flag once;
    static const GebeLibrary* loaded = nullptr;
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}

void gebe_library_use(const GebeLibrary* calls) {
    replacement.store(calls);
}

}  // namespace prn_aps
