/*
 * Keeps the dashboard's view state in step with the daemon and with the settings held by other
 * managers, and tells the page which parts to redraw. Start-up values fill the state first; a
 * refresh then goes from refreshDashboard through the collector and finishRefresh to
 * applyDashboardReadback, which compares field by field and ends in one announce. A manager's
 * change skips that path and announces directly, since its value is read at drawing time. The
 * flags inFlight_, collectAgain_ and eventLogDue_ link the refreshes: the first keeps them from
 * overlapping, the other two carry a wish over to a later one. User actions that need slow work
 * leave the main queue and come back through the weak anchor.
 */
#include "Quillmar/Dashboard/DashboardPageModel.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Quillmar/ControlCore/FanMode.h"
#include "Quillmar/ControlCore/HeatProtectionAlertSurface.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/UIKit/DS.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;

// canNavigate checks these before it reads the hardware profile, so they stay reachable even while
// the profile is still a placeholder.
constexpr std::array<std::string_view, 4> kAlwaysReachablePages = {"dashboard", "convenience", "settings", "sleep"};

// The status line's texts are kept as keys and translated where they show, so a change of
// language reaches a line that no later readback rewrites.
constexpr std::string_view kReadbackCompleteKey =
    "대시보드 readback 완료. 실제 daemon 값으로 그래프와 관제 카드가 갱신되었습니다.";

}  // namespace

// Builds a drawable state without waiting for the daemon and then subscribes to the managers. The
// timer is handed its callback here but is started in startDashboardRefresh.
DashboardPageModel::DashboardPageModel(const DashboardEnvironment& environment, Navigate onNavigate)
    : environment_(environment),
      onNavigate_(std::move(onNavigate)),
      state_(initialState(environment)),
      refreshTimer_(environment.mainQueue, kRefreshInterval, [this] { tick(); }) {
    // The new value is ignored on purpose: managerValues() reads the managers again when the page
    // draws, so an announcement is enough.
    const auto redraw = [this](const auto&) { announce(); };
    // The event rows are worded while they are collected: a new language reads them again.
    managerSubscriptions_.push_back(environment_.preferences.selectedLanguage.subscribe([this](const auto&) {
        // Set before the branch below, so that whichever refresh comes next reads the log, even if
        // tick() declines now because the window is hidden.
        eventLogDue_ = true;
        announce();
        // A request made during a collection would be dropped, and the running one was seeded with
        // the old language, so finishRefresh is asked to run another.
        if (inFlight_) {
            collectAgain_ = true;
        } else {
            tick();
        }
    }));
    managerSubscriptions_.push_back(environment_.fan.fanMode.subscribe(redraw));
    managerSubscriptions_.push_back(environment_.fan.isUnifiedFanControl.subscribe(redraw));
    managerSubscriptions_.push_back(environment_.fan.smartAppPresetEnabled.subscribe(redraw));
    managerSubscriptions_.push_back(environment_.sleep.darkKeepAliveEnabled.subscribe(redraw));
    managerSubscriptions_.push_back(environment_.sleep.displayKeepAliveEnabled.subscribe(redraw));
    managerSubscriptions_.push_back(environment_.sleep.virtualDisplayEnabled.subscribe(redraw));
    managerSubscriptions_.push_back(environment_.sleep.lockOnLidOpenEnabled.subscribe(redraw));
    managerSubscriptions_.push_back(environment_.hardwareProfile.subscribe(redraw));
    // Another page may learn first whether the Mac took a setting; a verdict this page's own
    // readback brings is drawn with the rest of that readback.
    const auto verdictRedraw = [this](const auto&) {
        if (!applyingReadback_) announce();
    };
    managerSubscriptions_.push_back(environment_.batteryCare.chargeVerdict.subscribe(verdictRedraw));
    managerSubscriptions_.push_back(environment_.fan.curveVerdict.subscribe(verdictRedraw));
}

DashboardPageModel::~DashboardPageModel() = default;

// Static and fed from the parameter because it runs in the constructor's initialiser list, before
// the object is complete. Whatever it sets must make sense until the first readback overwrites it.
DashboardViewState DashboardPageModel::initialState(const DashboardEnvironment& environment) {
    const bool available = environment.connection.daemonAvailable.value();
    const auto& profile = environment.startup.hardwareProfile;
    const auto& power = environment.startup.powerInfo;
    const auto& batteryCare = environment.batteryCare;

    DashboardViewState state;
    // Not yet available counts as "checking" rather than offline: daemonPresentationText then says
    // the readback is pending until a refresh has really found out.
    state.daemonStatus = available ? "connected" : "checking";
    state.watchdogStatus = available ? "alive" : "checking";
    state.fan0RPM = environment.sensors.fan0RPM.value();
    state.fan1RPM = environment.sensors.fan1RPM.value();
    // Zero on both fans is taken as no reading yet. With 0 and 1800 the speeds count as known;
    // with 0 and 0 they do not.
    state.fanSpeedsKnown = state.fan0RPM > 0 || state.fan1RPM > 0;
    state.batteryPercent = power.batteryPercent;
    state.batteryTarget = batteryCare.chargeLimit.value();
    state.chargeLimitEnabled = batteryCare.batteryLimitEnabled.value();
    state.chargeProtectorEnabled = batteryCare.chargeProtectorEnabled.value();
    state.safetyDrainEnabled = batteryCare.safetyDrainEnabled.value();
    state.heatProtectionEnabled = batteryCare.heatProtectionEnabled.value();
    state.sleepDisabledByQuillmar = environment.sleep.darkKeepAliveEnabled.value();
    state.fanPolicyEnabled = environment.fan.fanMode.value() == controlcore::FanMode::manual;
    state.fanPresetName = environment.fan.currentProfile.value();
    state.batteryPowerSource = power.powerSourceState.value_or("-");
    state.hardwareModel = profile.modelIdentifier;
    state.fanCount = profile.fanCount;
    // A placeholder profile still carries a fan count, so this flag tells the page not to take
    // that number as fact.
    state.fanCountUnknown = profile.isPlaceholder();
    state.hasBattery = profile.hasBattery;
    state.supportsFan = profile.supportsSMCFanControl;
    state.actionColor = DS::grey();
    // The history belongs to the environment, so samples recorded before this model existed appear
    // at once. The chart's end is set to the last of them; with no samples chartNow keeps its
    // default, as back() needs a non-empty list.
    state.thermalSamples = environment.thermalHistory.samples();
    if (!state.thermalSamples.empty()) state.chartNow = state.thermalSamples.back().at;
    state.timeline = {DashboardEvent::waiting("dashboard.waiting.title",
                                              environment.preferences.selectedLanguage.value(), environment.localizer)};
    return state;
}

// Reads the managers afresh on each call and caches nothing. Each field here has a matching
// subscription in the constructor; one added here without it would show its change only at the
// next unrelated announcement.
DashboardManagerValues DashboardPageModel::managerValues() const {
    return DashboardManagerValues{
        .selectedLanguage = environment_.preferences.selectedLanguage.value(),
        .fanModeIsManual = environment_.fan.fanMode.value() == controlcore::FanMode::manual,
        .isUnifiedFanControl = environment_.fan.isUnifiedFanControl.value(),
        .smartAppPresetEnabled = environment_.fan.smartAppPresetEnabled.value(),
        .darkKeepAliveEnabled = environment_.sleep.darkKeepAliveEnabled.value(),
        .displayKeepAliveEnabled = environment_.sleep.displayKeepAliveEnabled.value(),
        .virtualDisplayEnabled = environment_.sleep.virtualDisplayEnabled.value(),
        .lockOnLidOpenEnabled = environment_.sleep.lockOnLidOpenEnabled.value(),
        .chargeVerdict = environment_.batteryCare.chargeVerdict.value(),
        .curveVerdict = environment_.fan.curveVerdict.value(),
    };
}

std::string DashboardPageModel::tr(std::string_view key) const {
    return environment_.localizer.tr(key, environment_.preferences.selectedLanguage.value());
}

// Any status other than the two named ones, such as "disconnected", reads as offline.
std::string DashboardPageModel::daemonPresentationText() const {
    if (state_.daemonStatus == "connected") return tr("connected");
    if (state_.daemonStatus == "checking") return tr("common.readback.pending");
    return tr("common.offline");
}

bool DashboardPageModel::canNavigate(std::string_view page) const {
    if (std::find(kAlwaysReachablePages.begin(), kAlwaysReachablePages.end(), page) != kAlwaysReachablePages.end())
        return true;
    // Uses the published profile, not the start-up copy that initialState used, so a page opens up
    // as soon as the hardware is recognised. A page name that matches nothing below is refused.
    const auto& profile = environment_.hardwareProfile.value();
    if (page == "fancurve") return profile.supportsSafeFanControl;
    if (page == "power") return profile.supportsBatterySMCControl;
    return false;
}

// Checks again at the moment of the click, since the profile may have changed after the card was
// drawn. An empty callback makes this a no-op.
void DashboardPageModel::navigate(const std::string& page) const {
    if (canNavigate(page) && onNavigate_) onNavigate_(page);
}

// Refreshes without asking whether the window is on screen, unlike tick(). The timer is stopped
// first and restarted afterwards, so its first tick comes a full interval after this refresh. If a
// collection is already running, this call just turns it into a reported one, and the log stays
// due for the refresh after it.
void DashboardPageModel::startDashboardRefresh() {
    eventLogDue_ = true;
    refreshTimer_.stop();
    refreshDashboard(RefreshMode::reported);
    refreshTimer_.start(kRefreshInterval);
}

void DashboardPageModel::stopDashboardRefresh() {
    // The in-flight mark stays with the collection still running: a quick restart must not
    // start a second one beside it.
    refreshTimer_.stop();
}

// The gate for refreshes nobody asked for by hand: the timer, a change of language and the
// follow-up from finishRefresh come through here. Without a visibility callback the window counts
// as hidden.
void DashboardPageModel::tick() {
    if (environment_.mainWindowOnScreen && environment_.mainWindowOnScreen()) refreshDashboard(RefreshMode::silent);
}

void DashboardPageModel::refreshDashboard(RefreshMode mode) {
    if (inFlight_) {
        // The user's refresh while the timer's is under way: that one answers it.
        if (mode == RefreshMode::reported) inFlightMode_ = RefreshMode::reported;
        return;
    }
    // Marked before the work is queued and cleared in finishRefresh, whatever the outcome. If a
    // path skipped that step, later refreshes would return at the check above for good.
    inFlight_ = true;
    inFlightMode_ = mode;
    auto seed = makeDashboardRefreshSeed();
    // The order of the terms matters: the counter rises only when the first two are false. After a
    // read it is 0, four silent passes bring it to 4 without a read, and the fifth makes it 5 and
    // reads.
    seed.readEventLog = mode == RefreshMode::reported || eventLogDue_ || ++refreshesSinceEventLog_ >= kEventLogEvery;
    if (seed.readEventLog) {
        eventLogDue_ = false;
        refreshesSinceEventLog_ = 0;
    }
    // The collection closure must not touch the model, which may be destroyed meanwhile. It works
    // on its own seed, and the weak anchor is resolved back on the main queue. The queue and the
    // collector are held by reference, so both must outlive queued work.
    auto weak = anchor_.weak();
    auto& mainQueue = environment_.mainQueue;
    const auto& collector = environment_.collector;
    environment_.collectionQueue.async([weak, &mainQueue, &collector, seed = std::move(seed)] {
        std::optional<DashboardRefreshResult> result;
        try {
            result.emplace(collector.collectDashboardReadback(seed));
        } catch (...) {
            // Nothing to show, but the next refresh must not find this one still in flight.
        }
        // Posted after a failure too, then with an empty result, so that finishRefresh runs and
        // releases the in-flight mark.
        mainQueue.async([weak, result = std::move(result)] {
            base::WeakAnchor<DashboardPageModel>::with(weak,
                                                       [&](DashboardPageModel& self) { self.finishRefresh(result); });
        });
    });
}

// Clears the in-flight mark first, because the tick at the end would otherwise be dropped as a
// duplicate. The mode is read here and not captured at the start, since a user's request may have
// raised it to reported during the collection. The exchange resets the wish before acting on it,
// so one wish gives one follow-up.
void DashboardPageModel::finishRefresh(const std::optional<DashboardRefreshResult>& result) {
    inFlight_ = false;
    if (result) applyDashboardReadback(*result, inFlightMode_);
    if (std::exchange(collectAgain_, false)) tick();
}

// Joins what the daemon decides or is set to into one comparable string. Fluctuating readings such
// as temperature, fan speed and battery percentage are left out, as they would make nearly every
// pass look like a new decision. Moving the charge target from 80 to 75 changes the string, and so
// does a new fan decision with the same policy, through its creation time.
std::string DashboardPageModel::policySignature(const DashboardRefreshResult& result) {
    const auto flag = [](bool on) { return on ? '1' : '0'; };
    std::string signature = result.daemonStatus + "|" + result.currentDriver + "|" +
                            std::to_string(result.batteryTarget) + "|" + result.fanPresetName + "|";
    if (const auto& power = result.powerReadback)
        signature +=
            power->lastChargeApplyStatus.value_or("-") + "|" + power->lastChargeApplySummary.value_or("-") + "|";
    if (const auto& fan = result.fanDecision) signature += fan->policyID + "|" + fan->createdAt + "|";
    for (const bool on : {result.chargeLimitEnabled, result.chargeProtectorEnabled, result.safetyDrainEnabled,
                          result.heatProtectionEnabled, result.oneTimeFullChargeActive, result.sleepDisabledByQuillmar,
                          result.fanPolicyEnabled, result.hardwareAnswering})
        signature += flag(on);
    return signature;
}

DashboardRefreshSeed DashboardPageModel::makeDashboardRefreshSeed() {
    const auto manager = managerValues();
    DashboardRefreshSeed seed;
    // Incremented before use: the first seed is number 1, while appliedSequence_ starts at 0, so
    // the first result passes the check in applyDashboardReadback.
    seed.sequence = ++lastSeedSequence_;
    // Assigning through the base reference copies just the carried readings out of the view state;
    // sheets, alerts and the status line stay behind. It has to be a copy, because the collector
    // reads the seed on another queue.
    static_cast<DashboardCarriedReadings&>(seed) = state_;
    seed.managerFanModeIsManual = manager.fanModeIsManual;
    seed.managerCurrentProfile = environment_.fan.currentProfile.value();
    seed.managerDarkKeepAliveEnabled = manager.darkKeepAliveEnabled;
    seed.selectedLanguage = manager.selectedLanguage;
    return seed;
}

// The order of the steps matters: fields first, then the log rows, the verdicts, the status line
// and the chart, with a single announcement at the end. Announcing earlier would let the page draw
// a half-written state.
void DashboardPageModel::applyDashboardReadback(const DashboardRefreshResult& result, RefreshMode mode) {
    // With number 5 applied, a second 5 or a late 4 is ignored entirely, including its alert and
    // its chart sample.
    if (result.sequence <= appliedSequence_) return;
    appliedSequence_ = result.sequence;

    // Every two seconds a readback mostly brings what is shown already: only what differs is
    // written, and the page hears which parts of it changed.
    unsigned parts = 0;
    // Writes a field only if it differs and records the part of the page it belongs to. A field
    // drawn outside the clock, chart and ticker can rely on the default part.
    const auto put = [&parts](auto& field, const auto& value, unsigned part = rest) {
        if (field == value) return;
        field = value;
        parts |= part;
    };
    auto& s = state_;
    put(s.daemonStatus, result.daemonStatus);
    put(s.watchdogStatus, result.watchdogStatus);
    put(s.currentDriver, result.currentDriver);
    put(s.cpuSystemPercent, result.cpuSystemPercent);
    put(s.cpuUserPercent, result.cpuUserPercent);
    put(s.cpuIdlePercent, result.cpuIdlePercent);
    put(s.processCount, result.processCount);
    put(s.threadCount, result.threadCount);
    put(s.cpuShareKnown, result.cpuShareKnown);
    put(s.processCountKnown, result.processCountKnown);
    put(s.cpuText, result.cpuText);
    put(s.cpuValue, result.cpuValue);
    put(s.fan0RPM, result.fan0RPM);
    put(s.fan1RPM, result.fan1RPM);
    put(s.fanSpeedsKnown, result.fanSpeedsKnown);
    put(s.hardwareAnswering, result.hardwareAnswering);
    put(s.batteryPercent, result.batteryPercent);
    put(s.batteryTarget, result.batteryTarget);
    put(s.batteryDrop, result.batteryDrop);
    put(s.powerState, result.powerState);
    put(s.chargeLimitEnabled, result.chargeLimitEnabled);
    put(s.chargeProtectorEnabled, result.chargeProtectorEnabled);
    put(s.safetyDrainEnabled, result.safetyDrainEnabled);
    put(s.heatProtectionEnabled, result.heatProtectionEnabled);
    put(s.oneTimeFullChargeActive, result.oneTimeFullChargeActive);
    put(s.sleepDisabledByQuillmar, result.sleepDisabledByQuillmar);
    put(s.fanPolicyEnabled, result.fanPolicyEnabled);
    put(s.fanPresetName, result.fanPresetName);
    put(s.memoryLevel, result.memoryLevel);
    put(s.memoryUsedGB, result.memoryUsedGB);
    put(s.appMemoryText, result.appMemoryText);
    put(s.wiredMemoryText, result.wiredMemoryText);
    put(s.compressedMemoryText, result.compressedMemoryText);
    put(s.cachedFilesText, result.cachedFilesText);
    put(s.swapUsedText, result.swapUsedText);
    put(s.ssdTempText, result.ssdTempText);
    put(s.batteryActivityState, result.batteryActivityState);
    put(s.batteryPowerSource, result.batteryPowerSource);
    put(s.hardwareModel, result.hardwareModel);
    put(s.hardwareMarketingName, result.hardwareMarketingName);
    put(s.hardwareMarketingNameIdentifier, result.hardwareMarketingNameIdentifier);
    put(s.hardwareMarketingNameFromSystemProfiler, result.hardwareMarketingNameFromSystemProfiler);
    put(s.fanCount, result.fanCount);
    put(s.fanCountUnknown, result.fanCountUnknown);
    put(s.hasBattery, result.hasBattery);
    put(s.supportsFan, result.supportsFan);
    put(s.lastUpdated, result.lastUpdated, clock);
    // Only "disconnected" marks the figures as stale; "checking" does not.
    put(s.daemonFiguresStale, result.daemonStatus == "disconnected");
    // Kept for the next seed; not drawn.
    s.hardwareAnsweredAt = result.hardwareAnsweredAt;
    s.previousCPULoad = result.previousCPULoad;

    // What the daemon decides lands in its log: a refresh that finds the daemon's state changed
    // without reading the log is followed at once by one that does, so the ticker never tells
    // an older story than the cards.
    auto policy = policySignature(result);
    // An empty event list here means the log was not read or had nothing. finishRefresh picks the
    // wish up once this method returns.
    if (result.events.empty() && policy != lastPolicySignature_) {
        eventLogDue_ = true;
        collectAgain_ = true;
    }
    // Stored even when a follow-up was requested. The follow-up then finds the same signature and
    // asks for no further one, so the chain ends unless the daemon's state changes again.
    lastPolicySignature_ = std::move(policy);
    // The ticker shows the last read's events only, never merged with earlier ones; a refresh
    // that did not read the log shows them again. A read that finds the rows shown keeps them,
    // so the rows on screen stay as they are.
    if (!result.events.empty()) {
        // Twelve events read leave the first eight. The size test below must come before
        // std::equal, which walks the whole shown list and would otherwise run past a shorter one.
        const auto count = std::min(result.events.size(), kTimelineLimit);
        const bool same = count == lastReadEvents_.size() &&
                          std::equal(lastReadEvents_.begin(), lastReadEvents_.end(), result.events.begin(),
                                     [](const auto& shown, const auto& read) { return shown.showsSameAs(read); });
        if (!same)
            lastReadEvents_.assign(result.events.begin(), result.events.begin() + static_cast<std::ptrdiff_t>(count));
    }
    // Until a log read has brought events, the waiting row from initialState stays in place.
    if (!lastReadEvents_.empty()) put(s.timeline, lastReadEvents_, ticker);

    // What the daemon said of the hardware goes to the state every page reads; a verdict it
    // changes is drawn with the rest of this readback.
    const auto verdicts =
        std::pair(environment_.batteryCare.chargeVerdict.value(), environment_.fan.curveVerdict.value());
    // Mutes verdictRedraw while the two notes below may change the verdicts. The comparison with
    // the values taken before stands in for it and adds the change to this readback's
    // announcement.
    applyingReadback_ = true;
    if (result.powerReadback) environment_.batteryCare.noteChargeApply(*result.powerReadback);
    if (result.fanDecision) environment_.fan.noteFanDecision(*result.fanDecision);
    applyingReadback_ = false;
    if (verdicts != std::pair(environment_.batteryCare.chargeVerdict.value(), environment_.fan.curveVerdict.value()))
        parts |= rest;

    std::optional<controlcore::HeatProtectionAlertPayload> alert;
    if (result.powerReadback)
        alert =
            environment_.heatAlerts.alert(controlcore::HeatProtectionAlertSurface::dashboard, *result.powerReadback);
    // A silent refresh leaves the status line to whoever wrote it, except a failure an earlier
    // readback reported: that one is no longer true once the daemon answers again.
    const bool failureNowOutdated = statusShowsReadbackFailure_ && result.daemonStatus == "connected";
    // An alert outranks a failure the readback reports, and either outranks the completion text. A
    // silent refresh with none of these leaves the line untouched.
    if (alert) {
        s.heatProtectionAlert = alert;
        s.actionStatus = alert->message;
        s.actionColor = DS::red();
        // The row goes into the shown timeline and not into lastReadEvents_, so the next readback
        // puts the log's own rows back in its place. With eight rows shown, the insertion makes
        // nine and the resize drops the last.
        s.timeline.insert(
            s.timeline.begin(),
            DashboardEvent{.kind = "HEAT", .title = alert->title, .detail = alert->message, .color = DS::red()});
        s.timeline.resize(std::min(s.timeline.size(), kTimelineLimit));
        // The line now holds the alert's text, so a later silent refresh must not take it for an
        // outdated failure and replace it with the completion text.
        statusShowsReadbackFailure_ = false;
        parts |= rest | ticker;
    } else if (result.actionStatus) {
        put(s.actionStatus, *result.actionStatus);
        put(s.actionColor, result.actionColor.value_or(DS::grey()));
        // Remembers that the line holds a failure, so that the first readback with the daemon
        // connected and no new message replaces it, even in silent mode.
        statusShowsReadbackFailure_ = true;
    } else if (mode == RefreshMode::reported || failureNowOutdated) {
        put(s.actionStatus, std::string(kReadbackCompleteKey));
        put(s.actionColor, DS::green());
        statusShowsReadbackFailure_ = false;
    }

    // A sample only from a daemon that answered with a temperature; the chart moves on either
    // way, so time without an answer is time without line.
    if (result.daemonStatus == "connected" && result.cpuText != "-")
        environment_.thermalHistory.record({.at = result.collectedAt,
                                            .cpuCelsius = result.cpuValue,
                                            .fanRpm = static_cast<double>(std::max(result.fan0RPM, result.fan1RPM))});
    put(s.thermalSamples, environment_.thermalHistory.samples(), chart);
    // The maximum keeps the chart's end from moving backwards when a collection time lies before
    // the last sample.
    put(s.chartNow, std::max(s.chartNow, result.collectedAt), chart);
    // If just the readback time and the chart moved, parts is clock and chart, 1 | 2 = 3, and the
    // cards need no redraw. With 0 nothing is announced.
    if (parts != 0) announce(parts);
}

void DashboardPageModel::setPressureDetail(std::optional<PressureDetail> detail) {
    state_.pressureDetail = detail;
    announce();
}

// Launching may block, so it runs on the launch queue and only its outcome returns to the main
// queue. The launcher and the main queue are held by reference and must outlive the closure.
void DashboardPageModel::openActivityMonitor() {
    auto& launcher = environment_.activityMonitor;
    auto& main = environment_.mainQueue;
    environment_.launchQueue.async([weak = anchor_.weak(), &launcher, &main] {
        const bool opened = launcher.openActivityMonitor();
        main.async([weak, opened] {
            base::WeakAnchor<DashboardPageModel>::with(weak, [&](DashboardPageModel& self) {
                // Stays quiet when the flag already says the same, so repeated successful launches
                // cause no redraw.
                if (self.state_.activityMonitorMissing == !opened) return;
                self.state_.activityMonitorMissing = !opened;
                self.announce(rest);
            });
        });
    });
}

void DashboardPageModel::setShowSensorTemperatureSheet(bool shown) {
    state_.showSensorTemperatureSheet = shown;
    announce();
}

void DashboardPageModel::dismissHeatProtectionAlert() {
    state_.heatProtectionAlert.reset();
    announce();
}

// The flag is set and announced before the request goes out, so the page can show the reset as
// running and a second click is dropped. The weak anchor lets the answer arrive after the page is
// gone.
void DashboardPageModel::resetToVanilla() {
    if (vanillaResetInFlight_) return;
    vanillaResetInFlight_ = true;
    announce();
    auto weak = anchor_.weak();
    environment_.vanillaReset.resetToVanilla([weak](const DashboardVanillaReset::Answer& answer) {
        base::WeakAnchor<DashboardPageModel>::with(weak,
                                                   [&](DashboardPageModel& self) { self.finishVanillaReset(answer); });
    });
}

void DashboardPageModel::finishVanillaReset(const DashboardVanillaReset::Answer& answer) {
    vanillaResetInFlight_ = false;
    // The status line says what the daemon answered; the readback that follows leaves it.
    statusShowsReadbackFailure_ = false;
    // Returns an empty string for a missing key or a value that is not a string, so an unexpected
    // reply falls through to the refusal branch instead of throwing.
    const auto text = [](const nlohmann::json& reply, const char* key) -> std::string {
        const auto found = reply.find(key);
        return found != reply.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    // No answer, or one that is not an object, counts as unreachable. This test comes first
    // because the lookups below expect an object.
    if (!answer || !answer->is_object()) {
        state_.actionStatus = "dashboard.reset_vanilla.unreachable";
        state_.actionColor = DS::red();
    } else if (text(*answer, "status") == "ok") {
        state_.actionStatus = "dashboard.reset_vanilla.done";
        state_.actionColor = DS::green();
    } else {
        std::string reason = text(*answer, "message");
        const std::string code = text(*answer, "code");
        if (reason.empty())
            reason = code;
        else if (!code.empty())
            reason += " (" + code + ")";
        if (reason.empty()) reason = tr("dashboard.reset_vanilla.no_reason");
        state_.actionStatus = l10n::L10n::format(tr("dashboard.reset_vanilla.refused"), {reason});
        state_.actionColor = DS::red();
    }
    announce();
    // Silent, because a reported refresh would replace the daemon's answer with the completion
    // text.
    refreshDashboard(RefreshMode::silent);
}

// The count makes each announcement differ from the one before, even when the same parts changed
// twice in a row.
void DashboardPageModel::announce(unsigned parts) {
    changes_.set(Change{.count = changes_.value().count + 1, .parts = parts});
}

}  // namespace quillmar::dashboard
