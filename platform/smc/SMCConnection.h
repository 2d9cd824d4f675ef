#pragma once

#include <cstdint>
#include <span>

#include "platform/smc/IOReturn.h"
#include "platform/smc/SMCKeyData.h"

namespace quillmar::platform {

// One call of a batch: the request, then its answer.
struct SMCCall {
    std::uint32_t selector = kSMCUserClientSelector;
    SMCKeyData_t input;
    SMCKeyData_t output;
    IOReturn result = kIOReturnNotResponding;
};

// An open connection to the SMC user client (the stand-in for an IOKit connection handle).
// Destroying it closes the connection.
class SMCConnection {
public:
    virtual ~SMCConnection() = default;

    // The structure-method call: one 80-byte record in, one out. Calls may come from any
    // thread; each is answered on its own.
    virtual IOReturn callStructMethod(std::uint32_t selector, const SMCKeyData_t& input, SMCKeyData_t& output) = 0;

    // The calls in order, each answered as it would be on its own; a connection that can
    // reads the answers together (a reader of many keys a second pays one wait, not one a
    // key). The first call answered kIOReturnNotResponding ends the batch: the calls after
    // it are not made and answer the same. This one makes the calls one at a time.
    virtual void callStructMethods(std::span<SMCCall> calls) {
        bool answering = true;
        for (auto& call : calls) {
            call.output = SMCKeyData_t{};
            call.result = answering ? callStructMethod(call.selector, call.input, call.output) : kIOReturnNotResponding;
            answering = answering && call.result != kIOReturnNotResponding;
        }
    }
};

}  // namespace quillmar::platform
