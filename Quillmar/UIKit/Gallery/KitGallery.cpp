/*
 * Builds a scrolling page of sample widgets under a fixed bar with language, appearance and
 * desktop-class switches. The constructor makes the bar, then the sections in order, and
 * subscribes to the language last. Builders leave translated labels blank and push a closure into
 * translated_ that fetches the text; a row instead stores a closure that makes its whole input.
 * The switches write to the environment or to the application palette, and a language change comes
 * back through the subscription to retranslate, which runs both sets of closures on the existing
 * widgets. Row bindings point at members of the gallery, so their values outlast each refresh.
 */
#include "Quillmar/UIKit/Gallery/KitGallery.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/ContractActionButton.h"
#include "Quillmar/UIKit/ContractBadge.h"
#include "Quillmar/UIKit/ContractMetric.h"
#include "Quillmar/UIKit/ContractNote.h"
#include "Quillmar/UIKit/ContractPanel.h"
#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/Gallery/GallerySamples.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/PageScroll.h"
#include "Quillmar/UIKit/QtText.h"
#include "Quillmar/UIKit/UtilityCopyMoreButton.h"

namespace quillmar::uikit::gallery {
namespace {

// A widget filled with one colour token.
class Surface : public QWidget {
public:
    explicit Surface(DynamicColor colour, qreal radius = 0) : colour_(colour), radius_(radius) {}

protected:
    // The token is resolved at every paint instead of once in the constructor, so a repaint after
    // a palette change can give another colour. With the default radius of 0 the path is a plain
    // rectangle.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        painter.fillPath(path, KitTheme::color(colour_, *this));
    }

private:
    DynamicColor colour_;
    qreal radius_;
};

// A colour token's swatch, outlined so that light tokens show on the card.
class Swatch : public QWidget {
public:
    explicit Swatch(const DynamicColor& colour) : colour_(colour) { setFixedSize(36, 24); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A 1-pixel pen is centred on the path, so half of it falls outside. Pulling the path in
        // by 0.5 keeps the outline whole: across the 36-pixel width it runs from 0.5 to 35.5, and
        // the stroke covers exactly 0 to 36.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(path, KitTheme::color(colour_, *this));
        painter.strokePath(path, QPen(KitTheme::color(DS::widgetBorder(), *this), 1));
    }

private:
    DynamicColor colour_;
};

// Installs the layout on `owner`, which then owns it; a widget takes a single layout, so `owner`
// must not have one yet. The margins are set even when 0, because Qt would otherwise use the
// style's own.
QVBoxLayout* column(QWidget* owner, int spacing, int margin = 0) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

// The label comes back empty and without a parent. The caller has to put it in a layout, which
// gives it an owner, and either set its text or register an entry in translated_ that does.
KitLabel* label(FontToken font, DynamicColor colour, TextFit fit = {}) {
    return new KitLabel(font, colour, fit);
}

}  // namespace

// Only a reference to the environment is kept, so it must outlive the gallery. The palette is
// copied here, before any appearance choice can replace it, because it is what the desktop choice
// goes back to.
KitGallery::KitGallery(const KitEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment), desktopPalette_(QApplication::palette()) {
    setWindowTitle(QStringLiteral("quillmar-uikit-gallery"));
    auto* root = column(this, 0);
    // The bar is built before scroll_ is set. Its translation entry uses scroll_, which works
    // because the entry reads the member when it runs, not when it is registered.
    root->addWidget(buildTopBar());

    auto* scroll = new QScrollArea;
    scroll_ = scroll;
    makeReflowScroll(*scroll);
    auto* page = new Surface(DS::bg());
    auto* pageLayout = column(page, 24, 24);
    addSection(pageLayout, "gallery.section.tokens", buildTokens());
    addSection(pageLayout, "gallery.section.buttons", buildButtons());
    addSection(pageLayout, "gallery.section.cards", buildCards());
    addSection(pageLayout, "gallery.section.rows", buildRows());
    addSection(pageLayout, "gallery.section.modal", buildModal());
    addSection(pageLayout, "gallery.section.panels", buildPanels());
    // Takes up spare height, so that in a tall window the sections stay together at the top.
    pageLayout->addStretch(1);
    // QScrollArea needs the page's layout to be in place before setWidget, so this follows the
    // sections. The area takes ownership of the page.
    scroll->setWidget(page);
    // The stretch gives the scroll area the remaining height; the bar sits outside it and does not
    // scroll away.
    root->addWidget(scroll, 1);

    // This callback is the one caller of retranslate, and the registered labels stay blank until
    // it runs. Subscribing last means that it finds scroll_, the entries and the rows complete.
    languageSubscription_ = uikit::followLanguage(environment_, [this] { retranslate(); });
}

KitGallery::~KitGallery() {
    // Child widgets are destroyed by the QWidget base, after the members declared in this class
    // are gone. A finished signal arriving then would run the handler on dead members and place
    // another modal, so the connection is cut first.
    if (inlineModal_) inlineModal_->disconnect(this);
}

QWidget* KitGallery::buildTopBar() {
    auto* bar = new Surface(DS::card());
    auto* line = new QHBoxLayout(bar);
    line->setContentsMargins(24, 12, 24, 12);
    line->setSpacing(12);
    auto* title = label(DS::cardTitle(), DS::textPri(), TextFit::oneLine());
    line->addWidget(title, 1);

    auto* languageLabel = label(DS::body(), DS::textSec(), TextFit::oneLine());
    language_ = new QComboBox;
    language_->addItem(QStringLiteral("한국어"), QStringLiteral("ko"));
    language_->addItem(QStringLiteral("English"), QStringLiteral("en"));
    // The selection is made before the signal is connected, so showing the current language does
    // not write it back. For a language other than ko or en, findData gives -1 and the box shows
    // no selection.
    language_->setCurrentIndex(language_->findData(QString::fromStdString(environment_.language())));
    connect(language_, &QComboBox::currentIndexChanged, this, [this](int index) {
        environment_.selectedLanguage.set(language_->itemData(index).toString().toStdString());
    });

    auto* appearanceLabel = label(DS::body(), DS::textSec(), TextFit::oneLine());
    appearance_ = new QComboBox;
    // The items start empty and are named by the entry below; their positions must match the
    // values of AppearanceChoice, which the handler casts from the index. Adding the first item
    // makes index 0 current, so connecting afterwards keeps that from counting as a choice.
    for (int choice = 0; choice < 3; ++choice) appearance_->addItem(QString());
    connect(appearance_, &QComboBox::currentIndexChanged, this,
            [this](int index) { setAppearanceChoice(static_cast<AppearanceChoice>(index)); });

    desktopClass_ = new QCheckBox;
    desktopClass_->setChecked(environment_.desktopClass());
    connect(desktopClass_, &QCheckBox::toggled, this, [this](bool checked) {
        // The whole profile is copied, changed in one field and set again, so its other fields
        // keep their values.
        auto profile = environment_.hardwareProfile.value();
        profile.desktopClass = checked;
        environment_.hardwareProfile.set(profile);
    });

    // The order of this list is the order in the bar. Each label stands directly before the box it
    // names.
    for (QWidget* control :
         std::initializer_list<QWidget*>{languageLabel, language_, appearanceLabel, appearance_, desktopClass_}) {
        control->setFont(KitTheme::font(DS::body()));
        line->addWidget(control);
    }
    // Within this entry each text is set before it is read back as an accessible name; the other
    // way round, the name would lag one language behind.
    translated_.push_back({[this, title, languageLabel, appearanceLabel] {
        title->setPlainText(text("gallery.title"));
        scroll_->setAccessibleName(title->text());
        languageLabel->setPlainText(text("gallery.language"));
        language_->setAccessibleName(languageLabel->text());
        appearanceLabel->setPlainText(text("gallery.appearance"));
        appearance_->setAccessibleName(appearanceLabel->text());
        // Same order as AppearanceChoice: renaming items by position leaves the selected index
        // alone, so a language change does not touch the palette.
        const char* keys[] = {"gallery.appearance.desktop", "gallery.appearance.light", "gallery.appearance.dark"};
        for (int choice = 0; choice < 3; ++choice)
            appearance_->setItemText(choice, QString::fromStdString(text(keys[choice])));
        desktopClass_->setText(QString::fromStdString(text("gallery.desktop_class")));
    }});
    return bar;
}

// Works from the box and from outside alike. Called with dark while the box is at 0, it sets the
// palette and moves the box to 2; that signal calls it again, the dark palette is set a second
// time, and the indices now agree, which ends the round.
void KitGallery::setAppearanceChoice(AppearanceChoice choice) {
    switch (choice) {
        case AppearanceChoice::desktop:
            QApplication::setPalette(desktopPalette_);
            break;
        case AppearanceChoice::light:
            QApplication::setPalette(KitTheme::standardPalette(Appearance::light));
            break;
        case AppearanceChoice::dark:
            QApplication::setPalette(KitTheme::standardPalette(Appearance::dark));
            break;
    }
    if (appearance_ && appearance_->currentIndex() != static_cast<int>(choice)) {
        appearance_->setCurrentIndex(static_cast<int>(choice));
    }
}

// The builders run as arguments of this call, so a body is complete, with its own entries
// registered, before its heading is made.
void KitGallery::addSection(QVBoxLayout* page, const std::string& headingKey, QWidget* body) {
    auto* heading = label(FontToken{.size = 17, .weight = FontToken::Weight::semibold}, DS::textPri());
    // The key is captured by copy, since the string made from the caller's literal is gone when
    // the call returns.
    translated_.push_back({[this, heading, headingKey] { heading->setPlainText(text(headingKey)); }});
    page->addWidget(heading);
    page->addWidget(body);
}

QWidget* KitGallery::buildTokens() {
    auto* card = new CardSurface;
    auto* layout = column(card, 16, 16);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    int index = 0;
    for (const auto& token : DS::colorTokens()) {
        auto* cell = new QHBoxLayout;
        cell->setSpacing(8);
        cell->addWidget(new Swatch(token.color));
        auto* name = label(DS::caption(), DS::textSec(), TextFit::oneLine());
        // The name is passed with its length, so it need not end in a null character. Token names
        // are the same in each language and get no entry in translated_.
        name->setPlainText(QString::fromUtf8(token.name.data(), static_cast<int>(token.name.size())));
        cell->addWidget(name, 1, Qt::AlignVCenter);
        // Fills the grid row by row in three columns: index 7 lands in row 2, column 1, both
        // counted from 0.
        grid->addLayout(cell, index / 3, index % 3);
        ++index;
    }
    layout->addLayout(grid);

    struct FontSample {
        const char* name;
        const FontToken& font;
    };
    for (const FontSample& sample :
         {FontSample{"cardTitle · 15", DS::cardTitle()}, FontSample{"body · 13", DS::body()},
          FontSample{"caption · 11", DS::caption()}, FontSample{"metric · 14", DS::metric()}}) {
        // Inside this loop `text` is the label and hides the member function of that name, so a
        // translated string cannot be fetched here with text(...). The sample line holds Korean
        // and English together and stays as it is when the language changes.
        auto* text = label(sample.font, DS::textPri());
        text->setPlainText(QString::fromUtf8(sample.name) +
                           QStringLiteral(" — 팬 커브와 배터리 보호 · Fan curve and battery care"));
        layout->addWidget(text);
    }
    return card;
}

QWidget* KitGallery::buildButtons() {
    auto* card = new CardSurface;
    auto* layout = column(card, 12, 16);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    // The kit buttons here start with empty titles, which the entry at the end of this method
    // fills in.
    auto* more = new DSMoreButton({}, [] {});
    auto* apply = new DSFeatureActionButton({}, "checkmark", DS::blue(), DynamicColor::white(), [] {});
    auto* restore = new DSFeatureActionButton({}, "arrow.clockwise", DS::orange(), DynamicColor::white(), [] {});
    line->addWidget(more);
    line->addWidget(apply);
    line->addWidget(restore);
    line->addStretch(1);
    layout->addLayout(line);

    // A long title in a narrow place stays on one line, truncated.
    auto* narrow = new QHBoxLayout;
    auto* longAction = new DSFeatureActionButton({}, "gearshape.fill", DS::green(), DynamicColor::white(), [] {});
    longAction->setMaximumWidth(280);
    narrow->addWidget(longAction);
    narrow->addStretch(1);
    layout->addLayout(narrow);

    auto* contract = new QHBoxLayout;
    contract->setSpacing(12);
    // The contract widgets take a text key and the environment instead of finished text, so no
    // entry is registered for them.
    contract->addWidget(new ContractActionButton(
        "gallery.action.apply", "checkmark.circle.fill", DS::green(), false, [] {}, environment_));
    contract->addWidget(new ContractActionButton(
        "gallery.action.full", "bolt.fill", DS::blue(), true, [] {}, environment_));
    auto* shrinking = new ContractActionButton(
        "gallery.button.long", "arrow.right.circle.fill", DS::cyan(), false, [] {}, environment_);
    shrinking->setMaximumWidth(300);
    contract->addWidget(shrinking);
    contract->addStretch(1);
    layout->addLayout(contract);

    // setModel replaces the whole model, not just the title. Symbol and colours are therefore
    // repeated from the constructor calls above, and a change to one of them has to be made in
    // both places, or the first retranslation brings the old one back.
    translated_.push_back({[this, more, apply, restore, longAction] {
        more->setTitle(text("common.more"));
        apply->setModel(
            DSFeatureActionButtonModel(text("gallery.button.apply"), "checkmark", DS::blue(), DynamicColor::white()));
        restore->setModel(DSFeatureActionButtonModel(text("gallery.button.restore"), "arrow.clockwise", DS::orange(),
                                                     DynamicColor::white()));
        longAction->setModel(DSFeatureActionButtonModel(text("gallery.button.long"), "gearshape.fill", DS::green(),
                                                        DynamicColor::white()));
    }});
    return card;
}

QWidget* KitGallery::buildCards() {
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    for (const bool debug : {false, true}) {
        auto* caption = label(DS::body(), DS::textPri());
        auto* inner = new QWidget;
        column(inner, 0, 16)->addWidget(caption);
        line->addWidget(dsCardSurface(inner, debug), 1);
        // `debug` is captured by value because the entry runs long after the loop variable is
        // gone.
        translated_.push_back({[this, caption, debug] {
            caption->setPlainText(text(debug ? "gallery.card.debug" : "gallery.card.normal"));
        }});
    }
    return holder;
}

// The closure is run once for the row's first inputs and then stored; it has to run before the
// move, which leaves the parameter unusable. Both vectors grow together, so the same index always
// means the same row.
void KitGallery::addRow(QVBoxLayout* into, std::function<FeatureRowInputs()> inputs) {
    auto* row = new FeatureRow(inputs(), environment_);
    rowWidgets_.push_back(row);
    rowInputs_.push_back(std::move(inputs));
    into->addWidget(row);
}

// Rows are described by closures so that their texts are fetched anew on each run, while the
// bindings keep referring to the same members. A value that must survive a language change belongs
// in a member, not in the closure.
QWidget* KitGallery::buildRows() {
    auto* holder = new QWidget;
    auto* rows = column(holder, 12);
    addRow(rows, [this] {
        return FeatureRowInputs{.spec = GallerySamples::quietHours(),
                                .isOn = Binding<bool>::to(quietOn_),
                                .statusText = text("gallery.status.on_detail"),
                                .accessoryTitle = text("gallery.accessory.settings"),
                                .onAccessory = [] {}};
    });
    addRow(rows, [this] {
        return FeatureRowInputs{.spec = GallerySamples::longTexts(),
                                .isOn = Binding<bool>::to(longOn_),
                                .statusText = text("gallery.status.long"),
                                .accessoryTitle = text("gallery.accessory.long"),
                                .accessorySystemImage = "slider.horizontal.3",
                                .accessoryColor = DS::orange(),
                                .onAccessory = [] {}};
    });
    // The switch is on and the row busy at once. The value behind it is busyOn_; sleepOn_ belongs
    // to the on-hold row further down.
    addRow(rows, [this] {
        return FeatureRowInputs{.spec = GallerySamples::sleep(),
                                .isOn = Binding<bool>::to(busyOn_),
                                .isBusy = true,
                                .accessoryTitle = text("gallery.accessory.settings"),
                                .onAccessory = [] {}};
    });
    // The badge is passed as a key, whereas the status is already translated text.
    addRow(rows, [this] {
        return FeatureRowInputs{.spec = GallerySamples::unsupported(),
                                .isOn = Binding<bool>::to(disabledOn_),
                                .isDisabled = true,
                                .disabledBadgeKey = "common.unavailable",
                                .statusText = text("gallery.status.unsupported")};
    });
    addRow(rows,
           [this] { return FeatureRowInputs{.spec = GallerySamples::onHold(), .isOn = Binding<bool>::to(sleepOn_)}; });
    addRow(rows, [this] {
        return FeatureRowInputs{.spec = GallerySamples::debugOnly(), .isOn = Binding<bool>::to(debugOn_)};
    });
    addRow(rows, [this] {
        return FeatureRowInputs{.spec = GallerySamples::portableOnly(),
                                .isOn = Binding<bool>::to(portableOn_),
                                .accessoryTitle = text("gallery.accessory.settings"),
                                .onAccessory = [] {}};
    });
    addRow(rows, [this] {
        // The three bindings refer to single elements of keys_, which start as true, false, true
        // for command, option and control.
        return FeatureRowInputs{.spec = GallerySamples::keys(),
                                .isOn = Binding<bool>::to(keysOn_),
                                .keyAssignments = {{text("gallery.keys.command"), Binding<bool>::to(keys_[0])},
                                                   {text("gallery.keys.option"), Binding<bool>::to(keys_[1])},
                                                   {text("gallery.keys.control"), Binding<bool>::to(keys_[2])}},
                                .keyAssignmentsTitle = text("gallery.keys.title")};
    });
    addRow(rows, [this] {
        return FeatureRowInputs{.spec = GallerySamples::mouse(),
                                .isOn = Binding<bool>::to(mouseOn_),
                                .distanceAdjustment = Binding<double>::to(distance_),
                                .pointerSpeed = Binding<double>::to(pointerSpeed_),
                                .scrollSpeed = Binding<double>::to(scrollSpeed_)};
    });
    addRow(rows, [this] {
        return FeatureRowInputs{.spec = GallerySamples::audio(),
                                .isOn = Binding<bool>::to(audioOn_),
                                .audioBalance = Binding<double>::to(balance_),
                                .audioBalanceAvailable = true};
    });
    addRow(rows, [this] {
        return FeatureRowInputs{.spec = GallerySamples::dock(),
                                .isOn = Binding<bool>::to(dockOn_),
                                .countAdjustment = Binding<std::int64_t>::to(dockCount_),
                                .countAdjustmentTitle = text("gallery.count.title"),
                                .countAdjustmentApplyTitle = text("gallery.button.apply"),
                                .onCountAdjustmentApply = [] {}};
    });
    return holder;
}

QWidget* KitGallery::buildModal() {
    auto* holder = new QWidget;
    auto* layout = column(holder, 12);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    struct Opener {
        const char* key;
        FeatureSpec spec;
    };
    // Each opener lives for one pass of the loop, so the click handler copies the spec and the
    // translation entry copies the key.
    for (Opener opener : {Opener{"gallery.open.ready", GallerySamples::quietHours()},
                          Opener{"gallery.open.hold", GallerySamples::onHold()},
                          Opener{"gallery.open.unsupported", GallerySamples::unsupported()}}) {
        auto* button = new QPushButton;
        button->setFont(KitTheme::font(DS::body()));
        connect(button, &QPushButton::clicked, this, [this, spec = opener.spec] {
            // The three buttons share modalShown_, so while it is true a click on any of them does
            // nothing and no second modal is presented over the first.
            if (modalShown_) return;
            DetailModal::present(spec, Binding<bool>::to(modalShown_), this, environment_);
        });
        translated_.push_back(
            {[this, button, key = std::string(opener.key)] { button->setText(buttonText(text(key))); }});
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // The slot is a layout of its own, so a replacement modal lands in the same place below the
    // buttons. It must exist before placeInlineModal adds to it.
    inlineModalSlot_ = new QVBoxLayout;
    layout->addLayout(inlineModalSlot_);
    placeInlineModal();
    return holder;
}

// Called once while the section is built and again each time the current inline modal finishes.
void KitGallery::placeInlineModal() {
    // The modal drawn in the page itself; closing it puts a fresh one in its place.
    inlineModal_ = new DetailModal(GallerySamples::quietHours(), Binding<bool>::to(inlineModalShown_), 0, environment_);
    // A dialog is a window of its own by default; these flags make it an ordinary child that the
    // slot can lay out.
    inlineModal_->setWindowFlags(Qt::Widget);
    inlineModalSlot_->addWidget(inlineModal_, 0, Qt::AlignLeft);
    // The old modal is still emitting this signal, so it is deleted later from the event loop, not
    // on the spot. That request has to come before placeInlineModal, which points inlineModal_ at
    // the new one. The new modal gets its own connection, so the cycle can repeat.
    connect(inlineModal_, &QDialog::finished, this, [this] {
        if (inlineModal_) inlineModal_->deleteLater();
        placeInlineModal();
    });
    // Changing window flags can hide a widget, so this comes after them.
    inlineModal_->show();
}

QWidget* KitGallery::buildPanels() {
    auto* holder = new QWidget;
    auto* layout = column(holder, 16);

    auto* content = new QWidget;
    auto* contentLayout = column(content, 12);
    auto* metrics = new QHBoxLayout;
    metrics->setSpacing(12);
    // Equal stretch gives the three metrics equal shares of the width. Two values are literal
    // readings, the third is passed as a key.
    metrics->addWidget(new ContractMetric("gallery.metric.limit", "80%", DS::green(), environment_), 1);
    metrics->addWidget(new ContractMetric("gallery.metric.temperature", "31.5 °C", DS::orange(), environment_), 1);
    metrics->addWidget(new ContractMetric("gallery.metric.long", "gallery.metric.long_value", DS::blue(), environment_),
                       1);
    contentLayout->addLayout(metrics);
    contentLayout->addWidget(new ContractNote("gallery.note", environment_));
    contentLayout->addWidget(new ContractStatusLine("gallery.status.ok", DS::green(), environment_));
    contentLayout->addWidget(new ContractStatusLine("gallery.status.warning", DS::orange(), environment_));
    contentLayout->addWidget(new ContractStatusLine("gallery.status.error", DS::red(), environment_));
    auto* badges = new QHBoxLayout;
    badges->setSpacing(8);
    // The badge texts differ in form: a single word, one with spaces around it and one joined by
    // underscores.
    badges->addWidget(new ContractBadge("partial", DS::orange(), environment_));
    badges->addWidget(new ContractBadge("  unmanaged  ", DS::grey(), environment_));
    badges->addWidget(new ContractBadge("set_fan_config", DS::cyan(), environment_));
    badges->addStretch(1);
    contentLayout->addLayout(badges);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    actions->addWidget(new ContractActionButton(
        "gallery.action.apply", "checkmark", DS::blue(), false, [] {}, environment_));
    actions->addWidget(new ContractActionButton(
        "gallery.action.full", "bolt.fill", DS::orange(), true, [] {}, environment_));
    // The stretch stands between the actions and the copy button, which pushes the latter to the
    // right edge.
    actions->addStretch(1);
    actions->addWidget(new UtilityCopyMoreButton(GallerySamples::kApprovedCopyNumber, environment_));
    contentLayout->addLayout(actions);

    // The filled content widget has no parent until it is handed to the panel.
    layout->addWidget(new ContractPanel("gallery.panel.title", "gallery.panel.subtitle", "gallery.panel.status",
                                        DS::green(), content, environment_));
    auto* second = new ContractNote("gallery.note", environment_);
    layout->addWidget(
        new ContractPanel("gallery.panel.long_title", "gallery.panel.subtitle", "", DS::blue(), second, environment_));
    return holder;
}

// Updates the widgets in place instead of rebuilding the page. Entries run in the order they were
// registered; rows follow, each given fresh inputs from its own closure.
void KitGallery::retranslate() {
    for (const auto& entry : translated_) entry.apply();
    for (std::size_t index = 0; index < rowWidgets_.size(); ++index) rowWidgets_[index]->setInputs(rowInputs_[index]());
}

}  // namespace quillmar::uikit::gallery
