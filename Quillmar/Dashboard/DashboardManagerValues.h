#pragma once

#include <string>

#include "Quillmar/ControlCore/SettingVerdict.h"

namespace quillmar::dashboard {

// The app's own settings the dashboard's texts and colours depend on besides its readback,
// as the central state object holds them at the moment of drawing.
struct DashboardManagerValues {
    std::string selectedLanguage = "en";
    bool fanModeIsManual = false;  // the user's curve drives the fans
    bool isUnifiedFanControl = true;
    bool smartAppPresetEnabled = false;
    bool darkKeepAliveEnabled = false;  // system sleep prevention in force
    bool displayKeepAliveEnabled = false;
    bool virtualDisplayEnabled = false;
    bool lockOnLidOpenEnabled = false;
    // Whether the Mac took the charge policy and the fans follow the curve: the state objects'
    // verdicts, which every page shares.
    controlcore::SettingVerdict chargeVerdict{};
    controlcore::SettingVerdict curveVerdict{};
};

}  // namespace quillmar::dashboard
