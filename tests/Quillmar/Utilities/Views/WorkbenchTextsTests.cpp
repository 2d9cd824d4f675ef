// The shipped texts hold every text the workbench can show, in English and in Korean: each
// interface key its sources name (the areas' statuses and errors, the sheets, the panels, safe
// departure), each row's title as the catalogue gives it and each key made from a case's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayError.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchCatalogue.h"
#include "tests/Quillmar/Utilities/WorkbenchAreaTables.h"

namespace quillmar::workbench::testing {
namespace {

namespace fs = std::filesystem;

const l10n::LanguagePack& shippedPack() {
    static const auto pack = l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR));
    return pack;
}

// Whether the shipped texts have `key` in `lang` itself (not by falling back to another
// language): the pack, else the built-in tables the pack stands beside.
bool shipped(std::string_view key, const std::string& lang) {
    if (const auto entry = shippedPack().entry(key)) {
        const auto text = entry->find(lang);
        if (text != entry->end() && !text->second.empty()) return true;
    }
    const auto& tables = l10n::BuiltInTranslationTables::compiledIn();
    return tables.main().text(lang, key) || tables.sidebar().text(lang, key);
}

// Each source file of the workbench with its text.
std::vector<std::pair<std::string, std::string>> workbenchSources() {
    const fs::path sources = fs::path(QUILLMAR_SOURCE_DIR) / "Quillmar/Utilities";
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& file : fs::recursive_directory_iterator(sources)) {
        const auto extension = file.path().extension();
        if (extension != ".cpp" && extension != ".h") continue;
        std::ifstream in(file.path());
        std::stringstream text;
        text << in.rdbuf();
        files.emplace_back(fs::relative(file.path(), sources).string(), text.str());
    }
    return files;
}

// Every interface key the workbench's sources name, with a file that names it. The stored
// state's names (defaults keys, journal files) share the prefix "utility." but are no texts.
std::map<std::string, std::string> keysNamedInTheSources() {
    static const std::regex key(
        R"re("((?:utility\.(?:ui|views|copy|departure|input_runtime|display\.error)|convenience|common|feature\.convenience)\.[A-Za-z0-9_.\-]*[A-Za-z0-9_])")re");
    std::map<std::string, std::string> found;
    for (const auto& [file, content] : workbenchSources())
        for (std::sregex_iterator at(content.begin(), content.end(), key), end; at != end; ++at)
            found.emplace((*at)[1].str(), file);
    return found;
}

TEST(WorkbenchTexts, EveryKeyTheWorkbenchNamesIsShippedInEnglishAndKorean) {
    const auto keys = keysNamedInTheSources();
    ASSERT_GT(keys.size(), 300u) << "the sources were not found";
    std::set<std::string> missing;
    for (const std::string lang : {"en", "ko"})
        for (const auto& [key, file] : keys)
            if (!shipped(key, lang)) missing.insert(lang + ": " + key + " (" + file + ")");
    EXPECT_EQ(missing, std::set<std::string>{});
}

TEST(WorkbenchTexts, EveryTitleAndComposedKeyIsShippedInEnglishAndKorean) {
    const l10n::Localizer localizer(shippedPack());
    std::set<std::string> missing;
    for (const std::string lang : {"en", "ko"}) {
        const UtilityWorkbenchCatalogue catalogue(
            localizer, [lang] { return lang; }, builtInAreaTables());
        for (const auto& feature : catalogue.features())
            for (const auto& text : {feature.title, feature.summary, feature.condition, feature.defaultStatus,
                                     feature.actionTitle.value_or("-")})
                if (text.starts_with("utility.")) missing.insert(lang + ": " + text);
        for (const auto id : utilities::allUtilityBackendFeatureIDs())
            if (const auto title = catalogue.rowlessTitleKey(id); title && !shipped(*title, lang))
                missing.insert(lang + ": " + std::string(*title));
        // The display tools' errors, each under a key made from its case's name.
        using Case = utilities::displays::DisplayControllerError::Case;
        for (int at = 0; at <= static_cast<int>(Case::screenCaptureSourceUnavailable); ++at) {
            const auto key = std::string("utility.display.error.") +
                             utilities::displays::DisplayControllerError::name(static_cast<Case>(at));
            if (!shipped(key, lang)) missing.insert(lang + ": " + key);
        }
    }
    EXPECT_EQ(missing, std::set<std::string>{});
}

// The workbench runs on Linux: no text it shows names the other system (comments may).
TEST(WorkbenchTexts, NoTextTheWorkbenchShowsNamesMacOS) {
    static const std::regex literal(R"re("(?:[^"\\\n]|\\.)*macOS(?:[^"\\\n]|\\.)*")re");
    std::set<std::string> found;
    for (const auto& [file, content] : workbenchSources()) {
        std::istringstream lines(content);
        for (std::string line; std::getline(lines, line);) {
            const auto code = line.substr(0, line.find("//"));
            for (std::sregex_iterator at(code.begin(), code.end(), literal), end; at != end; ++at)
                found.insert(file + ": " + at->str());
        }
    }
    for (const auto& [key, file] : keysNamedInTheSources())
        for (const std::string lang : {"en", "ko"})
            if (const auto entry = shippedPack().entry(key);
                entry && entry->contains(lang) && entry->at(lang).find("macOS") != std::string::npos)
                found.insert(lang + ": " + key + " (" + file + ")");
    EXPECT_EQ(found, std::set<std::string>{});
}

}  // namespace
}  // namespace quillmar::workbench::testing
