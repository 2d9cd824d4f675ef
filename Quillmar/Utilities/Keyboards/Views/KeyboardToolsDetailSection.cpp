/*
 * Fills three kinds of detail sheet: the fast input sources, the language key and the window list.
 * The builders table pairs each kind with the member that lays it out, and a builder reads the
 * published values once, as they are when it runs. Built widgets are not updated in place; the
 * constructor subscribes to the three values, and a change in one of them asks the context to
 * rebuild. A control therefore only calls the tools, and what it changed shows up through a fresh
 * layout. Without tools there are no subscriptions and the controls are disabled.
 */
#include "Quillmar/Utilities/Keyboards/Views/KeyboardToolsDetailSection.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <array>
#include <string>
#include <utility>

#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitComboBox.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchActionButton.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::utilities::views {

using uikit::DS;
using uikit::KitLabel;
using uikit::TextFit;
using Kind = workbench::WorkbenchDetailKind;

// Takes `tools` as null when the input runtime is not there. Each builder checks the pointer
// again, so a section without tools can still be laid out.
KeyboardToolsDetailSection::KeyboardToolsDetailSection(UtilityWorkbenchKeyboardTools* tools,
                                                       const WorkbenchDetailContext& context)
    : DetailSectionOfKinds(context), tools_(tools) {
    if (!tools_) return;
    // The parameter is generic because the three published values have different types, and none
    // of them is read here: the builders fetch the new value themselves. The callback uses this
    // section's context, so the subscriptions are held by the section and not handed out.
    const auto rebuild = [this](const auto&) { context_.rebuild(); };
    subscriptions_.push_back(tools_->fastInputSources().subscribe(rebuild));
    subscriptions_.push_back(tools_->languageKey().subscribe(rebuild));
    subscriptions_.push_back(tools_->windows().subscribe(rebuild));
}

std::span<const DetailBuilder<KeyboardToolsDetailSection>> KeyboardToolsDetailSection::builders() {
    // The table is static, so the returned span stays valid after the call. A new kind needs a row
    // here as well as its build member.
    static constexpr DetailBuilder<KeyboardToolsDetailSection> table[] = {
        {Kind::fastLanguage, &KeyboardToolsDetailSection::buildFastLanguage},
        {Kind::languageKey, &KeyboardToolsDetailSection::buildLanguageKey},
        {Kind::windowSwitcher, &KeyboardToolsDetailSection::buildWindowSwitcher},
    };
    return table;
}

// The sources are listed for reading only. With no tools or an empty list, the introduction and
// the settings explanation still stand.
void KeyboardToolsDetailSection::buildFastLanguage(QVBoxLayout& column, QWidget& parent) {
    const auto& kit = context_.kit;
    auto* intro = new KitLabel(DS::body(), DS::textSec(), TextFit::wrapping(), &parent);
    intro->setPlainText(kit.tr("utility.ui.8ba9959e1d"));
    column.addWidget(intro);
    if (tools_) {
        for (const auto& source : tools_->fastInputSources().value()) {
            auto* name = new KitLabel(DS::body(), DS::textPri(), TextFit::oneLine(), &parent);
            name->setObjectName("fastInputSource");
            name->setPlainText(source.localizedName);
            column.addWidget(name);
        }
    }
    // The session's keyboard settings belong to the desktop, which this app does not open.
    auto* settings = new KitLabel(DS::caption(), DS::textSec(), TextFit::wrapping(), &parent);
    settings->setObjectName("keyboardSettingsExplanation");
    settings->setPlainText(kit.tr(presentation::keyboardSettingsExplanationKey));
    column.addWidget(settings);
}

// Choosing and applying are two steps: the picker calls setLanguageKey, and the button calls
// applyLanguageKey. Both are disabled without tools, and a status line is added below them.
void KeyboardToolsDetailSection::buildLanguageKey(QVBoxLayout& column, QWidget& parent) {
    const auto& kit = context_.kit;
    auto* tools = tools_;
    auto* row = new QHBoxLayout;
    auto* label = new KitLabel(DS::body(), DS::textPri(), TextFit::oneLine(), &parent);
    label->setPlainText(kit.tr("utility.ui.18eb3fd782"));
    row->addWidget(label);
    auto* picker = new QComboBox(&parent);
    uikit::adoptKitBehaviour(*picker);
    picker->setObjectName("languageKeyPicker");
    picker->setAccessibleName(QString::fromStdString(kit.tr("utility.ui.18eb3fd782")));
    // Each key travels with its title and is stored as the item's data, so the order of the
    // entries can change without changing which key an entry selects.
    const std::array<std::pair<UtilityLanguageSwitchKey, std::string>, 3> options{{
        {UtilityLanguageSwitchKey::function, "fn"},
        {UtilityLanguageSwitchKey::rightCommand, kit.tr("utility.ui.fee90f5dd7")},
        {UtilityLanguageSwitchKey::capsLock, "Caps Lock"},
    }};
    for (const auto& [key, title] : options) picker->addItem(QString::fromStdString(title), static_cast<int>(key));
    // Without tools there is no value to read, so the disabled picker shows the function key.
    const auto current = tools ? tools->languageKey().value() : UtilityLanguageSwitchKey::function;
    // Looked up by data and not by position: capsLock is found at index 2. A key missing from the
    // options would give -1, which leaves the picker with no current item.
    picker->setCurrentIndex(picker->findData(static_cast<int>(current)));
    picker->setEnabled(tools != nullptr);
    // Qt emits activated only when the user picks an entry, so setting the index above does not
    // write the value back. The lambda captures the tools pointer and the picker, not the section,
    // and the connection ends with the picker.
    QObject::connect(picker, &QComboBox::activated, picker, [tools, picker](int index) {
        if (tools) tools->setLanguageKey(static_cast<UtilityLanguageSwitchKey>(picker->itemData(index).toInt()));
    });
    row->addWidget(picker);
    row->addStretch(1);
    column.addLayout(row);

    auto* note = new KitLabel(DS::body(), DS::orange(), TextFit::wrapping(), &parent);
    note->setObjectName("languageKeyNote");
    // Chosen once from the value read above. After the user picks Caps Lock, its own note appears
    // with the rebuild that the published change sets off.
    note->setPlainText(kit.tr(current == UtilityLanguageSwitchKey::capsLock
                                  ? "utility.views.language_key_caps_lock_note"
                                  : "utility.views.language_key_note"));
    column.addWidget(note);
    auto* apply = new UtilityWorkbenchActionButton(kit.tr("utility.ui.6a1c963d5b"), "", &parent);
    apply->setObjectName("languageKeyApply");
    apply->setEnabled(tools != nullptr);
    QObject::connect(apply, &QAbstractButton::clicked, apply, [tools] {
        if (tools) tools->applyLanguageKey();
    });
    column.addWidget(apply, 0, Qt::AlignLeft);
    if (!tools)
        column.addWidget(new uikit::ContractStatusLine(kit.tr("utility.ui.33d07dac9a"), DS::orange(), kit, &parent));
}

// Loading and raising are both blocked while the model reports this feature as busy. The state is
// read once for the layout, so the button and the list agree.
void KeyboardToolsDetailSection::buildWindowSwitcher(QVBoxLayout& column, QWidget& parent) {
    const auto& kit = context_.kit;
    auto* tools = tools_;
    const bool busy = context_.model.isBusy(context_.feature.id);
    auto* load = new UtilityWorkbenchActionButton(kit.tr("utility.ui.3e1395a7c6"), "", &parent);
    load->setObjectName("loadWindows");
    load->setEnabled(tools != nullptr && !busy);
    QObject::connect(load, &QAbstractButton::clicked, load, [tools] {
        if (tools) tools->loadWindows();
    });
    column.addWidget(load, 0, Qt::AlignLeft);
    // The rows share one container, so a single setEnabled at the end covers all the raise
    // buttons.
    auto* list = new QWidget(&parent);
    list->setObjectName("windowList");
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    if (tools) {
        for (const auto& window : tools->windows().value()) {
            auto* row = new QHBoxLayout;
            auto* names = new QVBoxLayout;
            names->setSpacing(2);
            auto* title = new KitLabel(DS::body(), DS::textPri(), TextFit::oneLine(0.8), list);
            title->setPlainText(window.title);
            names->addWidget(title);
            auto* app = new KitLabel(DS::caption(), DS::textSec(), TextFit::oneLine(), list);
            app->setPlainText(window.applicationName);
            names->addWidget(app);
            row->addLayout(names, 1);
            if (window.isFocused) {
                auto* focused = new KitLabel(DS::caption(), DS::green(), TextFit::oneLine(), list);
                focused->setObjectName("focusedWindow");
                focused->setPlainText(kit.tr("utility.ui.c5252369be"));
                row->addWidget(focused);
            }
            auto* raise = new UtilityWorkbenchActionButton(kit.tr("utility.ui.e63f128126"), "", list);
            // The window is captured by value: the click comes long after the loop, when the
            // published list may have been replaced. The pointer needs no check because rows are
            // built only when there are tools.
            QObject::connect(raise, &QAbstractButton::clicked, raise, [tools, window] { tools->raiseWindow(window); });
            row->addWidget(raise);
            rows->addLayout(row);
        }
    } else {
        column.addWidget(new uikit::ContractStatusLine(kit.tr("utility.ui.33d07dac9a"), DS::orange(), kit, &parent));
    }
    // Qt disables the children along with their parent, so no row has to know about the busy
    // state.
    list->setEnabled(!busy);
    column.addWidget(list);
}

}  // namespace quillmar::utilities::views
