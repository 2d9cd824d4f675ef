// One language at a time: every page of the main window, every category of the workbench and
// every guide sheet the pages open, walked through the sidebar in English and in Korean, with
// every text a widget shows or names read back. The English window holds no Hangul; the Korean
// one no Latin word outside the names and units that read the same in both.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Dashboard/DashboardPage.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Settings/SettingsPageModel.h"
#include "Quillmar/Shell/MainSplitView.h"
#include "Quillmar/Shell/QuillmarRootView.h"
#include "Quillmar/Shell/QuillmarSidebar.h"
#include "Quillmar/Shell/SidebarButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "tests/Quillmar/Shell/AppWindowFixture.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using Action = shell::SidebarFooterButton::Action;

// Names and units, which Korean screens write in Latin letters too.
const std::set<std::string>& scanNamesAndUnits() {
    static const std::set<std::string> allowed{
        // The product, its daemon and the machine.
        "Quillmar", "quillmar", "node", "Mac", "macOS", "MacBook", "MacBookPro", "MacBookAir", "Pro", "Air", "Apple",
        "Intel", "Linux", "X", "Wayland", "PipeWire", "PulseAudio", "M", "Max", "Ultra", "Finder", "Safari", "Dock",
        // What the fake sound server calls its device, and the simulated desktop its monitors, as
        // real ones name their own; the demo's disk, and the test platform's screens, by their
        // own names.
        "Speakers", "Built", "in", "Studio", "Display", "Demo", "screen", "desktop",
        // The file managers' menu entry the rename adds, named as the file manager shows it, and
        // the session's input sources ("2-Set Korean", "U.S.") by the names the session gives them.
        "Rename", "with", "Set", "Korean", "ABC", "U", "S",
        // A version ("v2.0.0").
        "v",
        // Hardware and standards.
        "CPU", "GPU", "SSD", "HDD", "USB", "SMC", "RPM", "rpm", "HDMI", "DDC", "NAS", "SMB", "Wi", "Fi", "Bluetooth",
        "LED", "ICC", "LCD", "OTF", "TTF", "WOFF", "DP", "EQ", "ID", "IP", "URL", "OK", "AC", "DC", "UUID", "PID",
        "RAM", "SoC", "APFS", "SMART",
        // Keys, as the keyboard prints them ("⌘T", "Command-T").
        "Command", "Control", "Option", "Shift", "Tab", "Fn", "T", "Esc", "Ctrl",
        // Units.
        "W", "Wh", "mWh", "mAh", "mA", "V", "mV", "A", "GB", "MB", "KB", "TB", "GiB", "MiB", "B", "GHz", "MHz", "Hz",
        "kHz", "k", "dB", "ms", "s", "h", "C", "F", "x", "px", "pt", "fps"};
    return allowed;
}

// What a widget shows or says about itself: its text, its accessible name and its tooltip.
std::vector<QString> scannedTextsOf(const QWidget& widget) {
    std::vector<QString> texts{widget.accessibleName(), widget.toolTip()};
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        texts.push_back(label->text());
    } else if (const auto* look = qobject_cast<const uikit::LookButton*>(&widget)) {
        texts.push_back(look->visibleTitle());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        texts.push_back(button->text());
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(&widget)) {
        texts.push_back(edit->placeholderText());
    } else if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        for (int at = 0; at < combo->count(); ++at) texts.push_back(combo->itemText(at));
    }
    return texts;
}

// The words of `text` that belong to the other language, or the text itself where it is an
// interface key that found no translation.
std::vector<std::string> scannedForeignWords(QString text, const std::string& lang) {
    std::vector<std::string> found;
    static const QRegularExpression rawKey(QStringLiteral("^[a-z][a-z_]+(\\.[a-z0-9_]+)+$"));
    if (rawKey.match(text.trimmed()).hasMatch()) return {text.toStdString()};
    // Markup, mail addresses and the languages' own names are neither language.
    if (Qt::mightBeRichText(text)) text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.remove(QRegularExpression(QStringLiteral("\\S+@\\S+")));
    for (const auto& language : settings::SettingsPageModel::supportedLanguages())
        if (text.trimmed() == QString::fromUtf8(language.label)) return {};
    if (lang == "en") {
        if (l10n::L10n::containsHangul(text.toStdString())) found.push_back(text.toStdString());
        return found;
    }
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]+"));
    for (auto match = latinWord.globalMatch(text); match.hasNext();) {
        const std::string word = match.next().captured().toStdString();
        if (!scanNamesAndUnits().contains(word)) found.push_back(word);
    }
    return found;
}

// Every visible text under `root` in the other language, with the widget that shows it.
std::vector<std::string> otherLanguageTexts(const QWidget& root, const std::string& lang, const std::string& where) {
    std::vector<std::string> hits;
    std::vector<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>()) widgets.push_back(child);
    for (const QWidget* widget : widgets) {
        if (widget != &root && !widget->isVisibleTo(&root)) continue;
        for (const QString& text : scannedTextsOf(*widget)) {
            const auto words = scannedForeignWords(text, lang);
            if (words.empty()) continue;
            std::string joined;
            for (const auto& word : words) joined += (joined.empty() ? "" : ", ") + word;
            hits.push_back(where + " (" + lang + "): " + widget->metaObject()->className() + " \"" +
                           text.toStdString() + "\" [" + joined + "]");
        }
    }
    return hits;
}

class LanguageScan : public AppWindowTest {
protected:
    // The sheet the last click opened: a dialog shown over the window.
    static QDialog* openSheet() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) return dialog;
        return nullptr;
    }

    // Every guide the page offers, opened by its button, read and closed again.
    void scanGuides(const std::string& lang, const std::string& where) {
        const auto buttons = view().currentPage()->findChildren<uikit::DSMoreButton*>();
        for (auto* button : buttons) {
            if (!button->isVisibleTo(window.get()) || !button->isEnabled()) continue;
            QTest::mouseClick(button, Qt::LeftButton);
            QDialog* sheet = nullptr;
            if (!processEventsUntil([&] { return (sheet = openSheet()) != nullptr; })) continue;
            for (const auto& hit : otherLanguageTexts(*sheet, lang, where + " guide")) hits.insert(hit);
            sheet->reject();
            ASSERT_TRUE(processEventsUntil([&] { return openSheet() == nullptr; })) << where;
        }
    }

    void scanWindow(const std::string& lang, const std::string& where) {
        QApplication::processEvents();
        for (const auto& hit : otherLanguageTexts(*window, lang, where)) hits.insert(hit);
        // A row that cannot work here says why on its card, not by its badge alone.
        for (const auto* row : window->findChildren<uikit::FeatureRow*>()) {
            const auto& inputs = row->inputs();
            if (!row->isVisibleTo(window.get()) || !inputs.isDisabled ||
                inputs.disabledBadgeKey != "common.unsupported")
                continue;
            const auto* status = row->statusLabel();
            if (!status->isVisibleTo(window.get()) || status->text().trimmed().isEmpty())
                hits.insert(where + " (" + lang + "): the unavailable row \"" +
                            row->titleLabel()->text().toStdString() + "\" does not say why");
        }
    }

    std::set<std::string> hits;
};

TEST_F(LanguageScan, EveryPageAndSheetSpeaksOnlyTheChosenLanguage) {
    for (const std::string lang : {"en", "ko"}) {
        world.preferences.selectedLanguage.set(lang);
        openWindow();
        std::vector<std::string> ids;
        for (const auto* button : view().sidebar()->pageButtons()) ids.push_back(button->itemId());
        ids.push_back("settings");
        for (const auto& id : ids) {
            choose(id);
            if (id == "power") {
                // The page's opening reads, answered as a daemon that holds a charge limit would.
                ASSERT_TRUE(processEventsUntil([&] {
                    return world.powerDaemon.outstandingStateReads() > 0 &&
                           world.powerDaemon.outstandingAlertReads() > 0;
                }));
                while (world.powerDaemon.outstandingStateReads() > 0)
                    world.powerDaemon.answerStateRead(nlohmann::json{{"status", "ok"},
                                                                     {"charge_limit_enabled", true},
                                                                     {"target_charge_limit", 80},
                                                                     {"battery_percent", 76}});
                while (world.powerDaemon.outstandingAlertReads() > 0) world.powerDaemon.answerAlertRead(std::nullopt);
            }
            if (id == "dashboard") {
                // Until its first read back is drawn the page says that it waits for one: the scan
                // reads the page as the answers left it.
                ASSERT_TRUE(processEventsUntil([&] {
                    auto* page = dynamic_cast<dashboard::DashboardPage*>(view().currentPage());
                    return page && page->model().state().lastUpdated != "dashboard.waiting.kind";
                }));
            }
            auto* workbench = dynamic_cast<utilities::views::UtilityWorkbenchPage*>(view().currentPage());
            const auto categories = workbench ? workbench->categoryButtons().size() : 0u;
            for (std::size_t at = 0; at < std::max<std::size_t>(categories, 1); ++at) {
                if (categories > 0) QTest::mouseClick(workbench->categoryButtons().at(at), Qt::LeftButton);
                const std::string where = id + (categories > 0 ? "-" + std::to_string(at) : "");
                scanWindow(lang, where);
                scanGuides(lang, where);
                saveScreenshot(*window, "language-scan", where, uikit::Appearance::light, lang);
            }
        }
        window.reset();
        QApplication::processEvents();
    }
    for (const auto& hit : hits) ADD_FAILURE() << hit;
}

// A sheet is a window of its own: opened from a page while the app shows its dark look on a
// light desktop, it shows the app's look, not the desktop's, and follows a change of it.
TEST_F(LanguageScan, ASheetOpensInTheLookTheAppShows) {
    openWindow();
    window->rootView()->applyAppTheme("dark");
    choose("utility-input");
    QApplication::processEvents();
    QDialog* sheet = nullptr;
    for (auto* button : view().currentPage()->findChildren<uikit::DSMoreButton*>()) {
        if (!button->isVisibleTo(window.get())) continue;
        QTest::mouseClick(button, Qt::LeftButton);
        if (processEventsUntil([&] { return (sheet = openSheet()) != nullptr; })) break;
    }
    ASSERT_NE(sheet, nullptr) << "no guide opened";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(uikit::KitTheme::appearance(*sheet), uikit::Appearance::dark);
    for (const auto* label : sheet->findChildren<uikit::KitLabel*>())
        EXPECT_EQ(uikit::KitTheme::appearance(*label), uikit::Appearance::dark);
    saveScreenshot(*sheet, "sheet", "guide", uikit::Appearance::dark, "en");

    window->rootView()->applyAppTheme("light");
    QApplication::processEvents();
    EXPECT_EQ(uikit::KitTheme::appearance(*sheet), uikit::Appearance::light) << "the open sheet follows";
    sheet->reject();
}

}  // namespace
}  // namespace quillmar::testing
