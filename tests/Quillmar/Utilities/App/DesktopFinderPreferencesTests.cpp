#include <gtest/gtest.h>

#include "Quillmar/Utilities/App/DesktopFinderPreferences.h"
#include "platform/filemanager/FileManagerBackends.h"
#include "tests/support/GSettingsSession.h"

namespace quillmar::utilities::app {
namespace {

using conveniences::FinderPreferenceController;
using conveniences::UtilityInputFinderError;
using Feature = conveniences::UtilityInputFinderFeatureID;

constexpr const char* kSchema = "org.quillmar.test.filemanager";

// The workbench's file manager preferences at "/", through the controller the cards use, on
// real GSettings with the project's own file manager schema.
TEST(DesktopFinderPreferences, ThePreferencesRowsReachTheFileManagersKeysOrSayWhy) {
    auto& session = quillmar::testing::GSettingsSession::shared(QUILLMAR_TEST_SCHEMA, QUILLMAR_GLIB_COMPILE_SCHEMAS);
    ASSERT_EQ(session.failure(), "");
    const std::vector<platform::DesktopFileManager> managers{
        {"Test manager",
         kSchema,
         {"quillmar-test-files"},
         {{"hidden-files", {kSchema, "show-hidden-files"}}, {"status-bar", {kSchema, "start-with-status-bar"}}},
         {{"extensions", "Test manager always shows file name extensions."}}},
    };
    platform::UnavailableFinderWindowSurface window;
    {
        DesktopFinderPreferences desktop(session.file("finder.journal"), managers);
        FinderPreferenceController controller(desktop.transport(), window, "/bin/true");
        controller.setFinderPreference(Feature::hidden, true);
        EXPECT_EQ(controller.copyPreferenceValue("AppleShowAllFiles", FinderPreferenceController::finderDomain),
                  nlohmann::json(true));
        EXPECT_NE(session.keyfile().find("show-hidden-files=true"), std::string::npos);
        controller.setFinderPreference(Feature::statusBar, false);
        EXPECT_EQ(controller.copyPreferenceValue("ShowStatusBar", FinderPreferenceController::finderDomain),
                  nlohmann::json(false));

        for (const auto& [feature, text] : std::vector<std::pair<Feature, std::string>>{
                 {Feature::extensions, "always shows file name extensions"}, {Feature::pathBar, "has no setting"}}) {
            try {
                controller.setFinderPreference(feature, true);
                ADD_FAILURE() << conveniences::rawValue(feature) << ": expected unavailable";
            } catch (const UtilityInputFinderError& error) {
                EXPECT_EQ(error.kind(), UtilityInputFinderError::Kind::unsupported);
                EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
            }
        }
    }
    EXPECT_EQ(session.keyfile().find("show-hidden-files=true"), std::string::npos) << "put back at the quit";
    EXPECT_EQ(session.keyfile().find("start-with-status-bar=false"), std::string::npos);
}

TEST(DesktopFinderPreferences, TheConveniencesKeysNameTheDesktopsPreferences) {
    EXPECT_EQ(desktopPreferenceName("AppleShowAllFiles"), "hidden-files");
    EXPECT_EQ(desktopPreferenceName("ShowPathbar"), "path-bar");
    EXPECT_EQ(desktopPreferenceName("ShowStatusBar"), "status-bar");
    EXPECT_EQ(desktopPreferenceName("AppleShowAllExtensions"), "extensions");
    EXPECT_EQ(desktopPreferenceName("FXPreferredViewStyle"), std::nullopt);
}

}  // namespace
}  // namespace quillmar::utilities::app
