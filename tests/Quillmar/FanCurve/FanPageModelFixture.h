/*
 * Puts a fan page model on hand-driven parts, so that a test decides when queued work runs and how
 * each send ends. What the page sends lands in the fake sender, which keeps the completion until
 * the test accepts or refuses; the answer then waits on the main queue and reaches the page when
 * that queue is run. The fan state, capabilities, connection and language handed to the page
 * belong to the fixture, so a test can change them behind the page and read them afterwards. The
 * usual order is therefore to act on the model, look at what was sent, answer, and settle.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/FanConfigurationAnswer.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/FanCurve/FanConfigurationSender.h"
#include "Quillmar/FanCurve/FanPageModel.h"
#include "Quillmar/FanCurve/FanPresetStore.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/FanCurve/FanCurveTestSupport.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// The daemon's side as the page reaches it: records the configuration each send carried and
// holds the answer until the test gives it. It fails the test when a second configuration
// goes out while one is still unanswered.
class FakeFanConfigurationSender final : public fanpage::FanConfigurationSender {
public:
    // A copy of what one send carried, so it can still be checked after the page or the manager
    // has moved on to another curve.
    struct Sent {
        std::string reason;
        std::string presetName;
        controlcore::FanMode mode;
        fancurve::FanCurveSettings curve;
        fancurve::FanCurveSettings curveRight;
        bool unified;
        bool smartAppPreset;
    };

    explicit FakeFanConfigurationSender(platform::DispatchQueue& mainQueue) : mainQueue_(mainQueue) {}

    // Returning false records nothing and drops the completion, so the page must deal with that
    // failure without an answer. Otherwise the completion is kept for answer(). The in-flight
    // check does not stop the send: a second one is still recorded, and its completion takes the
    // place of the first, which is then not called.
    bool send(const std::string& reason, const controlcore::FanConfiguration& configuration,
              Completion completion) override {
        if (refusesToSend) return false;
        EXPECT_FALSE(waiting_) << "a configuration went out while another was in flight";
        // The values are matched to the fields of Sent by position, and the configuration's
        // profile becomes presetName. Two neighbouring curves or flags swapped here would still
        // compile.
        sent.push_back({reason, configuration.profile, configuration.mode, configuration.curve,
                        configuration.curveRight, configuration.unified, configuration.smartAppPreset});
        waiting_ = std::move(completion);
        return true;
    }

    // The kept completion doubles as the flag. It turns false as soon as answer() is called,
    // before the page has heard the outcome.
    bool inFlight() const { return waiting_ != nullptr; }

    // The daemon's newest curve decision, as `latestDecision` holds it when asked.
    void readLatestFanDecision(DecisionHandler done) override {
        ++decisionReads;
        // The decision is copied when the read is asked for, so changing latestDecision afterwards
        // does not alter a read that is already queued.
        mainQueue_.async([done = std::move(done), decision = latestDecision] { done(decision); });
    }

    // Answers the configuration in flight; the page hears it on its next main-queue turn.
    void answer(controlcore::FanConfigurationAnswer answer) {
        ASSERT_TRUE(waiting_) << "nothing to answer";
        auto completion = std::move(waiting_);
        // Moving from a callable does not promise to leave it empty, so the slot is cleared by
        // hand. It has to be empty before the completion runs, because the page may send its next
        // configuration from there.
        waiting_ = nullptr;
        mainQueue_.async([completion, answer] { completion(answer); });
    }
    void accept() { answer({controlcore::FanConfigurationAnswer::Outcome::accepted, {}}); }
    void refuse(std::string message) {
        answer({controlcore::FanConfigurationAnswer::Outcome::refused, std::move(message)});
    }

    std::vector<Sent> sent;
    bool refusesToSend = false;
    std::optional<shared::EvidenceEvent> latestDecision;
    std::size_t decisionReads = 0;

private:
    platform::DispatchQueue& mainQueue_;
    Completion waiting_;
};

// A fan page over a fake sender, a presets file in a temporary folder, the manager's real
// fan state on in-memory defaults and hand-run queues.
class FanPageModelFixture : public ::testing::Test {
protected:
    using Model = fanpage::FanPageModel;

    // The fan state and a supporting hardware profile are in place before the model is built. The
    // queues are not run here, so work posted during construction is still pending when the test
    // body starts.
    void SetUp() override {
        fan.finishRestoring();
        setSafeFanControl(true);
        model = std::make_unique<Model>(environment());
    }

    // Designated initializers must follow the order in which Environment declares its fields, so
    // an entry cannot be moved freely.
    Model::Environment environment() {
        return {.mainQueue = mainQueue,
                .presetQueue = presetQueue,
                .fan = fan,
                .capabilities = capabilities,
                .selectedLanguage = language,
                .localizer = localizer,
                .sender = sender,
                .presetStore = store,
                .cpuTemperature = cpuTemperature,
                .connection = &connection};
    }

    // Sets both fan control flags together. The profile goes in before isLoaded turns true, so
    // that whoever reacts to the loading finds the new profile. Tests also call it after the model
    // is built, to take the support away.
    void setSafeFanControl(bool supported) {
        shared::HardwareProfile profile;
        profile.modelIdentifier = "MacBookPro18,3";
        profile.fanCount = 2;
        profile.supportsSMCFanControl = supported;
        profile.supportsSafeFanControl = supported;
        capabilities.profile.set(profile);
        capabilities.isLoaded.set(true);
    }

    // Runs the page's queues until neither has anything left.
    void settle() {
        // The sum runs both queues in every round, where || could skip the second. Work that one
        // queue posts to the other is picked up in a later round, and the loop ends after a round
        // in which neither ran anything. It neither moves the clock nor runs fetchQueue.
        while (mainQueue.runUntilIdle() + presetQueue.runUntilIdle() > 0) {
        }
    }

    // Stores custom presets as another copy of the app would, behind the page's back.
    void storePresets(const std::vector<fancurve::FanCurveSettings>& presets) { ASSERT_TRUE(store.save(presets).ok()); }
    // Asks the store and not the model, so the names are those that were saved, whatever the page
    // lists.
    std::vector<std::string> storedCustomNames() {
        std::vector<std::string> names;
        for (const auto& preset : store.load().presets)
            if (!preset.isSystemPreset) names.push_back(preset.name);
        return names;
    }

    // The status texts and titles that the tests expect are made from this table, so rewording an
    // entry means changing the expectations with it.
    static l10n::LanguagePack pack() {
        const std::vector<std::pair<const char*, const char*>> texts = {
            {"curve_balance", "Balanced"},
            {"curve_silent", "Silent"},
            {"curve_performance", "Performance"},
            {"state.macos_default", "macOS Default"},
            {"feature.fan.quillmar_curve_control", "Curve Control"},
            {"feature.fan.custom_preset", "Custom"},
            {"fan.mode.macos_default.short", "macOS"},
            {"fan.status.default", "Ready"},
            {"fan.status.apply_success_named", "Applied %s"},
            {"fan.status.apply_failure_named", "Could not apply %s"},
            {"fan.status.custom_apply_success", "Using %s"},
            {"fan.status.live_apply_success", "Curve applied"},
            {"fan.status.applying", "Applying…"},
            {"daemon_outage.control_reason", "Unavailable: quillmar-node is not answering"},
            {"fan.status.live_apply_failure", "Curve not applied"},
            {"fan.status.daemon_answer", "%s (%s)"},
            {"fan.status.daemon_unreachable", "no answer"},
            {"fan.status.daemon_silent", "%s (no answer)"},
            {"fan.status.awaiting_fans", "Waiting for the fans"},
            {"fan.status.not_in_force", "The fans did not take it"},
            {"fan.preset.saved_named", "Saved %s"},
            {"fan.preset.updated_named", "Updated %s"},
            {"fan.preset.deleted_named", "Deleted %s"},
            {"fan.preset.limit_reached", "At most %s presets"},
            {"fan.preset.reserved_name", "%s is built in"},
            {"fan.preset.file_quarantined", "Kept aside as %s"},
        };
        l10n::LanguagePack::Strings strings;
        for (const auto& [key, text] : texts) strings[key] = {{"en", text}};
        return l10n::LanguagePack(std::move(strings));
    }

    // Members are built from top to bottom and destroyed in reverse, and later ones use earlier
    // ones: the queues need the clock, fan needs defaults, the store needs the folder,
    // legacyDefaults, clock and console. The model stays last so that it goes before everything it
    // was given.
    TempDir dir;
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue presetQueue{"presets", clock};
    platform::ManualQueue fetchQueue{"fetch", clock};
    platform::InMemoryDefaultsStore defaults;
    controlcore::FanState fan{defaults};
    // The fetch function yields no profile, which leaves setSafeFanControl as the fixture's source
    // of one.
    controlcore::HardwareCapabilityStore capabilities{mainQueue, fetchQueue, [] { return std::nullopt; }};
    controlcore::DaemonConnectionState connection{capabilities};
    base::Published<std::string> language{"en"};
    base::Published<double> cpuTemperature{55.0};
    l10n::Localizer localizer{pack()};
    platform::InMemoryDefaultsStore legacyDefaults;
    controlcore::CapturedConsole console;
    fanpage::FanPresetStore store{{dir / "Quillmar/presets.json", legacyDefaults, clock, console.console()}};
    FakeFanConfigurationSender sender{mainQueue};
    std::unique_ptr<Model> model;
};

}  // namespace quillmar::testing
