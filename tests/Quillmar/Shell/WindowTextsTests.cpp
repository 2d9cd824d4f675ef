// Every text the main window can show, read off the widgets as the user sees them (labels,
// buttons, lists, accessible names and descriptions, tool tips, window titles): every page from
// the sidebar, every category of the workbench, every guide and sheet a "more" button opens.
// Whatever key a page composes, the shipped texts must hold it in the window's language: no raw
// key or identifier stands where a text should, the English window shows no Hangul and the Korean
// window no English text the shipped texts carry in Korean.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Dashboard/ActivityPressureCard.h"
#include "Quillmar/Dashboard/DashboardPage.h"
#include "Quillmar/Dashboard/DashboardPanelFrame.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Shell/MainSplitView.h"
#include "Quillmar/Shell/PageRouter.h"
#include "Quillmar/Shell/QuillmarRootView.h"
#include "Quillmar/Shell/QuillmarSidebar.h"
#include "Quillmar/Shell/SidebarButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "tests/Quillmar/Power/PowerStateReplies.h"
#include "tests/Quillmar/Shell/AppWindowFixture.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json readJson(const fs::path& path) {
    std::ifstream in(path);
    return json::parse(in);
}

// The shipped texts as pairs: every key, and for each English text its Korean one.
struct ShippedTexts {
    std::set<std::string> keys;
    std::set<std::string> namespaces;           // "utility", "dashboard", … of the dotted keys
    std::map<std::string, std::string> korean;  // English text → its Korean text

    ShippedTexts() {
        const fs::path resources(QUILLMAR_L10N_RESOURCES_DIR);
        const auto take = [&](const std::string& key, const json& texts) {
            keys.insert(key);
            if (const auto dot = key.find('.'); dot != std::string::npos && dot > 0)
                namespaces.insert(key.substr(0, dot));
            if (texts.contains("en") && texts.contains("ko") && texts["en"].is_string() && texts["ko"].is_string())
                korean.emplace(texts["en"].get<std::string>(), texts["ko"].get<std::string>());
        };
        for (const auto& [key, texts] : readJson(resources / "QuillmarLanguagePack.json")["strings"].items())
            take(key, texts);
        for (const char* table : {"MainTable.json", "SidebarTable.json"})
            for (const auto& row : readJson(resources / "L10n" / table)["rows"]) take(row["key"], row);
    }
};

const ShippedTexts& shippedTexts() {
    static const ShippedTexts texts;
    return texts;
}

// Names that come from outside the texts: a language's own name in the language pickers, and the
// test platform's screens as the displays' list names them.
const std::set<std::string> kOutsideNames = {"한국어", "screen-desktop", "screen-desktop-200"};

std::string plain(const QString& text) {
    return text.trimmed().toStdString();
}

// What a text is wrong for in a window of `lang`; empty when it is fine.
std::string problemOf(const std::string& text, const std::string& lang) {
    if (text.empty() || kOutsideNames.contains(text)) return {};
    const auto& shipped = shippedTexts();
    static const std::regex dottedKey(R"(^([A-Za-z][A-Za-z0-9_]*)(\.[A-Za-z0-9_\-]+)+$)");
    static const std::regex identifier(R"(^[a-z0-9]+([-_][a-z0-9]+){2,}$)");
    std::smatch match;
    if (shipped.keys.contains(text) && !shipped.korean.contains(text) && !l10n::L10n::containsHangul(text))
        return "a raw key";
    if (std::regex_match(text, match, dottedKey) && shipped.namespaces.contains(match[1].str())) return "a raw key";
    if (std::regex_match(text, identifier)) return "an identifier";
    if (lang == "en" && l10n::L10n::containsHangul(text) && !kOutsideNames.contains(text)) return "Hangul";
    if (lang == "ko" && !l10n::L10n::containsHangul(text)) {
        const auto found = shipped.korean.find(text);
        if (found != shipped.korean.end() && found->second != text && l10n::L10n::containsHangul(found->second))
            return "English (\"" + found->second + "\")";
    }
    return {};
}

// Every text a shown widget carries, with where it is.
void collectTexts(QWidget& widget, std::vector<std::pair<std::string, std::string>>& found) {
    if (!widget.isVisible()) return;
    const std::string where = widget.metaObject()->className();
    const auto add = [&](const QString& text, const char* what) {
        if (const auto value = plain(text); !value.empty()) found.emplace_back(value, where + " " + what);
    };
    if (auto* label = qobject_cast<QLabel*>(&widget)) add(label->text(), "text");
    if (auto* button = qobject_cast<QAbstractButton*>(&widget)) add(button->text(), "text");
    if (auto* box = qobject_cast<QComboBox*>(&widget))
        for (int at = 0; at < box->count(); ++at) add(box->itemText(at), "item");
    if (auto* edit = qobject_cast<QLineEdit*>(&widget)) add(edit->placeholderText(), "placeholder");
    add(widget.accessibleName(), "accessible name");
    add(widget.accessibleDescription(), "accessible description");
    add(widget.toolTip(), "tool tip");
    if (widget.isWindow()) add(widget.windowTitle(), "window title");
    for (auto* child : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) collectTexts(*child, found);
}

class WindowTexts : public AppWindowTest {
protected:
    // A layout or a redraw travels one step per pass of the event loop.
    static void settle() {
        for (int pass = 0; pass < 12; ++pass) {
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
    }

    // Answers the power page's opening reads, as a daemon that holds a charge limit would.
    void answerPowerReads() {
        processEventsUntil([&] {
            return world.powerDaemon.outstandingStateReads() > 0 && world.powerDaemon.outstandingAlertReads() > 0;
        });
        const json state = limitOnReply({.heatProtection = true, .lastApplySucceeded = true});
        while (world.powerDaemon.outstandingStateReads() > 0) world.powerDaemon.answerStateRead(state);
        while (world.powerDaemon.outstandingAlertReads() > 0) world.powerDaemon.answerAlertRead(std::nullopt);
    }

    // Reads every shown window now; `place` says where the walk is.
    void look(const std::string& place, const std::string& lang) {
        QApplication::processEvents();
        std::vector<std::pair<std::string, std::string>> texts;
        for (auto* top : QApplication::topLevelWidgets()) collectTexts(*top, texts);
        for (const auto& [text, where] : texts)
            if (const auto problem = problemOf(text, lang); !problem.empty())
                problems.insert(lang + " " + place + ": " + problem + ": \"" + text + "\" (" + where + ")");
    }

    // The sheet or dialog that came up over the window, if one did.
    static QWidget* sheetOver(const std::set<QWidget*>& before) {
        if (auto* modal = QApplication::activeModalWidget(); modal && !before.contains(modal)) return modal;
        for (auto* top : QApplication::topLevelWidgets())
            if (top->isVisible() && !before.contains(top) && qobject_cast<QDialog*>(top)) return top;
        return nullptr;
    }

    static std::set<QWidget*> shownWindows() {
        std::set<QWidget*> shown;
        for (auto* top : QApplication::topLevelWidgets())
            if (top->isVisible()) shown.insert(top);
        return shown;
    }

    // Presses `button`; what comes up over the window is read, then closed with Escape.
    void readWhatOpens(QAbstractButton* button, const std::string& place, const std::string& lang) {
        if (!button || !button->isVisible() || !button->isEnabled()) return;
        const auto before = shownWindows();
        QTest::mouseClick(button, Qt::LeftButton);
        QWidget* sheet = nullptr;
        if (!processEventsUntil([&] { return (sheet = sheetOver(before)) != nullptr; }, std::chrono::seconds(2)))
            return;
        look(place, lang);
        QPointer<QWidget> open(sheet);
        QTest::keyClick(sheet, Qt::Key_Escape);
        ASSERT_TRUE(processEventsUntil([&] { return !open || !open->isVisible(); })) << place;
    }

    // Each "more" button of the page in turn, and the sheets the page's own buttons open.
    void openEveryGuide(const std::string& place, const std::string& lang) {
        for (std::size_t at = 0;; ++at) {
            std::vector<uikit::DSMoreButton*> buttons;
            for (auto* button : view().currentPage()->findChildren<uikit::DSMoreButton*>())
                if (button->isVisible() && button->isEnabled()) buttons.push_back(button);
            if (at >= buttons.size()) break;
            ASSERT_NO_FATAL_FAILURE(readWhatOpens(buttons[at], place + " guide " + std::to_string(at), lang));
        }
        if (auto* page = dynamic_cast<dashboard::DashboardPage*>(view().currentPage())) {
            for (std::size_t at = 0; at < page->pressureCards().size(); ++at)
                ASSERT_NO_FATAL_FAILURE(readWhatOpens(page->pressureCards()[at]->detailButton(),
                                                      place + " pressure " + std::to_string(at), lang));
            ASSERT_NO_FATAL_FAILURE(readWhatOpens(page->telemetryPanel()->headerButton(), place + " sensors", lang));
        }
        if (auto* page = dynamic_cast<utilities::views::UtilityWorkbenchPage*>(view().currentPage())) {
            ASSERT_NO_FATAL_FAILURE(readWhatOpens(page->addButton(), place + " add", lang));
            ASSERT_NO_FATAL_FAILURE(readWhatOpens(page->renameButton(), place + " rename", lang));
        }
    }

    std::set<std::string> problems;
};

TEST_F(WindowTexts, EveryTextTheWindowShowsIsShippedInTheWindowsLanguage) {
    for (const std::string lang : {"en", "ko"}) {
        world.preferences.selectedLanguage.set(lang);
        ASSERT_NO_FATAL_FAILURE(openWindow());
        std::vector<std::string> ids;
        for (const auto* button : view().sidebar()->pageButtons()) ids.push_back(button->itemId());
        ids.push_back("settings");
        for (const auto& id : ids) {
            ASSERT_NO_FATAL_FAILURE(choose(id));
            auto* page = dynamic_cast<utilities::views::UtilityWorkbenchPage*>(view().currentPage());
            const auto categories = page ? shell::PageRouter::workbenchCategories(id) : std::vector<std::string>{""};
            for (std::size_t at = 0; at < categories.size(); ++at) {
                if (page && !page->categoryButtons().empty())
                    QTest::mouseClick(page->categoryButtons().at(at), Qt::LeftButton);
                const std::string place = id + (categories[at].empty() ? "" : "/" + categories[at]);
                if (id == "power") answerPowerReads();
                settle();
                look(place, lang);
                ASSERT_NO_FATAL_FAILURE(openEveryGuide(place, lang));
            }
        }
        window.reset();
        QApplication::processEvents();
    }
    EXPECT_EQ(problems, std::set<std::string>{});
}

// The device picker's list drops down in the look the user chose for the window, not the
// desktop's: dark over a dark window on a light desktop.
TEST_F(WindowTexts, ThePickersListDropsDownInTheWindowsLook) {
    plugDeskMouse();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    services.workbench().model.activatePersistedFeatures();
    window->rootView()->applyAppTheme("dark");
    ASSERT_NO_FATAL_FAILURE(choose("utility-input"));
    auto* page = dynamic_cast<utilities::views::UtilityWorkbenchPage*>(view().currentPage());
    ASSERT_NE(page, nullptr);
    auto* picker = page->devicePicker();
    ASSERT_TRUE(processEventsUntil([&] { return picker && picker->isVisible(); }));
    ASSERT_TRUE(processEventsUntil([&] { return picker->count() > 1; })) << "the mouse is listed";
    picker->showPopup();
    QWidget* popup = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        popup = picker->view() ? picker->view()->window() : nullptr;
        return popup && popup != window.get() && popup->isVisible();
    }));
    settle();
    // The row of the mouse, not the chosen one: the list's own background.
    const QImage shown = popup->grab().toImage();
    const QColor item = shown.pixelColor(shown.width() - 4, shown.height() * 3 / 4);
    EXPECT_LT(item.lightnessF(), 0.5) << "the list is light: " << item.name().toStdString();
    EXPECT_LT(picker->view()->palette().color(QPalette::Base).lightnessF(), 0.5);
    saveScreenshot(*popup, "workbench-picker", "dropped-down", uikit::Appearance::dark, "en");
    picker->hidePopup();
    window->rootView()->applyAppTheme("light");
    services.workbench().model.deactivate();
    processEventsUntil([&] { return services.workbench().model.busyFeatureIDs().value().empty(); });
}

}  // namespace
}  // namespace quillmar::testing
