#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Quillmar/Power/BatteryTelemetryRecord.h"

namespace quillmar::power {

// A battery history handed on without a copy. The refresher's records go to the charge chart
// again at every sensor pass; over a long history, copying them and comparing the copy with the
// last one each time cost more than the chart's drawing. Holders of the same records compare
// equal at once; others record by record, as a plain list does.
class SharedTelemetryRecords {
public:
    SharedTelemetryRecords() = default;
    // A plain list is taken over (copied once, where the caller keeps its own).
    SharedTelemetryRecords(std::vector<BatteryTelemetryRecord> records)  // NOLINT(google-explicit-constructor)
        : records_(std::make_shared<const std::vector<BatteryTelemetryRecord>>(std::move(records))) {}

    const std::vector<BatteryTelemetryRecord>& get() const { return records_ ? *records_ : none(); }
    bool empty() const { return get().empty(); }

    friend bool operator==(const SharedTelemetryRecords& a, const SharedTelemetryRecords& b) {
        return a.records_ == b.records_ || a.get() == b.get();
    }

private:
    static const std::vector<BatteryTelemetryRecord>& none() {
        static const std::vector<BatteryTelemetryRecord> empty;
        return empty;
    }

    std::shared_ptr<const std::vector<BatteryTelemetryRecord>> records_;
};

}  // namespace quillmar::power
