/*
 * Answers two identity names by asking the simulator on each call, and swap figures by reading the
 * host's memory information; nothing is cached here, and a value that is missing comes back as
 * nullopt.
 */
#include "platform/simlink/SystemSysctl.h"

#include <unistd.h>

#include "platform/sysinfo/ProcMemInfo.h"

namespace quillmar::platform {

SystemSysctl::SystemSysctl() : SystemSysctl(Options{}) {}

SystemSysctl::SystemSysctl(Options options) : options_(std::move(options)) {}

std::optional<std::string> SystemSysctl::stringValue(std::string_view name) {
    const char* field = nullptr;
    if (name == "hw.model")
        field = "model_identifier";
    else if (name == "machdep.cpu.brand_string")
        field = "chip_name";
    if (!field) return std::nullopt;
    auto reply = hwsimRequest({{"cmd", "machine"}}, options_.hwsimSocket, options_.timeout);
    if (!reply || reply->value("status", "") != "ok") return std::nullopt;
    auto value = reply->find(field);
    if (value == reply->end() || !value->is_string()) return std::nullopt;
    std::string bytes = value->get<std::string>();
    // The terminating NUL counts as part of the value, as in the bytes sysctl itself returns, so
    // size() is one more than the visible text.
    bytes.push_back('\0');
    return bytes;
}

std::optional<XswUsage> SystemSysctl::swapUsage() {
    auto fields = ProcMemInfo::read(options_.procRoot);
    if (!fields || !fields->count("SwapTotal") || !fields->count("SwapFree")) return std::nullopt;
    XswUsage usage;
    usage.total = ProcMemInfo::field(*fields, "SwapTotal");
    // Capping free at total keeps the subtraction from going below zero: total 100 with free 120
    // gives avail 100 and used 0.
    usage.avail = std::min(usage.total, ProcMemInfo::field(*fields, "SwapFree"));
    usage.used = usage.total - usage.avail;
    usage.pageSize = static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE));
    return usage;
}

}  // namespace quillmar::platform
