#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/ProcessRunner.h"
#include "platform/smc/SMCKeyData.h"
#include "platform/smc/SMCService.h"
#include "platform/smc/SMCValueCodec.h"
#include "tests/support/FakeSystemInfo.h"

namespace quillmar::testing {

// Records every request and answers with the next scripted result (a launch failure when
// the script has run out).
class ScriptedProcessRunner final : public platform::ProcessRunner {
public:
    platform::ProcessResult run(const platform::ProcessRequest& request) override {
        requests.push_back(request);
        if (results.empty()) return {};
        auto result = results.front();
        results.pop_front();
        return result;
    }

    static platform::ProcessResult exited(std::string output, int status = 0) {
        platform::ProcessResult result;
        result.launched = true;
        result.exitStatus = status;
        result.standardOutput = std::move(output);
        return result;
    }

    std::deque<platform::ProcessResult> results;
    std::vector<platform::ProcessRequest> requests;
};

// An SMC with a few keys, given as a type and raw bytes or as a plain number (read as "flt ");
// counts the calls it answers and the size of each batch of calls. One that stops answering
// fails each call as a simulator that hung does; with `answersLeft` set it stops after that
// many more calls, in the middle of a batch.
class FakeSMC final : public platform::SMCService {
public:
    struct Key {
        std::string type;
        std::vector<std::uint8_t> bytes;
    };

    OpenResult open() override {
        ++opens;
        if (!present) return {OpenStatus::serviceNotFound, nullptr, "no SMC"};
        return {OpenStatus::opened, std::make_unique<Connection>(*this), {}};
    }

    bool present = true;
    bool answering = true;
    std::map<std::string, Key> keys;
    std::map<std::string, double> values;
    std::optional<int> answersLeft;
    int opens = 0;
    int calls = 0;
    std::vector<std::size_t> batches;

private:
    std::optional<Key> keyNamed(const std::string& name) const {
        if (auto found = keys.find(name); found != keys.end()) return found->second;
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        platform::SMCValueCodec::Bytes bytes{};
        if (!platform::SMCValueCodec::encode("flt ", found->second, bytes)) return std::nullopt;
        return Key{"flt ", {bytes.begin(), bytes.begin() + 4}};
    }

    class Connection final : public platform::SMCConnection {
    public:
        explicit Connection(FakeSMC& smc) : smc_(smc) {}
        platform::IOReturn callStructMethod(std::uint32_t selector, const platform::SMCKeyData_t& input,
                                            platform::SMCKeyData_t& output) override {
            ++smc_.calls;
            if (smc_.answersLeft && (*smc_.answersLeft)-- == 0) {
                smc_.answering = false;
                smc_.answersLeft.reset();
            }
            if (!smc_.answering) return platform::kIOReturnNotResponding;
            if (selector != platform::kSMCUserClientSelector) return platform::kIOReturnBadArgument;
            const auto key = smc_.keyNamed(platform::fourCharString(input.key));
            if (!key) return platform::kIOReturnError;
            output = {};
            if (input.data8 == platform::kSMCCommandReadKeyInfo) {
                output.keyInfo.dataSize = static_cast<std::uint32_t>(key->bytes.size());
                output.keyInfo.dataType = *platform::fourCharCode(key->type);
            } else {
                std::copy(key->bytes.begin(), key->bytes.end(), output.bytes.begin());
            }
            return platform::kIOReturnSuccess;
        }
        void callStructMethods(std::span<platform::SMCCall> calls) override {
            smc_.batches.push_back(calls.size());
            platform::SMCConnection::callStructMethods(calls);
        }

    private:
        FakeSMC& smc_;
    };
};

}  // namespace quillmar::testing
