/*
 * Runs one nested request through the redactor and compares the whole result, showing that the key
 * decides what is hidden, at whatever depth it sits, and that the input is left unchanged.
 */
#include <gtest/gtest.h>

#include "Quillmar/ControlCore/QuillmarIPCLogRedactor.h"

namespace quillmar::testing {
namespace {

using controlcore::QuillmarIPCLogRedactor::redact;
using nlohmann::json;

TEST(QuillmarIPCLogRedactor, ReplacesSensitiveValuesAtEveryLevel) {
    // Expected_SHA256 tests mixed case, and detail an object replaced whole. The list is a JSON
    // array, since its first element is no key-value pair; its bare path stays because no key
    // marks it.
    const json request = {
        {"cmd", "verify_update_package"},
        {"pkg_path", "/Users/me/u.pkg"},
        {"Expected_SHA256", "abc"},
        {"settings", {{"webhook_url", "https://h/secret"}, {"enabled", true}}},
        {"list", {"/a/path", {{"auth_token", "t"}, {"n", 1}}}},
        {"detail", {{"nested", "whole object"}}},
        {"code", "ERR_X"},
        {"status", "error"},
        {"transaction_id", "T"},
        {"message", "m"},
    };
    const json expected = {
        {"cmd", "verify_update_package"},
        {"pkg_path", "<redacted>"},
        {"Expected_SHA256", "<redacted>"},
        {"settings", {{"webhook_url", "<redacted>"}, {"enabled", true}}},
        {"list", {"/a/path", {{"auth_token", "<redacted>"}, {"n", 1}}}},
        {"detail", "<redacted>"},
        {"code", "ERR_X"},
        {"status", "error"},
        {"transaction_id", "T"},
        {"message", "<redacted>"},
    };
    const json before = request;
    EXPECT_EQ(redact(request), expected);
    EXPECT_EQ(request, before);
}

}  // namespace
}  // namespace quillmar::testing
