/*
 * Wires the fakes of SettingsPageWorld into the environments the page's models take, and moves
 * time and work by hand. The environments refer to the world's own members, so the world must
 * outlive a model built from them. A test acts on a model, calls settle or tick, and then reads
 * the fakes to see what came of it.
 */
#include "tests/Quillmar/Settings/SettingsPageFixture.h"

#include <fstream>

#include "Quillmar/Update/UpdateInstallationFollower.h"

namespace quillmar::testing {

SettingsPageWorld::SettingsPageWorld(const l10n::Localizer& localizer, base::Published<std::string>& language)
    : localizer(localizer), language(language) {
    defaults.setString("selectedLanguage", language.value());
    languageStore =
        language.subscribe([this](const std::string& lang) { defaults.setString("selectedLanguage", lang); });
}

settings::SettingsUpdateCardModel::Environment SettingsPageWorld::updateEnvironment() {
    return {
        .mainQueue = main,
        .preparation = preparation,
        .installed = installed,
        .startupUpdate = startupUpdate,
        .follower =
            {.daemon = daemon, .mainQueue = main, .installQueue = install, .pollQueue = poll, .defaults = defaults},
        .recovery = recovery,
    };
}

settings::SettingsPageModel::Environment SettingsPageWorld::environment() {
    return {
        .mainQueue = main,
        .workQueue = work,
        .defaults = defaults,
        .selectedLanguage = language,
        .capabilities = capabilities,
        .localizer = localizer,
        .launchAtLogin = launchAtLogin,
        .desktop = desktop,
        .setActivityCollectionEnabled = [this](bool enabled) { collectionSwitches.push_back(enabled); },
        .applyAppTheme = [this](const std::string& theme) { appliedThemes.push_back(theme); },
        .appVersion = [this] { return appVersion; },
        .operatingSystemVersion = [] { return std::string("macOS 14.5.0"); },
        .update = updateEnvironment(),
    };
}

void SettingsPageWorld::settle() {
    // Work on one queue may post to another, so passes repeat until one whole pass runs nothing.
    // The counts are added rather than joined with a logical or, which would skip the queues after
    // the first busy one.
    while (work.runUntilIdle() + install.runUntilIdle() + poll.runUntilIdle() + fetch.runUntilIdle() +
               main.runUntilIdle() >
           0) {
    }
}

void SettingsPageWorld::tick() {
    poll.advance(settings::UpdateInstallationFollower::kPollInterval);
    settle();
}

settings::QuillmarPreparedUpdate SettingsPageWorld::prepared(const std::string& version, const std::string& build) {
    const auto package = temp.path() / ("Quillmar-owned-X-Quillmar-" + version + "." + build + ".pkg");
    std::ofstream(package) << "package";
    std::ofstream(package.string() + ".qmsig") << "signature";
    settings::QuillmarPreparedUpdate update;
    update.manifest.version = version;
    update.manifest.bundleVersion = build;
    // The digest and the size of 1000 do not describe the file written above, which holds just the
    // 7 bytes of "package".
    update.manifest.artifact.sha256 = std::string(64, 'e');
    update.manifest.artifact.sizeBytes = 1000;
    update.localPackageURL = package;
    return update;
}

bool SettingsPageWorld::packageStaged() const {
    // extension() gives the last suffix alone, so a left-over .pkg.qmsig file counts as .qmsig and
    // is not taken for a package.
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        if (entry.path().extension() == ".pkg") return true;
    return false;
}

}  // namespace quillmar::testing
