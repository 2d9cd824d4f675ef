#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/selftest/VirtualSMCSandbox.h"
#include "daemon/selftest/VirtualSMCWrite.h"

// Small judgements the smoke cases share. A missing record, key or line is never a crash:
// it is an answer that fails the comparison.
namespace quillmar::selftest::checks {

// The value of the last logged write of `key`; absent when the key was never written.
std::optional<std::string> lastValue(VirtualSMCSandbox& sandbox, const std::string& key);
std::size_t count(VirtualSMCSandbox& sandbox, const std::string& key);
// Whether the first (last) write of `key` exists and succeeded.
std::optional<bool> firstSucceeded(VirtualSMCSandbox& sandbox, const std::string& key);
std::optional<bool> lastSucceeded(VirtualSMCSandbox& sandbox, const std::string& key);

// Recorded command lines as "CMD<n>" writes.
std::vector<VirtualSMCWrite> commandWrites(const std::vector<std::string>& lines);
// The lines that start the mock battery tool ("/mock/battery " prefix), in order.
std::vector<std::string> toolLines(const std::vector<std::string>& lines);
bool anyLineContains(const std::vector<std::string>& lines, std::initializer_list<std::string_view> texts);
bool anyLineEquals(const std::vector<std::string>& lines, std::string_view text);
std::size_t countLinesEqual(const std::vector<std::string>& lines, std::string_view text);

// A text (or Boolean) member of a result dictionary; absent when missing or of another type.
std::optional<std::string> text(const nlohmann::json& object, const char* key);
std::optional<bool> flag(const nlohmann::json& object, const char* key);
// How a dictionary value shows in a detail line: Optional("partial"), Optional(true), nil.
std::string describe(const nlohmann::json& object, const char* key);

}  // namespace quillmar::selftest::checks
