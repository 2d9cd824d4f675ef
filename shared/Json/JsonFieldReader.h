#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmar::shared {

// Reads the members of one JSON object under the strict rules of the product's stored
// records: a required member that is absent or null fails, a present member of the wrong
// type fails, and a number read as an integer must be whole. The first failure is kept,
// with the member's path, so a caller can check once after reading every member.
class JsonFieldReader {
public:
    // `path` names the object in messages ("fan.leftCurve"); empty for the top level.
    JsonFieldReader(const nlohmann::json& object, std::string path);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::string memberPath(std::string_view key) const;

    std::string requiredString(std::string_view key);
    bool requiredBool(std::string_view key);
    std::int64_t requiredInteger(std::string_view key);
    double requiredNumber(std::string_view key);
    // The member when it is an object or an array; a null JSON value after a failure.
    const nlohmann::json& requiredObject(std::string_view key);
    const nlohmann::json& requiredArray(std::string_view key);

    // Absent or null gives nothing; only a present value of the wrong type fails.
    std::optional<std::string> optionalString(std::string_view key);
    std::optional<bool> optionalBool(std::string_view key);
    std::optional<std::int64_t> optionalInteger(std::string_view key);
    const nlohmann::json* optionalArray(std::string_view key);

    // The record read, when every member was sound; otherwise nothing, with the first failure
    // in `error` (when given).
    template <class Record>
    std::optional<Record> finish(Record record, std::string* error) const {
        if (ok()) return record;
        if (error) *error = error_;
        return std::nullopt;
    }

    // Records a failure found by the caller (nested records report theirs through this).
    void fail(std::string message);

    // Conversions used by the members above, for values found elsewhere (array elements).
    static std::optional<std::int64_t> wholeNumber(const nlohmann::json& value);
    static std::optional<double> number(const nlohmann::json& value);

private:
    const nlohmann::json* present(std::string_view key);
    const nlohmann::json* required(std::string_view key);
    void typeMismatch(std::string_view key, std::string_view expected);
    using KindTest = bool (nlohmann::json::*)() const noexcept;
    // `value` when it is absent or of the kind; otherwise nothing, and the mismatch is recorded.
    const nlohmann::json* ofKind(const nlohmann::json* value, std::string_view key, KindTest isKind,
                                 std::string_view expected);

    const nlohmann::json& object_;
    std::string path_;
    std::string error_;
};

}  // namespace quillmar::shared
