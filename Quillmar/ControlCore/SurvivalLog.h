#pragma once

#include <filesystem>
#include <string>

namespace quillmar::controlcore {

// The survival alarm's own log file, to which each alarm appends one line. The file sits in a
// folder every user can write, so it is opened without following a link and used only when
// it is the app user's own regular file: a planted link must not make the app append to
// some other file. Failures lose only the line.
class SurvivalLog {
public:
    explicit SurvivalLog(std::filesystem::path path) : path_(std::move(path)) {}

    void append(const std::string& line) const;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace quillmar::controlcore
