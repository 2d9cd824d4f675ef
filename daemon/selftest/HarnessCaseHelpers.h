#pragma once

#include <cstdio>
#include <string>

#include "daemon/selftest/VirtualSMCSandboxHarness.h"

// Steps several families of smoke cases take alike.
namespace quillmar::selftest::cases {

// The label a numbered case reports under ("VSMC-07").
inline std::string caseID(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "VSMC-%02d", number);
    return text;
}

// Sets what the sandbox's battery reports from now on.
inline void battery(VirtualSMCSandboxHarness& h, int percent, double temperature = 30.0) {
    h.sensors().setBatteryState(percent, temperature);
}

}  // namespace quillmar::selftest::cases
