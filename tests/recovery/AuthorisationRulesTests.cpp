// The authorisation actions the product installs for pkexec, read as polkit reads them.
#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "recovery/Core/RecoveryHelper.h"
#include "recovery/Core/RecoveryPackageStager.h"
#include "recovery/RecoveryRemovalScript.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

struct Action {
    std::string id;
    std::map<std::string, std::string> defaults;  // allow_any, allow_inactive, allow_active
    std::map<std::string, std::string> annotations;
};

std::vector<Action> actionsIn(const fs::path& file) {
    QFile input(QString::fromStdString(file.string()));
    EXPECT_TRUE(input.open(QIODevice::ReadOnly)) << file;
    QXmlStreamReader xml(&input);
    std::vector<Action> actions;
    bool inDefaults = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name().toString().toStdString();
            if (name == "action") {
                actions.push_back({xml.attributes().value("id").toString().toStdString(), {}, {}});
            } else if (name == "defaults") {
                inDefaults = true;
            } else if (inDefaults && !actions.empty()) {
                actions.back().defaults[name] = xml.readElementText().toStdString();
            } else if (name == "annotate" && !actions.empty()) {
                const auto key = xml.attributes().value("key").toString().toStdString();
                actions.back().annotations[key] = xml.readElementText().toStdString();
            }
        } else if (xml.isEndElement() && xml.name() == QStringLiteral("defaults")) {
            inDefaults = false;
        }
    }
    EXPECT_FALSE(xml.hasError()) << file << ": " << xml.errorString().toStdString();
    return actions;
}

std::vector<Action> everyAction() {
    std::vector<Action> actions;
    for (const char* folder : {"recovery/Resources", "platform/tools/polkit"}) {
        for (const auto& entry : fs::directory_iterator(fs::path(QUILLMAR_SOURCE_DIR) / folder)) {
            if (entry.path().extension() != ".policy") continue;
            auto found = actionsIn(entry.path());
            actions.insert(actions.end(), found.begin(), found.end());
        }
    }
    return actions;
}

// An administrator approves every use, and no approval is kept for the next: else any process
// of the user could run the step again, with its own arguments, for the keep period. Each action
// runs one fixed program of ours, never a shell or a general tool, and pins its first argument,
// so the program's other uses are not approved with it; only the removal script, which does
// nothing else, takes what it removes as its first arguments.
TEST(AuthorisationRules, EveryActionAsksEachTimeForOneFixedStepOfOurs) {
    const auto actions = everyAction();
    ASSERT_GE(actions.size(), 6u);
    std::set<std::pair<std::string, std::string>> steps;
    for (const auto& action : actions) {
        SCOPED_TRACE(action.id);
        for (const char* who : {"allow_any", "allow_inactive", "allow_active"})
            EXPECT_EQ(action.defaults.count(who) ? action.defaults.at(who) : "", "auth_admin") << who;
        const auto path = action.annotations.count("org.freedesktop.policykit.exec.path")
                              ? action.annotations.at("org.freedesktop.policykit.exec.path")
                              : "";
        EXPECT_TRUE(path.starts_with("/Applications/Quillmar-Recovery.app/") ||
                    path.starts_with("/usr/local/quillmar/") || path.starts_with("/Library/PrivilegedHelperTools/"))
            << path;
        const auto pinned = action.annotations.find("org.freedesktop.policykit.exec.argv1");
        if (path == recovery::RecoveryRemovalScript::kMacPath) {
            EXPECT_EQ(pinned, action.annotations.end());
            continue;
        }
        ASSERT_NE(pinned, action.annotations.end());
        EXPECT_TRUE(steps.emplace(path, pinned->second).second) << "two actions for one step";
    }
    // Each step the recovery app asks for has its action.
    using recovery::RecoveryHelper;
    for (const char* verb :
         {RecoveryHelper::kRestartDaemon, RecoveryHelper::kStagePackage, RecoveryHelper::kInstallPackage})
        EXPECT_TRUE(steps.count({RecoveryHelper::kProgram, verb})) << verb;
    EXPECT_TRUE(
        steps.count({recovery::RecoveryPackageStager::kRecoveryActor, recovery::RecoveryPackageStager::kStageSwitch}));
}

}  // namespace
}  // namespace quillmar::testing
