// Every widget of the kit, in the states pages put it in, drawn light and dark, in English
// and Korean, with long texts: each picture is saved for review, and none may cut off text.
// The suite runs once at 100 % and once at 200 % scale (QT_SCALE_FACTOR).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <memory>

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
#include "Quillmar/UIKit/Gallery/GallerySamples.h"
#include "Quillmar/UIKit/Gallery/KitGallery.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/UtilityCopyMoreButton.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using namespace uikit;
using gallery::GallerySamples;

// The values a page keeps for the rows of one scene.
struct PageValues {
    // Each picture starts from these values, since the test makes a new PageValues for every
    // build. A scene that changes one through its binding can't affect the next picture.
    bool isOn = true;
    // A second switch that starts off, so that a scene can show a row switched off without writing
    // to the values first.
    bool off = false;
    std::array<bool, 3> keys{true, false, true};
    double distance = 0.5;
    double pointer = 2.1;
    double scroll = 0.25;
    double balance = 0.35;
    std::int64_t count = 5;
    bool modalShown = true;
};

// Scenes are filled in by position, so the order of the fields matters: a tail of "false, true, 2"
// sets desktopClass, isWindow and pagesForward. A new field belongs at the end with a default, or
// the existing entries shift.
struct Scene {
    // The name and the state are what the saved picture and a failure message are told about the
    // scene. The width is not among them, so two scenes that differ only in width need different
    // states.
    std::string name;
    std::string state;
    // Goes to hostAtWidth for content on a page. A scene with isWindow set is shown as it is,
    // without a host.
    int width;
    // Builds the scene's widget in the current language (pages translate what they pass).
    std::function<QWidget*(const KitEnvironment&, PageValues&)> build;
    // Applied before the build for every scene, also when false, so one desktop scene doesn't
    // change the scenes after it.
    bool desktopClass = false;
    // A window of its own (the modal) rather than content on a page.
    bool isWindow = false;
    // Pages forward before the picture is taken.
    int pagesForward = 0;
};

// Returns a row without a parent; the caller has to give it one or delete it.
QWidget* row(const KitEnvironment& kit, FeatureRowInputs inputs) {
    return new FeatureRow(std::move(inputs), kit);
}

// Puts the widgets side by side from the left. The layout makes them children of the returned
// holder, which has no parent itself. An empty list gives a holder with nothing but the stretch,
// which the metrics scene fills afterwards.
QWidget* inLine(std::initializer_list<QWidget*> widgets) {
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    // Without this the style's default margins would take some of the width the scene asks for.
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    for (QWidget* widget : widgets) line->addWidget(widget);
    // Takes the width left over, so the widgets stay together at the left instead of being spread
    // over the line.
    line->addStretch(1);
    return holder;
}

// Collects recipes only; no widget is made here. The test runs each build four times, once per
// theme and language, after this function has returned. A build therefore has to make new widgets
// each time and must not capture a local of this function by reference.
std::vector<Scene> scenes() {
    // Has no captures of its own, so the builds take a cheap copy of it that stays valid after
    // this function returns.
    const auto t = [](const KitEnvironment& kit, const char* key) { return kit.tr(key); };
    std::vector<Scene> all;

    // Surfaces and buttons.
    all.push_back({"card-surface", "normal-and-debug", 640, [t](const KitEnvironment& kit, PageValues&) {
                       auto* holder = new QWidget;
                       auto* line = new QHBoxLayout(holder);
                       line->setContentsMargins(0, 0, 0, 0);
                       // The plain card comes first and the debug card second; the equal stretch
                       // of 1 gives them the same share of the width.
                       for (const bool debug : {false, true}) {
                           auto* text = new KitLabel(DS::body(), DS::textPri());
                           text->setPlainText(t(kit, debug ? "gallery.card.debug" : "gallery.card.normal"));
                           auto* inner = new QWidget;
                           (new QHBoxLayout(inner))->addWidget(text);
                           // Has to come after the line above, which creates the layout that
                           // inner->layout() returns.
                           inner->layout()->setContentsMargins(16, 16, 16, 16);
                           line->addWidget(dsCardSurface(inner, debug), 1);
                       }
                       return holder;
                   }});
    all.push_back({"more-button", "default", 640, [](const KitEnvironment& kit, PageValues&) {
                       return inLine({new DSMoreButton(kit.tr("common.more"), [] {})});
                   }});
    all.push_back({"feature-action-button", "default", 640, [t](const KitEnvironment& kit, PageValues&) {
                       // These buttons are handed text that is already translated.
                       // ContractActionButton below takes the key and the environment instead.
                       return inLine({new DSFeatureActionButton(t(kit, "gallery.button.apply"), "checkmark", DS::blue(),
                                                                DynamicColor::white(), [] {}),
                                      new DSFeatureActionButton(t(kit, "gallery.button.restore"), "arrow.clockwise",
                                                                DS::orange(), DynamicColor::white(), [] {})});
                   }});
    // Built without inLine, so that the button itself is hosted at 320 and its title has to cope
    // with that width, with no holder or stretch in between.
    all.push_back({"feature-action-button", "long-title-truncated", 320, [t](const KitEnvironment& kit, PageValues&) {
                       return new DSFeatureActionButton(t(kit, "gallery.button.long"), "gearshape.fill", DS::green(),
                                                        DynamicColor::white(), [] {});
                   }});
    all.push_back({"contract-action-button", "enabled-and-disabled", 640, [](const KitEnvironment& kit, PageValues&) {
                       // The title is passed as a key together with the kit, not through t. The
                       // bool before the callback is what differs between the two buttons.
                       return inLine(
                           {new ContractActionButton(
                                "gallery.action.apply", "checkmark.circle.fill", DS::green(), false, [] {}, kit),
                            new ContractActionButton(
                                "gallery.action.full", "bolt.fill", DS::blue(), true, [] {}, kit)});
                   }});
    all.push_back({"contract-action-button", "long-title-shrinks", 320, [](const KitEnvironment& kit, PageValues&) {
                       return new ContractActionButton(
                           "gallery.button.long", "arrow.right.circle.fill", DS::cyan(), false, [] {}, kit);
                   }});

    // Feature rows.
    all.push_back({"feature-row", "on-with-status-and-accessory", 640, [t](const KitEnvironment& kit, PageValues& v) {
                       // Designated initialisers have to follow the order in which
                       // FeatureRowInputs declares its fields, and the fields left out keep their
                       // defaults. The same holds for each row below.
                       return row(kit, {.spec = GallerySamples::quietHours(),
                                        .isOn = Binding<bool>::to(v.isOn),
                                        .statusText = t(kit, "gallery.status.on_detail"),
                                        .accessoryTitle = t(kit, "gallery.accessory.settings"),
                                        .onAccessory = [] {}});
                   }});
    // The same row at two widths: 640 is saved as "long-texts" and 380 as "long-texts-narrow". The
    // build doesn't need the width, since the test applies it from the Scene.
    for (const int width : {640, 380}) {
        all.push_back({"feature-row", width == 640 ? "long-texts" : "long-texts-narrow", width,
                       [t](const KitEnvironment& kit, PageValues& v) {
                           return row(kit, {.spec = GallerySamples::longTexts(),
                                            .isOn = Binding<bool>::to(v.off),
                                            .statusText = t(kit, "gallery.status.long"),
                                            .accessoryTitle = t(kit, "gallery.accessory.long"),
                                            .accessorySystemImage = "slider.horizontal.3",
                                            .accessoryColor = DS::orange(),
                                            .onAccessory = [] {}});
                       }});
    }
    all.push_back({"feature-row", "busy", 640, [t](const KitEnvironment& kit, PageValues& v) {
                       return row(kit, {.spec = GallerySamples::sleep(),
                                        .isOn = Binding<bool>::to(v.isOn),
                                        .isBusy = true,
                                        .accessoryTitle = t(kit, "gallery.accessory.settings"),
                                        .onAccessory = [] {}});
                   }});
    all.push_back({"feature-row", "disabled-unsupported", 640, [t](const KitEnvironment& kit, PageValues& v) {
                       // The badge gets a key, whereas the status text is translated here;
                       // swapping the two forms would hand the row the wrong kind of string.
                       return row(kit, {.spec = GallerySamples::unsupported(),
                                        .isOn = Binding<bool>::to(v.off),
                                        .isDisabled = true,
                                        .disabledBadgeKey = "common.unavailable",
                                        .statusText = t(kit, "gallery.status.unsupported")});
                   }});
    all.push_back({"feature-row", "guide-on-hold", 640, [](const KitEnvironment& kit, PageValues& v) {
                       return row(kit, {.spec = GallerySamples::onHold(), .isOn = Binding<bool>::to(v.off)});
                   }});
    all.push_back({"feature-row", "debug-card", 640, [](const KitEnvironment& kit, PageValues& v) {
                       return row(kit, {.spec = GallerySamples::debugOnly(), .isOn = Binding<bool>::to(v.isOn)});
                   }});
    // The closing true is desktopClass, and this is the only scene that sets it. The row's own
    // inputs ask for no disabling, so whatever greys it out has to come from the spec and the
    // environment.
    all.push_back({"feature-row", "desktop-grey-out", 640,
                   [t](const KitEnvironment& kit, PageValues& v) {
                       return row(kit, {.spec = GallerySamples::portableOnly(),
                                        .isOn = Binding<bool>::to(v.isOn),
                                        .accessoryTitle = t(kit, "gallery.accessory.settings"),
                                        .onAccessory = [] {}});
                   },
                   true});
    all.push_back({"feature-row", "key-assignments", 640, [t](const KitEnvironment& kit, PageValues& v) {
                       // Each assignment is bound to its own element of keys, which start as true,
                       // false, true, so one picture shows both states.
                       return row(kit,
                                  {.spec = GallerySamples::keys(),
                                   .isOn = Binding<bool>::to(v.isOn),
                                   .keyAssignments = {{t(kit, "gallery.keys.command"), Binding<bool>::to(v.keys[0])},
                                                      {t(kit, "gallery.keys.option"), Binding<bool>::to(v.keys[1])},
                                                      {t(kit, "gallery.keys.control"), Binding<bool>::to(v.keys[2])}},
                                   .keyAssignmentsTitle = t(kit, "gallery.keys.title")});
                   }});
    all.push_back({"feature-row", "distance-and-speeds", 640, [](const KitEnvironment& kit, PageValues& v) {
                       return row(kit, {.spec = GallerySamples::mouse(),
                                        .isOn = Binding<bool>::to(v.isOn),
                                        .distanceAdjustment = Binding<double>::to(v.distance),
                                        .pointerSpeed = Binding<double>::to(v.pointer),
                                        .scrollSpeed = Binding<double>::to(v.scroll)});
                   }});
    all.push_back({"feature-row", "balance", 640, [](const KitEnvironment& kit, PageValues& v) {
                       return row(kit, {.spec = GallerySamples::audio(),
                                        .isOn = Binding<bool>::to(v.isOn),
                                        .audioBalance = Binding<double>::to(v.balance),
                                        .audioBalanceAvailable = true});
                   }});
    // Both rounds differ only in the switch: true binds isOn, which starts true, and false binds
    // off, which starts false. The count starts at 5 in both. The loop variable is captured by
    // value because the build runs after the loop has ended.
    for (const bool on : {true, false}) {
        all.push_back({"feature-row", on ? "count-with-apply" : "count-switched-off", 640,
                       [t, on](const KitEnvironment& kit, PageValues& v) {
                           return row(kit, {.spec = GallerySamples::dock(),
                                            .isOn = Binding<bool>::to(on ? v.isOn : v.off),
                                            .countAdjustment = Binding<std::int64_t>::to(v.count),
                                            .countAdjustmentTitle = t(kit, "gallery.count.title"),
                                            .countAdjustmentApplyTitle = t(kit, "gallery.button.apply"),
                                            .onCountAdjustmentApply = [] {}});
                       }});
    }

    // The detail modal.
    const auto modal = [](FeatureSpec spec) {
        // Returns a build function that holds its own copy of the spec. The parameter is gone by
        // the time the test calls the build, so a reference to it would dangle.
        return [spec](const KitEnvironment& kit, PageValues& v) {
            return new DetailModal(spec, Binding<bool>::to(v.modalShown), 0, kit);
        };
    };
    // For the modals the tail "false, true" means not desktop class, and a window of its own.
    all.push_back({"detail-modal", "first-page", 560, modal(GallerySamples::quietHours()), false, true});
    // The 2 is pagesForward: the test clicks the modal's next button twice before the picture. It
    // has to be kept in step with the number of pages in quietHours(), or the picture is no longer
    // of the last page.
    all.push_back({"detail-modal", "last-page-with-result", 560, modal(GallerySamples::quietHours()), false, true, 2});
    all.push_back({"detail-modal", "long-page-with-result", 560, modal(GallerySamples::longTexts()), false, true});
    all.push_back({"detail-modal", "on-hold", 560, modal(GallerySamples::onHold()), false, true});
    all.push_back({"detail-modal", "unsupported", 560, modal(GallerySamples::unsupported()), false, true});
    // Only the title and the result are set, so the spec's other fields keep their defaults, which
    // is how this scene gets a modal without pages.
    all.push_back({"detail-modal", "ready-without-pages", 560,
                   modal(FeatureSpec{.title = "gallery.feature.quiet.title", .result = "gallery.feature.quiet.result"}),
                   false, true});

    // Status panels.
    all.push_back({"contract-panel", "with-status-and-content", 640, [](const KitEnvironment& kit, PageValues&) {
                       auto* content = new QWidget;
                       auto* column = new QVBoxLayout(content);
                       column->setContentsMargins(0, 0, 0, 0);
                       column->addWidget(new ContractStatusLine("gallery.status.ok", DS::green(), kit));
                       return new ContractPanel("gallery.panel.title", "gallery.panel.subtitle", "gallery.panel.status",
                                                DS::green(), content, kit);
                   }});
    // The note is passed as the panel's content directly, without a holder, so the long title and
    // a wrapped text share the narrow width of 380.
    all.push_back({"contract-panel", "long-title-narrow", 380, [](const KitEnvironment& kit, PageValues&) {
                       return new ContractPanel("gallery.panel.long_title", "gallery.panel.subtitle",
                                                "gallery.panel.status", DS::orange(),
                                                new ContractNote("gallery.note", kit), kit);
                   }});
    all.push_back({"contract-badge", "colours-and-terms", 640, [](const KitEnvironment& kit, PageValues&) {
                       // Three kinds of input side by side: a plain term, a term with blanks
                       // around it, and a translation key.
                       return inLine({new ContractBadge("partial", DS::orange(), kit),
                                      new ContractBadge("  unmanaged  ", DS::grey(), kit),
                                      new ContractBadge("gallery.panel.status", DS::green(), kit)});
                   }});
    all.push_back({"contract-metric", "values", 640, [](const KitEnvironment& kit, PageValues&) {
                       // Starts from a line that holds only the trailing stretch. The metrics are
                       // inserted before it at 0 and 1, each with stretch 1 like the trailing one,
                       // so each metric gets about a third of the width. Adding them at the end
                       // would put them to the right of the gap.
                       auto* holder = inLine({});
                       // The cast is unchecked and relies on inLine creating a QHBoxLayout; it has
                       // to change with that helper.
                       auto* line = static_cast<QHBoxLayout*>(holder->layout());
                       line->insertWidget(0, new ContractMetric("gallery.metric.limit", "80%", DS::green(), kit), 1);
                       line->insertWidget(
                           1, new ContractMetric("gallery.metric.temperature", "31.5 °C", DS::orange(), kit), 1);
                       return holder;
                   }});
    all.push_back({"contract-metric", "long-value-narrow", 260, [](const KitEnvironment& kit, PageValues&) {
                       // Here the value is a key as well, unlike the literal "80%" and "31.5 °C"
                       // above, so the long text differs with the language.
                       return new ContractMetric("gallery.metric.long", "gallery.metric.long_value", DS::blue(), kit);
                   }});
    all.push_back({"contract-note", "long", 420,
                   [](const KitEnvironment& kit, PageValues&) { return new ContractNote("gallery.note", kit); }});
    all.push_back({"contract-status-line", "colours", 520, [](const KitEnvironment& kit, PageValues&) {
                       auto* holder = new QWidget;
                       auto* column = new QVBoxLayout(holder);
                       column->setContentsMargins(0, 0, 0, 0);
                       column->addWidget(new ContractStatusLine("gallery.status.ok", DS::green(), kit));
                       column->addWidget(new ContractStatusLine("gallery.status.warning", DS::orange(), kit));
                       column->addWidget(new ContractStatusLine("gallery.status.error", DS::red(), kit));
                       return holder;
                   }});
    all.push_back({"utility-copy-more-button", "default", 640, [](const KitEnvironment& kit, PageValues&) {
                       return inLine({new UtilityCopyMoreButton(GallerySamples::kApprovedCopyNumber, kit)});
                   }});
    return all;
}

// Adds nothing to KitViewTest but a suite name of its own. GoogleTest makes a new fixture for each
// test, so a language set in one test isn't carried over through the fixture.
class KitScreenshots : public KitViewTest {};

// Theme, language and desktop class are set first, then the widget is built, shown, checked and
// saved. The builds translate their texts while they run, so a language set after the build would
// leave those strings in the previous one.
TEST_F(KitScreenshots, EveryWidgetInBothThemesAndLanguagesWithoutCutOffText) {
    int pictures = 0;
    for (const Scene& scene : scenes()) {
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            setAppearance(appearance);
            for (const char* lang : {"en", "ko"}) {
                kit.language.set(lang);
                kit.setDesktopClass(scene.desktopClass);
                // Declared before shown, so it is destroyed after it: the widgets are gone before
                // the values their bindings were made for.
                PageValues values;
                std::unique_ptr<QWidget> shown;
                QWidget* subject = scene.build(kit.environment, values);
                // In both branches shown ends up owning what is checked and saved: the modal
                // itself, or the host that hostAtWidth returns for the subject.
                if (scene.isWindow) {
                    shown.reset(subject);
                    subject->show();
                    for (int page = 0; page < scene.pagesForward; ++page) {
                        // The cast is unchecked, so pagesForward may be set only for scenes that
                        // build a DetailModal.
                        static_cast<DetailModal*>(subject)->nextOrCloseButton()->click();
                    }
                    processEventsUntil([subject] { return subject->isVisible(); });
                    // Scroll bars appear on a layout pass of their own.
                    for (int pass = 0; pass < 3; ++pass) QApplication::processEvents();
                } else {
                    // The host, not the subject, is what gets checked for cut text and saved.
                    shown.reset(hostAtWidth(subject, scene.width));
                }
                const std::string where = scene.name + "-" + scene.state + " " + themeName(appearance) + " " + lang;
                const auto problems = clippedTexts(*shown);
                // An EXPECT rather than an ASSERT, so a scene with cut text still has its picture
                // saved and the remaining scenes still run. The lambda joins the problems one per
                // line and runs only when the check fails.
                EXPECT_TRUE(problems.empty()) << where << ":\n  " << [&] {
                    std::string all;
                    for (const auto& problem : problems) all += problem + "\n  ";
                    return all;
                }();
                saveScreenshot(*shown, scene.name, scene.state, appearance, lang);
                ++pictures;
            }
        }
    }
    // Guards against loops that quietly do nothing. The 33 scenes in 2 themes and 2 languages give
    // 132 pictures; the check fails once fewer than 26 scenes are left, as 25 give exactly 100.
    EXPECT_GT(pictures, 100);
}

// The gallery page: every widget at once, its whole scrolled content in one picture.
TEST_F(KitScreenshots, GalleryPageInBothThemesAndLanguages) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        for (const char* lang : {"en", "ko"}) {
            // Set before the page is constructed, so that texts translated during construction are
            // in this language.
            kit.language.set(lang);
            gallery::KitGallery page(kit.environment);
            page.resize(860, 900);
            page.show();
            // The theme is chosen through the page's own setting here, not through the fixture's
            // setAppearance as in the test above.
            page.setAppearanceChoice(appearance == Appearance::dark ? gallery::KitGallery::AppearanceChoice::dark
                                                                    : gallery::KitGallery::AppearanceChoice::light);
            auto* scroll = page.findChild<QScrollArea*>();
            ASSERT_NE(scroll, nullptr);
            // Checked and saved in place of the page, because the page's own picture would end at
            // the edge of the scroll area's viewport.
            QWidget* content = scroll->widget();
            processEventsUntil([content] { return content->isVisible() && content->height() > 0; });
            // Stretches the content to the full height it needs at its current width, however far
            // that goes beyond the 900 pixels of the page. The event pass after it lets pending
            // layout work finish before the check.
            content->resize(content->width(), content->heightForWidth(content->width()));
            QApplication::processEvents();
            const auto problems = clippedTexts(*content);
            EXPECT_TRUE(problems.empty()) << themeName(appearance) << " " << lang << ": " << problems.size()
                                          << " problems, first: " << (problems.empty() ? "" : problems.front());
            saveScreenshot(*content, "gallery", "page", appearance, lang);
        }
    }
}

// The cut-text checks the screenshot suites rely on find a text cut in each way it can be, in
// content a scroll area moves as anywhere else, and find nothing where the text is whole; what
// is drawn cut is seen at the time it is drawn.
TEST_F(KitScreenshots, TheCutTextChecksFindEveryWayATextIsCut) {
    struct Case {
        const char* name;
        // Spoils the card's label; nothing for the whole one.
        std::function<void(QWidget& card, KitLabel& label)> spoil;
        // The beginning of the problem clippedTexts has to report, or null when neither check may
        // find anything.
        const char* found;
    };
    // The whole label comes first as the counter-check: without it, checks that report every text
    // would pass. Each of the others spoils the label in a single way.
    const std::vector<Case> cases = {
        {"whole", [](QWidget&, KitLabel&) {}, nullptr},
        {"lower than its lines",
         [](QWidget&, KitLabel& label) { label.setFixedHeight(label.minimumSizeHint().height()); }, "text cut off"},
        {"past its card's edge",
         [](QWidget& card, KitLabel& label) {
             // With the layout switched off, the label stays where the next line puts it;
             // otherwise the next layout pass would move it back. On a card 300 wide the label
             // runs from 150 to 450, half of it past the right edge, while its height still fits
             // all its lines.
             card.layout()->setEnabled(false);
             label.setGeometry(card.width() / 2, 8, card.width(), label.heightForWidth(card.width()));
         },
         "outside its parent"},
        {"under a sibling",
         [](QWidget& card, KitLabel& label) {
             // Created after the label, so it lies above it among the card's children. It is never
             // added to the layout, which therefore leaves its geometry alone, and the card
             // deletes it.
             auto* cover = new CardSurface(false, &card);
             // Moves only the right edge in by half the label's width, so the cover lies over the
             // left half at full height.
             cover->setGeometry(label.geometry().adjusted(0, 0, -label.width() / 2, 0));
             // A child added to a parent that is already visible stays hidden until it is shown.
             cover->show();
         },
         "covered by"},
    };
    // Everything is built anew for each case, so a disabled layout or a cover from one case can't
    // reach the next. The scroll area is on the stack and deletes the content with all that is in
    // it.
    for (const auto& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        QScrollArea scroll;
        // Makes the content follow the width of the viewport, which is what forces the label to
        // wrap.
        scroll.setWidgetResizable(true);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* card = new CardSurface(false);
        auto* inside = new QVBoxLayout(card);
        inside->setContentsMargins(16, 16, 16, 16);
        auto* label = new KitLabel(DS::body(), DS::textPri(), TextFit::wrapping());
        // Three words of 40 letters: two of them side by side are much wider than the 360 pixels
        // of the scroll area, so the text needs more than one line.
        label->setPlainText(std::string(40, 'w') + " " + std::string(40, 'w') + " " + std::string(40, 'w'));
        inside->addWidget(label);
        column->addWidget(card);
        column->addStretch(1);
        scroll.setWidget(content);
        scroll.resize(360, 400);
        scroll.show();
        // Scroll area, card and wrapping label settle over several layout passes, and the spoiling
        // below starts from their final sizes.
        for (int pass = 0; pass < 6; ++pass) QApplication::processEvents();
        ASSERT_GT(label->visibleLines().size(), 1) << "the text wraps";

        // Made once the layout has settled, so paints from the setup can't be counted, and before
        // the label is spoiled, so the cut paint is.
        CutTextWatch watch;
        scenario.spoil(*card, *label);
        QApplication::processEvents();
        // Paints at once instead of waiting for a scheduled update, so the label has been drawn in
        // its spoiled state before take() is called.
        label->repaint();
        const auto problems = clippedTexts(scroll);
        const auto drawn = watch.take();
        if (!scenario.found) {
            // Compared with an empty list instead of calling empty(), so that a failure prints the
            // problems that were found.
            EXPECT_EQ(problems, std::vector<std::string>{});
            EXPECT_EQ(drawn, std::vector<std::string>{});
            continue;
        }
        // One matching problem is enough, as spoiling the label in one way may also lead to other
        // reports.
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const std::string& problem) {
            return problem.starts_with(scenario.found);
        })) << (problems.empty() ? "nothing found" : problems.front());
        // Only this case makes the label too low for its own lines. In the other two the label
        // keeps room for its whole text and is merely misplaced or covered, so nothing is asked of
        // the watch. The conversion to std::string makes this compare the text, not two pointers.
        if (std::string(scenario.found) == "text cut off") {
            EXPECT_FALSE(drawn.empty()) << "drawn cut, unseen";
        }
    }
}

// Every control a keyboard can reach has a name that assistive technology reads out.
TEST_F(KitScreenshots, EveryControlOfTheGalleryHasAnAccessibleName) {
    for (const char* lang : {"en", "ko"}) {
        kit.language.set(lang);
        gallery::KitGallery page(kit.environment);
        page.resize(860, 900);
        page.show();
        QApplication::processEvents();
        int controls = 0;
        // Searches all levels below the page, so controls nested in cards and rows are included.
        for (QWidget* widget : page.findChildren<QWidget*>()) {
            // isVisibleTo asks whether the widget would be visible with the page, so controls
            // scrolled out of view still count. The bit test accepts every policy that includes
            // Tab, such as StrongFocus, and leaves out those reached by click only.
            if (!widget->isVisibleTo(&page) || !(widget->focusPolicy() & Qt::TabFocus)) continue;
            if (qobject_cast<QScrollBar*>(widget)) continue;  // part of its scroll area
            // The interface belongs to Qt's accessibility cache and must not be deleted here.
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            ASSERT_NE(accessible, nullptr);
            // Trimmed, so that a name made of blanks counts as missing.
            EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
                << lang << ": " << widget->metaObject()->className();
            ++controls;
        }
        // Keeps the test from passing because the filter above matched nothing; at least 31
        // controls have to be checked in each language.
        EXPECT_GT(controls, 30) << lang;
    }
}

}  // namespace
}  // namespace quillmar::testing
