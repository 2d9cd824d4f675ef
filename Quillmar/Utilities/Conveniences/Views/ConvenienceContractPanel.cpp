/*
 * Builds one widget for each row the model lists, once, in the constructor; later changes only
 * push new inputs into those same widgets. A switch calls the coordinator, the coordinator
 * publishes its change, and refresh() reads the inputs of all rows again.
 */
#include "Quillmar/Utilities/Conveniences/Views/ConvenienceContractPanel.h"

#include <QGuiApplication>
#include <QVBoxLayout>

#include "Quillmar/UIKit/FeatureRow.h"

namespace quillmar::utilities::views {

ConvenienceContractPanel::ConvenienceContractPanel(conveniences::SystemConvenienceCoordinator& coordinator,
                                                   const uikit::KitEnvironment& environment,
                                                   ConvenienceContractSection section,
                                                   SafariStyleSettingsServices safariServices, QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      environment_(environment),
      safariServices_(std::move(safariServices)),
      model_(coordinator, environment, section, [this] { openSafariStyleSettings(); }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The set of rows is settled here: refresh() updates these widgets but adds or removes none.
    // The map only borrows them, since the layout gives them this panel as parent.
    for (const auto row : model_.rows()) {
        auto* featureRow = new uikit::FeatureRow(model_.inputs(row), environment_);
        rows_[row] = featureRow;
        layout->addWidget(featureRow);
    }
    // A hidden panel skips the refresh on activation because showEvent() asks for one when it
    // appears.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible()) model_.shown();
    });
    coordinatorSubscription_ = coordinator_.observe([this] { refresh(); });
    // The rows' status texts are translated here, so a new language redraws them.
    languageSubscription_ = environment_.selectedLanguage.subscribe([this](const std::string&) { refresh(); });
}

ConvenienceContractPanel::~ConvenienceContractPanel() {
    // The modal's bindings capture this panel, so it is closed before the members they use go
    // away.
    if (settings_) settings_->close();
}

uikit::FeatureRow* ConvenienceContractPanel::row(ConvenienceContractPanelModel::Row row) const {
    const auto found = rows_.find(row);
    return found == rows_.end() ? nullptr : found->second;
}

void ConvenienceContractPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.shown();
}

void ConvenienceContractPanel::refresh() {
    for (const auto& [row, featureRow] : rows_) featureRow->setInputs(model_.inputs(row));
}

void ConvenienceContractPanel::openSafariStyleSettings() {
    // One modal at a time. The QPointer becomes null when the modal is deleted, which lets the
    // settings open again.
    if (settings_) return;
    settings_ = SafariStyleSettingsModal::present(
        coordinator_, environment_,
        uikit::Binding<bool>{[this] { return showSafariStyleSettings_; },
                             [this](bool shown) { showSafariStyleSettings_ = shown; }},
        safariServices_, this);
}

}  // namespace quillmar::utilities::views
