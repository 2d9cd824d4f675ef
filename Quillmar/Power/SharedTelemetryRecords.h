#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "Quillmar/Power/BatteryTelemetryRecord.h"

namespace quillmar::power {

// A battery history handed on without a copy: a read-only run of records in a buffer that
// `owner` keeps alive. The log hands out runs of one buffer it only ever appends to past every
// run it gave, so a reading that adds a few records or lets a few leave the window copies
// nothing. Two holders compare equal when they hold the same run: a long history is never
// compared record by record, and a reading that changed nothing wakes no chart.
class SharedTelemetryRecords {
public:
    SharedTelemetryRecords() = default;
    // A plain list is taken over (copied once, where the caller keeps its own).
    SharedTelemetryRecords(std::vector<BatteryTelemetryRecord> records)  // NOLINT(google-explicit-constructor)
    {
        auto owned = std::make_shared<const std::vector<BatteryTelemetryRecord>>(std::move(records));
        records_ = std::span<const BatteryTelemetryRecord>(owned->data(), owned->size());
        owner_ = std::move(owned);
    }
    // `records` must stay unchanged for as long as `owner` lives.
    SharedTelemetryRecords(std::shared_ptr<const void> owner, std::span<const BatteryTelemetryRecord> records)
        : owner_(std::move(owner)), records_(records) {}

    std::span<const BatteryTelemetryRecord> get() const { return records_; }
    bool empty() const { return records_.empty(); }
    std::size_t size() const { return records_.size(); }
    std::vector<BatteryTelemetryRecord> copy() const { return {records_.begin(), records_.end()}; }

    friend bool operator==(const SharedTelemetryRecords& a, const SharedTelemetryRecords& b) {
        if (a.empty() && b.empty()) return true;
        return a.owner_ == b.owner_ && a.records_.data() == b.records_.data() && a.records_.size() == b.records_.size();
    }

private:
    std::shared_ptr<const void> owner_;
    std::span<const BatteryTelemetryRecord> records_;
};

}  // namespace quillmar::power
