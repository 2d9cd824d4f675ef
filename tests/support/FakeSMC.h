/*
 * Simulates an SMC at the level of its user-client calls, so code above platform::SMCService runs
 * against a key table that a test controls. A test fills the table with setKey and hands the
 * FakeSMC to a FakeSMCService, whose connections pass their calls to FakeSMC::handle. There a call
 * is counted, checked for a simulated kernel failure, matched to its key and answered by command.
 * Kernel failures come back as the IOReturn; firmware failures come back as kIOReturnSuccess with
 * a code in output.result. The FakeSMC must outlive the service and its connections, which hold
 * references to it.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/smc/IOReturn.h"
#include "platform/smc/SMCConnection.h"
#include "platform/smc/SMCKeyData.h"
#include "platform/smc/SMCService.h"

namespace quillmar::testing {

// An SMC key table in memory behind the user-client record, answering like the firmware:
// key information, bytes of the reported size, writes of writable keys. Keys can be made to
// fail, to vanish, or to take a write differently (a hook may change or refuse the value),
// and every call is counted. Thread-safe.
class FakeSMC {
public:
    using Bytes = std::vector<std::uint8_t>;
    // Called with the value being written; may change it, or answer false to refuse it.
    using WriteHook = std::function<bool(Bytes& value)>;

    // Replaces the whole entry, so a hook or pending failures set earlier on this key are dropped;
    // set those afterwards. The length of `bytes` becomes the size that later reads and writes
    // must name.
    void setKey(const std::string& key, const std::string& type, Bytes bytes, bool writable = true) {
        std::lock_guard lock(mutex_);
        Key entry;
        entry.type = type;
        entry.bytes = std::move(bytes);
        entry.writable = writable;
        keys_[key] = std::move(entry);
    }
    void removeKey(const std::string& key) {
        std::lock_guard lock(mutex_);
        keys_.erase(key);
    }
    // Changes the value without a client's write: the writable flag, the hook and the log play no
    // part. The key must exist, as at() throws std::out_of_range otherwise; the same holds for
    // onWrite, failWrites and failReads.
    void setBytes(const std::string& key, Bytes bytes) {
        std::lock_guard lock(mutex_);
        keys_.at(key).bytes = std::move(bytes);
    }
    Bytes bytes(const std::string& key) const {
        std::lock_guard lock(mutex_);
        auto found = keys_.find(key);
        return found == keys_.end() ? Bytes{} : found->second.bytes;
    }
    // The hook runs inside handle with mutex_ held, so it must not call back into this FakeSMC:
    // the mutex is not recursive.
    void onWrite(const std::string& key, WriteHook hook) {
        std::lock_guard lock(mutex_);
        keys_.at(key).hook = std::move(hook);
    }
    // The next `count` writes (or reads) of the key fail in the firmware, or in the kernel
    // call with `transport`.
    void failWrites(const std::string& key, int count, bool transport = false) {
        // `transport` is one flag per key, so the later call of failWrites and failReads decides
        // it for both.
        std::lock_guard lock(mutex_);
        keys_.at(key).failWrites = count;
        keys_.at(key).transport = transport;
    }
    void failReads(const std::string& key, int count, bool transport = false) {
        std::lock_guard lock(mutex_);
        // handle takes from this count for every command except a write. With a count of 1, a
        // client that asks for key information first fails there, and its byte read then succeeds.
        keys_.at(key).failReads = count;
        keys_.at(key).transport = transport;
    }
    // Every call fails in the kernel with this result while set.
    void setKernelFailure(std::optional<platform::IOReturn> result) {
        // An empty result makes calls work again, also after fallSilentAfter has taken effect,
        // because both use this field.
        std::lock_guard lock(mutex_);
        kernelFailure_ = result;
    }

    // After `count` more calls every call fails as on a simulator that hung.
    void fallSilentAfter(int count) {
        std::lock_guard lock(mutex_);
        // With 2, two more calls are answered and the third fails; with 0 the very next call
        // fails.
        answersLeft_ = count;
    }

    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Write and key-information requests of a key, answered or not.
    int writes(const std::string& key) const { return count(writes_, key); }
    int infoReads(const std::string& key) const { return count(infoReads_, key); }
    // Keys written, in order, with the bytes that were stored.
    std::vector<std::pair<std::string, Bytes>> writeLog() const {
        std::lock_guard lock(mutex_);
        return writeLog_;
    }

    platform::IOReturn handle(std::uint32_t selector, const platform::SMCKeyData_t& input,
                              platform::SMCKeyData_t& output) {
        std::lock_guard lock(mutex_);
        ++calls_;
        // The count is compared before it is lowered, so the call that finds 0 is the first to
        // fail. Clearing the count then keeps the failure from being set again once a test has
        // lifted it.
        if (answersLeft_ && (*answersLeft_)-- == 0) {
            kernelFailure_ = platform::kIOReturnNotResponding;
            answersLeft_.reset();
        }
        // Blanked before any return, so even a failed call leaves nothing in `output` from an
        // earlier use except the key of this request.
        output = platform::SMCKeyData_t{};
        output.key = input.key;
        if (kernelFailure_) return *kernelFailure_;
        if (selector != platform::kSMCUserClientSelector) return platform::kIOReturnBadArgument;
        const std::string name = platform::fourCharString(input.key);
        // Counted before the lookup and the injected failures, so requests for an absent key count
        // too. A call ended by kernelFailure_ or a wrong selector shows only in calls_.
        if (input.data8 == platform::kSMCCommandReadKeyInfo) ++infoReads_[name];
        if (input.data8 == platform::kSMCCommandWriteBytes) ++writes_[name];
        auto found = keys_.find(name);
        if (found == keys_.end()) {
            output.result = platform::kSMCResultKeyNotFound;
            return platform::kIOReturnSuccess;
        }
        Key& key = found->second;
        const auto size = static_cast<std::uint32_t>(key.bytes.size());
        const std::uint32_t type = platform::fourCharCode(key.type).value_or(0);
        const bool isWrite = input.data8 == platform::kSMCCommandWriteBytes;
        int& failures = isWrite ? key.failWrites : key.failReads;
        // An injected failure comes before the checks of size and writability and before the hook,
        // so the value and the log stay as they were.
        if (failures > 0) {
            --failures;
            if (key.transport) return platform::kIOReturnError;
            output.result = platform::kSMCResultError;
            return platform::kIOReturnSuccess;
        }
        switch (input.data8) {
            case platform::kSMCCommandReadKeyInfo:
                output.keyInfo.dataSize = size;
                output.keyInfo.dataType = type;
                return platform::kIOReturnSuccess;
            case platform::kSMCCommandReadBytes:
                // The client has to pass the size it learned from key information; asking a 2-byte
                // key for 4 bytes is a bad argument.
                if (input.keyInfo.dataSize != size) {
                    output.result = platform::kSMCResultBadArgument;
                    return platform::kIOReturnSuccess;
                }
                output.keyInfo.dataSize = size;
                output.keyInfo.dataType = type;
                // At most 32 bytes are copied. A longer key still reports its full size.
                std::copy_n(key.bytes.begin(), std::min<std::size_t>(size, 32), output.bytes.begin());
                return platform::kIOReturnSuccess;
            case platform::kSMCCommandWriteBytes: {
                if (!key.writable) {
                    output.result = platform::kSMCResultNotWritable;
                    return platform::kIOReturnSuccess;
                }
                if (input.keyInfo.dataSize != size || size > 32) {
                    output.result = platform::kSMCResultBadArgument;
                    return platform::kIOReturnSuccess;
                }
                // The hook works on a copy, so a refused write cannot alter the stored value.
                Bytes value(input.bytes.begin(), input.bytes.begin() + size);
                if (key.hook && !key.hook(value)) {
                    output.result = platform::kSMCResultBadArgument;
                    return platform::kIOReturnSuccess;
                }
                // Value and log both take the bytes as the hook left them, not as the client sent
                // them. A refused write is missing from the log although writes_ counted it.
                key.bytes = value;
                writeLog_.emplace_back(name, value);
                return platform::kIOReturnSuccess;
            }
            default:
                output.result = platform::kSMCResultBadCommand;
                return platform::kIOReturnSuccess;
        }
    }

private:
    struct Key {
        std::string type;
        Bytes bytes;
        bool writable = true;
        WriteHook hook;
        int failReads = 0;
        int failWrites = 0;
        bool transport = false;
    };

    // The map is passed by reference and read only once the lock is held, so callers must not hold
    // mutex_ themselves.
    int count(const std::map<std::string, int>& counts, const std::string& key) const {
        std::lock_guard lock(mutex_);
        auto found = counts.find(key);
        return found == counts.end() ? 0 : found->second;
    }

    mutable std::mutex mutex_;
    std::map<std::string, Key> keys_;
    std::optional<platform::IOReturn> kernelFailure_;
    std::optional<int> answersLeft_;
    int calls_ = 0;
    std::map<std::string, int> writes_;
    std::map<std::string, int> infoReads_;
    std::vector<std::pair<std::string, Bytes>> writeLog_;
};

// Opens connections to a FakeSMC; the first `failingOpens` opens fail with `failure`.
class FakeSMCService final : public platform::SMCService {
public:
    explicit FakeSMCService(FakeSMC& smc) : smc_(smc) {}

    // Failed attempts count in `opens` as well: with failingOpens at 2, the third call succeeds
    // and `opens` is then 3.
    OpenResult open() override {
        ++opens;
        OpenResult result;
        if (failingOpens > 0) {
            --failingOpens;
            result.status = failure;
            result.error = "no SMC";
            return result;
        }
        result.status = OpenStatus::opened;
        // The connection refers to the FakeSMC and not to this service, so all connections share
        // one table and may outlive the service.
        result.connection = std::make_unique<Connection>(smc_);
        return result;
    }

    int opens = 0;
    int failingOpens = 0;
    OpenStatus failure = OpenStatus::serviceNotFound;

private:
    class Connection final : public platform::SMCConnection {
    public:
        explicit Connection(FakeSMC& smc) : smc_(smc) {}
        platform::IOReturn callStructMethod(std::uint32_t selector, const platform::SMCKeyData_t& input,
                                            platform::SMCKeyData_t& output) override {
            return smc_.handle(selector, input, output);
        }

    private:
        FakeSMC& smc_;
    };

    FakeSMC& smc_;
};

}  // namespace quillmar::testing
