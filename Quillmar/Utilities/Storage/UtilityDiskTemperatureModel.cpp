/*
 * Keeps a record of the external disks' temperatures, health and last benchmark speeds, and writes
 * the history and the measurements to the defaults as JSON. The constructor loads both stores;
 * start() then sets a timer and a mount check going, and both end in refresh(). A pass lists and
 * probes the volumes on the probe queue, then hands its result to finishPass() on the main queue,
 * which publishes it, extends the history and saves it. `polling_` and `refreshPending_` hold
 * passes to one at a time. Stored records that cannot be read are held beside the readable ones
 * and written back with them.
 */
#include "Quillmar/Utilities/Storage/UtilityDiskTemperatureModel.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "Quillmar/Utilities/Common/AnchoredPost.h"
#include "Quillmar/Utilities/Common/UtilityReferenceDate.h"
#include "Quillmar/Utilities/Common/UtilityTextFormat.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::utilities::storage {
namespace {

using json = nlohmann::json;

constexpr std::string_view kLinkLabelKey = "utility.ui.b2e0141aae";
// The classes connectionLabel() falls back on when no usable link speed is known; it picks one by
// the larger measured speed.
constexpr std::string_view kUpTo5Key = "utility.ui.edd2c9c66a";
constexpr std::string_view kUpTo10Key = "utility.ui.9eada489d9";
constexpr std::string_view kUpTo20Key = "utility.ui.337d438936";
constexpr std::string_view kUpTo40Key = "utility.ui.d884b938d2";
constexpr std::string_view kOver40Key = "utility.ui.c9a74ee3bc";

// A volume's id is its UUID or its mount path, and a path may hold any bytes; JSON holds only
// UTF-8. An id that is not UTF-8 (or that could be read as such a marked one) is stored as the
// marker and its bytes in hex; every other id as it is, which is all that older files hold.
constexpr std::string_view kBytesMarker = "bytes:";

// The path "/mnt/" followed by the byte 0xff is not UTF-8 and becomes "bytes:2f6d6e742fff". An id
// that itself starts with the marker is encoded too, or idFromStored() would take its text for
// hex.
std::string storedID(const std::string& id) {
    if (shared::Utf8Text::isValid(id) && !id.starts_with(kBytesMarker)) return id;
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(kBytesMarker);
    // The byte must be unsigned: a negative char shifted right would index before the start of
    // `digits`.
    for (const unsigned char byte : id) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xf]);
    }
    return text;
}

// Undoes storedID(). A key with the marker but an odd length or a pair that is not hex, such as
// "bytes:1g", is taken as the id itself; the next save encodes it, and it then reads back as the
// same id.
std::string idFromStored(const std::string& key) {
    if (!key.starts_with(kBytesMarker)) return key;
    const std::string_view hex = std::string_view(key).substr(kBytesMarker.size());
    if (hex.size() % 2 != 0) return key;
    std::string id;
    for (std::size_t at = 0; at < hex.size(); at += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(hex.data() + at, hex.data() + at + 2, value, 16);
        // The end is checked as well as the error, because from_chars accepts "1g" as 1 and merely
        // stops early.
        if (error != std::errc() || end != hex.data() + at + 2) return key;
        id.push_back(static_cast<char>(value));
    }
    return id;
}

// Tells three cases apart: nothing stored gives nullopt, a value of another type gives a null
// document, and bytes that do not parse give a discarded one, since parsing is told not to throw.
// The last two are neither object nor array, which is how storedOfKind() recognises them. `raw`
// receives the stored value so that it can be moved aside as it was.
std::optional<json> storedDocument(const platform::DefaultsStore& defaults, std::string_view storedKey,
                                   std::optional<json>& raw) {
    raw = defaults.value(std::string(storedKey));
    if (!raw) return std::nullopt;
    const auto bytes = defaults.data(std::string(storedKey));
    if (!bytes) return json();  // present, but not a data value
    return json::parse(bytes->begin(), bytes->end(), nullptr, false);
}

bool storeDocument(platform::DefaultsStore& defaults, std::string_view storedKey, const json& document) {
    // Every text in the document is UTF-8 by now; should one slip through, it is mended rather
    // than allowed to throw out of a save, past the flags the caller clears after it.
    std::string text;
    try {
        text = document.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception&) {
        return false;
    }
    // Stored as bytes, not as a string: storedDocument() reads a data value and treats any other
    // type as unreadable.
    return defaults.setData(std::string(storedKey), std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::optional<platform::Clock::WallTime> readDate(const json& object, const char* field) {
    const auto found = object.find(field);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    return fromReferenceSeconds(found->get<double>());
}

std::optional<UtilityDiskTemperatureModel::Sample> readSample(const json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto timestamp = readDate(record, "timestamp");
    const auto values = record.find("values");
    if (!timestamp || values == record.end() || !values->is_object()) return std::nullopt;
    UtilityDiskTemperatureModel::Sample sample{*timestamp, {}};
    for (const auto& [id, celsius] : values->items()) {
        // One reading that is not a number rejects the whole sample, so the record is carried
        // along intact instead of losing that reading at the next save.
        if (!celsius.is_number()) return std::nullopt;
        sample.values[idFromStored(id)] = celsius.get<double>();
    }
    return sample;
}

json writeSample(const UtilityDiskTemperatureModel::Sample& sample) {
    json values = json::object();
    for (const auto& [id, celsius] : sample.values) values[storedID(id)] = celsius;
    return {{"timestamp", referenceSeconds(sample.timestamp)}, {"values", std::move(values)}};
}

std::optional<UtilityDiskTemperatureModel::Measurement> readMeasurement(const json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto read = record.find("readMBs");
    const auto write = record.find("writeMBs");
    const auto date = readDate(record, "date");
    if (read == record.end() || !read->is_number() || write == record.end() || !write->is_number() || !date)
        return std::nullopt;
    UtilityDiskTemperatureModel::Measurement measurement{read->get<double>(), write->get<double>(), {}, *date};
    // A missing link speed is valid and means unknown; one that is present but not a number makes
    // the record unreadable.
    if (const auto link = record.find("linkMbps"); link != record.end()) {
        if (!link->is_number()) return std::nullopt;
        measurement.linkMbps = link->get<double>();
    }
    return measurement;
}

// An unknown link speed is left out, not written as null, because readMeasurement() rejects a
// record whose "linkMbps" is not a number.
json writeMeasurement(const UtilityDiskTemperatureModel::Measurement& measurement) {
    json record = {{"readMBs", measurement.readMBs}, {"writeMBs", measurement.writeMBs}};
    // JSON has no NaN or infinity: such a link speed is as good as none.
    if (measurement.linkMbps && std::isfinite(*measurement.linkMbps)) record["linkMbps"] = *measurement.linkMbps;
    record["date"] = referenceSeconds(measurement.date);
    return record;
}

// Drops the entries whose id is not among `volumes`, so that the published maps never name a disk
// missing from the published list.
template <class Map>
Map restrictedTo(Map map, const std::vector<UtilityExternalVolume>& volumes) {
    std::erase_if(map, [&](const auto& entry) {
        for (const auto& volume : volumes)
            if (volume.id == entry.first) return false;
        return true;
    });
    return map;
}

}  // namespace

UtilityDiskTemperatureModel::UtilityDiskTemperatureModel(UtilityDiskTemperatureEnvironment environment)
    : env_(std::move(environment)) {
    loadMeasurements();
    loadHistory();
}

UtilityDiskTemperatureModel::~UtilityDiskTemperatureModel() = default;

// For the history the copy goes under "utility.disk.temperature.history.v1.unreadable". Both keys
// change in a single call.
void UtilityDiskTemperatureModel::moveAside(std::string_view storedKey, const json& value) {
    // Kept whole under its own key: a file a newer version wrote, or one a fault damaged, is
    // still there to look at after the next save replaces the original.
    const std::string asideKey = std::string(storedKey) + std::string(unreadableSuffix);
    env_.defaults.setValues({{asideKey, value}, {std::string(storedKey), std::nullopt}});
}

std::optional<json> UtilityDiskTemperatureModel::storedOfKind(std::string_view storedKey, json::value_t kind) {
    std::optional<json> raw;
    auto document = storedDocument(env_.defaults, storedKey, raw);
    if (!document) return std::nullopt;
    if (document->type() != kind) {
        // `raw` is certain to hold a value here: storedDocument() returns nullopt whenever it is
        // empty.
        moveAside(storedKey, *raw);
        return std::nullopt;
    }
    return document;
}

void UtilityDiskTemperatureModel::loadMeasurements() {
    const auto document = storedOfKind(measurementKey, json::value_t::object);
    if (!document) return;
    std::map<std::string, Measurement> loaded;
    for (const auto& [id, record] : document->items()) {
        // Both maps use the decoded id, so saveMeasurement() can find and remove an unreadable
        // record by the volume's own id.
        if (auto measurement = readMeasurement(record))
            loaded[idFromStored(id)] = *measurement;
        else
            unreadableMeasurements_[idFromStored(id)] = record;
    }
    measurements_.set(std::move(loaded));
}

void UtilityDiskTemperatureModel::loadHistory() {
    const auto document = storedOfKind(key, json::value_t::array);
    if (!document) return;
    std::vector<Sample> kept;
    for (const auto& record : *document) {
        const auto sample = readSample(record);
        if (!sample) {
            unreadableSamples_.push_back(record);
            continue;
        }
        const auto now = env_.clock.now();
        // A sample exactly 86,400 seconds old is already out. One dated ahead, as after the clock
        // was set back, must be dropped here, because finishPass() removes only old samples and
        // would keep it until a day after its date.
        if (sample->timestamp > now - historyWindow && sample->timestamp <= now) kept.push_back(*sample);
    }
    samples_.set(std::move(kept));
}

void UtilityDiskTemperatureModel::start() {
    if (timer_) return;
    timer_ = std::make_unique<platform::RepeatingTimer>(env_.mainQueue, pollInterval, [this] { refresh(); });
    timer_->start();
    // The mount table is compared on the probe queue, so a hung mount never holds up the window;
    // what it last saw lives with the check, not with the model, which may be gone by then. The
    // kernel also tells of mounts the workbench does not list (a remount, a container's), so only
    // a listing that differs from the last one refreshes.
    auto lastSeen = std::make_shared<std::optional<std::vector<UtilityExternalVolume>>>();
    // This closure can run on another thread and after the model is gone, so it takes nothing
    // through `this`. The queues outlive the model and are held by reference; the lister is
    // copied, because `env_` belongs to the model.
    auto check = [weak = anchor_.weak(), lastSeen, &mainQueue = env_.mainQueue, &probeQueue = env_.probeQueue,
                  list = env_.externalVolumes] {
        // `lastSeen` is touched only inside this block; the probe queue is serial, so it needs no
        // lock.
        probeQueue.async([weak, lastSeen, &mainQueue, list] {
            auto listed = list();
            // The first listing only sets the baseline and counts as no change; start() asks for
            // its own first pass. The comparison must come before the move below, which replaces
            // the old listing.
            const bool changed = lastSeen->has_value() && **lastSeen != listed;
            *lastSeen = std::move(listed);
            if (!changed) return;
            mainQueue.async([weak] {
                base::WeakAnchor<UtilityDiskTemperatureModel>::with(weak, [](auto& model) { model.refresh(); });
            });
        });
    };
    // Following the table begins before the baseline is read, so a mount that comes between the
    // two steps still triggers a check. A missing function and a null watch both lead to the
    // timer.
    if (env_.watchMounts) mountChanges_ = env_.watchMounts(check);
    if (mountChanges_) {
        // Sets the baseline now. Without it the first reported change would itself become the
        // baseline and cause no refresh.
        check();
    } else {
        mountWatch_ = std::make_unique<platform::RepeatingTimer>(env_.mainQueue, mountCheckInterval, check);
        mountWatch_->start(std::chrono::seconds(0));
    }
    refresh();
}

// Requests made during a pass merge into one flag: three of them lead to one further pass, not
// three.
void UtilityDiskTemperatureModel::refresh() {
    if (polling_.value()) {
        refreshPending_ = true;
        return;
    }
    polling_.set(true);
    env_.probeQueue.async(
        [weak = anchor_.weak(), &mainQueue = env_.mainQueue, list = env_.externalVolumes, probe = env_.health] {
            auto listed = list();
            PassResult result;
            for (const auto& volume : listed) {
                auto health = probe(volume);
                // A volume without a health answer stays in the list but gets no entry in either
                // map.
                if (!health) continue;
                // The temperature is copied first, because the next line moves the health away.
                if (health->temperatureCelsius) result.temperatures[volume.id] = *health->temperatureCelsius;
                result.health[volume.id] = std::move(*health);
            }
            postOnce<UtilityDiskTemperatureModel>(
                mainQueue, weak, [listed = std::move(listed), result = std::move(result)](auto& model) mutable {
                    model.finishPass(std::move(listed), std::move(result));
                });
        });
}

// The end of a pass, on the main queue. The list is published first, since the two maps below are
// cut down to it.
void UtilityDiskTemperatureModel::finishPass(std::vector<UtilityExternalVolume> listed, PassResult result) {
    volumes_.set(std::move(listed));
    current_.set(restrictedTo(std::move(result.temperatures), volumes_.value()));
    healthByID_.set(restrictedTo(std::move(result.health), volumes_.value()));

    const auto now = env_.clock.now();
    auto history = samples_.value();
    std::erase_if(history, [&](const Sample& sample) { return sample.timestamp < now - historyWindow; });
    // A sample is added even when no disk gave a temperature; its map is then empty.
    history.push_back(Sample{now, current_.value()});
    samples_.set(std::move(history));
    storeHistory();

    // Must come before the refresh() below, which would otherwise find a pass running and only set
    // the pending flag again.
    polling_.set(false);
    if (refreshPending_) {
        // Cleared before the new pass starts; left set, it would make each pass start another
        // without end.
        refreshPending_ = false;
        refresh();
    }
}

void UtilityDiskTemperatureModel::storeHistory() {
    json document = json::array();
    // Unreadable records have no usable date, so the day's window does not apply to them and they
    // go back with each save, ahead of the readable samples.
    for (const auto& record : unreadableSamples_) document.push_back(record);
    for (const auto& sample : samples_.value()) document.push_back(writeSample(sample));
    storeDocument(env_.defaults, key, document);
}

void UtilityDiskTemperatureModel::saveMeasurement(const std::string& id, const UtilityDiskBenchmark::Result& result,
                                                  std::optional<double> linkMbps) {
    auto all = measurements_.value();
    all[id] = Measurement{result.readMBs, result.writeMBs, linkMbps, env_.clock.now()};
    // The new measurement replaces an unreadable record of the same disk, which would otherwise be
    // written under the same key.
    unreadableMeasurements_.erase(id);
    measurements_.set(std::move(all));
    storeMeasurements();
}

void UtilityDiskTemperatureModel::storeMeasurements() {
    json document = json::object();
    // Unreadable records go in first, so that a readable measurement under the same key would
    // overwrite them.
    for (const auto& [id, record] : unreadableMeasurements_) document[storedID(id)] = record;
    for (const auto& [id, measurement] : measurements_.value()) document[storedID(id)] = writeMeasurement(measurement);
    storeDocument(env_.defaults, measurementKey, document);
}

std::string UtilityDiskTemperatureModel::text(std::string_view textKey) const {
    auto language = env_.selectedLanguage ? env_.selectedLanguage() : std::string();
    return env_.localizer.tr(textKey, language.empty() ? "en" : language);
}

// Prefers the known link speed: 10000 Mbps is shown as 10 Gbps. A link that is missing, not
// finite, zero or negative counts as unknown, and the class is then judged from the measured
// speeds.
std::string UtilityDiskTemperatureModel::connectionLabel(const Measurement& measurement) const {
    if (measurement.linkMbps && std::isfinite(*measurement.linkMbps) && *measurement.linkMbps > 0) {
        const double gbps = *measurement.linkMbps / 1000;
        if (auto label = formatNumbers(text(kLinkLabelKey), {gbps})) return *label;
        return fixedNumber(gbps, 1) + " Gbps";
    }
    // The larger speed; a speed that is not a number never wins over one that is.
    double best = measurement.readMBs;
    // With a read speed of NaN and a write speed of 500, the write speed is taken. With those
    // swapped, the comparison with NaN is false and the 500 stays.
    if (std::isnan(best) || measurement.writeMBs >= best) best = measurement.writeMBs;
    if (std::isnan(best)) best = measurement.readMBs;
    // The limits are the link classes divided by eight, from bits to bytes: 5 Gbit/s is 625 MB/s
    // and 10 Gbit/s is 1250. Reading at 900 and writing at 1100 gives 1100, which is above 625 but
    // within 1250, so the class is up to 10. A speed that is not finite or not positive gets the
    // lowest class.
    if (!std::isfinite(best) || best <= 0 || best <= 625) return text(kUpTo5Key);
    if (best <= 1250) return text(kUpTo10Key);
    if (best <= 2500) return text(kUpTo20Key);
    if (best <= 5000) return text(kUpTo40Key);
    return text(kOver40Key);
}

}  // namespace quillmar::utilities::storage
