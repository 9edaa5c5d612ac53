// SPDX-License-Identifier: LGPL-2.1-or-later
#include <glib.h>
#include <umockdev.h>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "descriptors.h"
#include "labeler_emulator.h"
#include "usbfs_device.h"

namespace qmr::emu {

namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";
constexpr int kMaxDevices = 100;  // device numbers stay within three digits
// umockdev's worker thread only has to run one short job; it is not waiting for any client.
constexpr auto kWorkerLimit = std::chrono::seconds(60);

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "qmr-emulator: %s\n", message.c_str());
    std::abort();
}

std::string preload_list(const char* existing) {
    if (existing == nullptr || *existing == '\0') {
        return kPreload;
    }
    if (std::strstr(existing, "libumockdev-preload") != nullptr) {
        return existing;
    }
    // Appended: a sanitizer runtime the caller put first has to stay first.
    return std::string(existing) + ":" + kPreload;
}

// The driver sysfs shows on interface 0: a kernel driver, or usbfs for a program's claim.
std::string interface_driver(const DeviceSpec& spec) {
    if (spec.kernel_driver_bound) {
        return spec.kernel_driver;
    }
    return spec.claim_busy ? "usbfs" : "";
}

bool write_file(const std::string& path, const std::string& text) {
    return g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                               nullptr) != FALSE;
}

// Interface 0 beside the device in sysfs ("1-1:1.0"), with a "driver" link when one holds it,
// as the kernel shows it; umockdev's record only holds the device itself.
void add_interface_node(const std::string& root_dir, int index, const DeviceSpec& spec) {
    // The device's sysfs name, as udev_record() places it.
    const std::string name = "1-" + std::to_string(index + 1);
    const std::string interface = root_dir + "/sys/bus/usb/devices/" + name + "/" + name + ":1.0";
    char number[8];
    std::snprintf(number, sizeof number, "%02x\n", spec.interface_class);
    if (g_mkdir_with_parents(interface.c_str(), 0755) != 0 ||
        !write_file(interface + "/bInterfaceNumber", "00\n") ||
        !write_file(interface + "/bInterfaceClass", number)) {
        die("cannot add interface 0 of " + name + " to sysfs");
    }
    const std::string driver = interface_driver(spec);
    if (driver.empty()) {
        return;
    }
    const std::string drivers = root_dir + "/sys/bus/usb/drivers/" + driver;
    // From sys/devices/pci0000:00/0000:00:14.0/usb1/1-N/1-N:1.0 up to sys/.
    const std::string target = "../../../../../../bus/usb/drivers/" + driver;
    if (g_mkdir_with_parents(drivers.c_str(), 0755) != 0 ||
        symlink(target.c_str(), (interface + "/driver").c_str()) != 0) {
        die("cannot bind " + driver + " to interface 0 of " + name + " in sysfs");
    }
}

void shape_node(const std::string& root_dir, int index, const DeviceSpec& spec) {
    const std::string node = root_dir + detail::device_node(index);
    if (spec.node_missing) {
        if (unlink(node.c_str()) != 0) {
            die("cannot remove " + node);
        }
    } else if (spec.node_mode != 0 && chmod(node.c_str(), spec.node_mode) != 0) {
        die("cannot set the permissions of " + node);
    }
}

}  // namespace

struct Emulator::Impl {
    detail::Shared shared;
    UMockdevTestbed* testbed = nullptr;
    std::string root_dir;
    std::vector<std::unique_ptr<detail::UsbfsDevice>> devices;

    void shutdown_devices();
};

Emulator::Emulator() : impl_(std::make_unique<Impl>()) {
    // umockdev starts its worker thread, whose GObject calls read the environment, before it
    // sets UMOCKDEV_DIR. Adding a variable may move the environment under that reader;
    // replacing one that is already there never does.
    if (g_getenv("UMOCKDEV_DIR") == nullptr) {
        g_setenv("UMOCKDEV_DIR", "", FALSE);
    }
    impl_->testbed = umockdev_testbed_new();
    if (impl_->testbed == nullptr) {
        die("cannot create a umockdev testbed");
    }
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    impl_->root_dir = root;
    g_free(root);
    // umockdev only warns when the ioctl socket path is too long, and the device then
    // silently stops answering: refuse early instead.
    const std::string longest = impl_->root_dir + "/ioctl" + detail::device_node(kMaxDevices);
    if (longest.size() >= sizeof(sockaddr_un::sun_path)) {
        die("testbed directory " + impl_->root_dir +
            " is too long for umockdev's sockets; run with TMPDIR=/tmp");
    }
}

Emulator::~Emulator() {
    impl_->shutdown_devices();
    impl_->devices.clear();
    g_object_unref(impl_->testbed);
    if (impl_->shared.worker != nullptr) {
        g_main_context_unref(impl_->shared.worker);
    }
}

// Device state is only touched on umockdev's worker thread, so tear it down there.
void Emulator::Impl::shutdown_devices() {
    GMainContext* worker = nullptr;
    {
        std::lock_guard lock(shared.mutex);
        worker = shared.worker;
    }
    if (worker == nullptr) {
        for (auto& device : devices) {
            device->shutdown();
        }
        return;
    }
    struct Job {
        Impl* impl = nullptr;
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    } job;
    job.impl = this;
    g_main_context_invoke(
        worker,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            for (auto& device : j->impl->devices) {
                device->shutdown();
            }
            std::lock_guard lock(j->mutex);
            j->done = true;
            j->cv.notify_one();
            return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock lock(job.mutex);
    if (!job.cv.wait_for(lock, kWorkerLimit, [&] { return job.done; })) {
        die("umockdev's worker thread did not stop the emulated devices within 60 s");
    }
}

int Emulator::add_device(DeviceSpec spec) {
    const int index = static_cast<int>(impl_->devices.size());
    if (index >= kMaxDevices) {
        die("too many emulated devices");
    }
    const std::string record = detail::udev_record(spec, index);
    const DeviceSpec shape = spec;  // kept for the node and sysfs once the device owns its copy
    auto device = std::make_unique<detail::UsbfsDevice>(impl_->shared, std::move(spec));
    GError* error = nullptr;
    // The handler goes first so the node answers from the moment it exists.
    if (!umockdev_testbed_attach_ioctl(impl_->testbed, detail::device_node(index).c_str(),
                                       device->handler(), &error) ||
        !umockdev_testbed_add_from_string(impl_->testbed, record.c_str(), &error)) {
        die(std::string("cannot add an emulated device: ") +
            (error != nullptr ? error->message : "unknown error"));
    }
    add_interface_node(impl_->root_dir, index, shape);
    shape_node(impl_->root_dir, index, shape);
    impl_->devices.push_back(std::move(device));
    return index;
}

int Emulator::add_recorded_device(DeviceSpec spec, const std::string& description,
                                  const std::string& node, std::string& why) {
    const int index = static_cast<int>(impl_->devices.size());
    if (index >= kMaxDevices) {
        die("too many emulated devices");
    }
    auto device = std::make_unique<detail::UsbfsDevice>(impl_->shared, std::move(spec));
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(impl_->testbed, node.c_str(), device->handler(), &error) ||
        !umockdev_testbed_add_from_string(impl_->testbed, description.c_str(), &error)) {
        why = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        device->shutdown();
        return -1;
    }
    impl_->devices.push_back(std::move(device));
    return index;
}

std::vector<Event> Emulator::events(int index) const {
    if (index < 0 || index >= static_cast<int>(impl_->devices.size())) {
        return {};
    }
    return impl_->devices[static_cast<std::size_t>(index)]->events();
}

std::string Emulator::bound_driver(int index) const {
    if (index < 0 || index >= static_cast<int>(impl_->devices.size())) {
        return {};
    }
    return impl_->devices[static_cast<std::size_t>(index)]->driver_name();
}

std::int64_t Emulator::quiet_us() const {
    return impl_->shared.now_us() - impl_->shared.last_request_us;
}

std::string Emulator::last_events() const {
    std::string out;
    for (std::size_t i = 0; i < impl_->devices.size(); ++i) {
        const std::vector<Event> seen = impl_->devices[i]->events();
        out += "device " + std::to_string(i) + ": " +
               (seen.empty() ? std::string("no request") : format_event(seen.back())) + "\n";
    }
    return out;
}

std::vector<std::string> Emulator::child_environment() const {
    gchar** env = g_get_environ();
    const std::string preload = preload_list(g_environ_getenv(env, "LD_PRELOAD"));
    env = g_environ_setenv(env, "UMOCKDEV_DIR", impl_->root_dir.c_str(), TRUE);
    env = g_environ_setenv(env, "LD_PRELOAD", preload.c_str(), TRUE);
    env = g_environ_setenv(env, "TMPDIR", "/tmp", TRUE);
    env = g_environ_setenv(env, "LC_ALL", "C", TRUE);
    std::vector<std::string> out;
    for (gchar** entry = env; *entry != nullptr; ++entry) {
        out.emplace_back(*entry);
    }
    g_strfreev(env);
    return out;
}

}  // namespace qmr::emu
