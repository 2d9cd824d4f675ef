/*
 * Builds the Safari style sheet text and brings user fonts into the folder that holds it. render
 * produces the sheet and refers to a font only by a validated file name, relative to the sheet.
 * stage checks a source font, copies it to a temporary file and moves that into place under a new
 * random name. SafariStyleSheetFolder applies both to one directory; removing a font does not
 * rewrite a sheet that names it.
 */
#include "Quillmar/Utilities/Conveniences/UtilitySafariStyleSheet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <system_error>

#include "Quillmar/Utilities/Conveniences/FinderFileOperations.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/BlockingCall.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::utilities::conveniences {

namespace UtilitySafariStyleSheet {

const std::set<std::string>& supportedFontExtensions() {
    static const std::set<std::string> extensions{"otf", "ttf", "woff", "woff2"};
    return extensions;
}

// Accepts only a bare name of the generated form with a lower-case extension. The pattern admits
// no quotes, slashes or spaces, so render can place the name inside url("...") without escaping.
std::optional<std::string> validatedCustomFontFileName(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    if (std::filesystem::path(*name).filename().string() != *name) return std::nullopt;
    static const std::regex pattern("^CustomFont-[0-9A-Fa-f-]{36}\\.(otf|ttf|woff|woff2)$");
    if (!std::regex_match(*name, pattern)) return std::nullopt;
    return name;
}

int clampedZoom(int percent) {
    return std::clamp(percent, minimumZoomPercent, maximumZoomPercent);
}

// When disabled, the sheet is just a CSS comment and changes no page. A font name that fails
// validation is dropped, leaving a sheet with the zoom and fallback fonts.
std::string render(bool enabled, int zoomPercent, const std::optional<std::string>& customFontFileName) {
    if (!enabled) return "/* Quillmar Safari style is off. */";
    const auto font = validatedCustomFontFileName(customFontFileName);
    std::string text = std::string(header) + "\n";
    if (font) {
        text += "@font-face {\n";
        text += "  font-family: \"Quillmar User Font\";\n";
        text += "  src: url(\"" + *font + "\");\n";
        text += "  font-display: swap;\n";
        text += "}\n";
    }
    text += "html { zoom: " + std::to_string(clampedZoom(zoomPercent)) + "%; }\n";
    text += "\n";
    text += "body,\nbutton,\ninput,\nselect,\ntextarea,\n";
    // Code-like elements keep their own fonts, and icon classes are skipped because icon fonts
    // would lose their glyphs if the family were replaced.
    text +=
        "body *:not(code):not(pre):not(kbd):not(samp):not(i):not([class*=\"icon\" i]):not([class^=\"fa\"]):not("
        "[class*=\" fa-\"]) {\n";
    const std::string fonts =
        std::string(font ? "\"Quillmar User Font\", " : "") + "\"Malgun Gothic\", \"Apple SD Gothic Neo\", sans-serif";
    text += "  font-family: " + fonts + " !important;\n";
    text += "}";
    return text;
}

}  // namespace UtilitySafariStyleSheet

namespace SafariFontStager {

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Returns the bytes copied, or nothing on an error or when the source exceeds the limit. With a
// limit of 100, the first read asks for 101 bytes; getting 101 fails before that block is written.
// Earlier blocks may already be in the target, so the caller must discard it on failure.
std::optional<std::int64_t> copyAtMost(int from, int to, std::int64_t limit) {
    char buffer[65536];
    std::int64_t total = 0;
    for (;;) {
        // One byte past the limit is enough to know the source holds more.
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(sizeof buffer, limit - total + 1));
        const ssize_t got = ::read(from, buffer, wanted);
        if (got == 0) return total;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        total += got;
        if (total > limit) return std::nullopt;
        // write may accept fewer bytes than asked, so the loop continues from where it stopped.
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            done += wrote;
        }
    }
}

std::variant<StagedSafariFont, SafariFontImportError> stage(const std::filesystem::path& source,
                                                            const std::filesystem::path& directory) {
    // Non-blocking so that a pipe put in the file's place cannot hang the open; a link is
    // refused rather than followed.
    Descriptor input{::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    // O_NOFOLLOW makes opening a link fail with ELOOP, which is reported as an unsupported source
    // rather than an I/O failure.
    if (input.fd < 0) return errno == ELOOP ? SafariFontImportError::unsupported : SafariFontImportError::writeFailed;
    struct stat info {};
    // Checks the opened descriptor, not the path, so type and size describe the very file that is
    // copied.
    if (::fstat(input.fd, &info) != 0) return SafariFontImportError::writeFailed;
    if (!S_ISREG(info.st_mode)) return SafariFontImportError::unsupported;
    if (info.st_size < 1 || info.st_size > maximumBytes) return SafariFontImportError::unsupported;
    std::string extension = source.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    extension = shared::UnicodeText::asciiLowercased(extension);
    if (!UtilitySafariStyleSheet::supportedFontExtensions().contains(extension)) {
        return SafariFontImportError::unsupported;
    }
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return SafariFontImportError::writeFailed;

    const std::string fileName = "CustomFont-" + shared::Uuid::random().string() + "." + extension;
    const auto destination = directory / fileName;
    // The temporary file sits in the destination folder, so the final move stays within one
    // directory.
    const auto temporary = directory / (".font-import-" + shared::Uuid::random().string());
    bool copied = false;
    bool changed = false;
    {
        Descriptor output{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
        // The file may have changed since it was checked: never more than the checked size is
        // taken, and a file that grew past it or shrank below it meanwhile is refused.
        const auto bytes = output.fd >= 0 ? copyAtMost(input.fd, output.fd, info.st_size) : std::nullopt;
        // A short copy means the source shrank: 4000 bytes from a file checked at 5000 sets
        // changed. When the copy gave no count, a second fstat tells growth from a read or write
        // error.
        if (bytes) {
            changed = *bytes != info.st_size;
        } else if (output.fd >= 0) {
            struct stat now {};
            changed = ::fstat(input.fd, &now) == 0 && now.st_size > info.st_size;
        }
        platform::BlockingCall blocking{"fsync", temporary.native()};
        // The data is flushed before the move, so the final name does not appear ahead of its
        // contents. The check on bytes comes first and also keeps fsync away from a failed open.
        copied = bytes && !changed && ::fsync(output.fd) == 0;
    }
    if (copied) {
        try {
            FinderFileOperations::moveExclusively(temporary, destination);
        } catch (const std::system_error&) {
            copied = false;
        }
    }
    ::unlink(temporary.c_str());
    // Tested before copied, because a changed source also leaves copied false and would otherwise
    // be reported as a write failure.
    if (changed) return SafariFontImportError::unsupported;
    if (!copied) return SafariFontImportError::writeFailed;
    return StagedSafariFont{fileName, source.filename().string(), destination};
}

}  // namespace SafariFontStager

std::filesystem::path SafariStyleSheetFolder::sheetFile() const {
    return directory_ / sheetName_;
}

// Creates the folder when needed and returns false if either that or the atomic write fails.
bool SafariStyleSheetFolder::writeSheet(const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    return !error && platform::writeFileAtomically(sheetFile(), text).ok();
}

std::variant<StagedSafariFont, SafariFontImportError> SafariStyleSheetFolder::importFont(
    const std::filesystem::path& source) {
    return SafariFontStager::stage(source, directory_);
}

// Only names with the font prefix and no separator are removed, which keeps the deletion inside
// this folder. A file that is already gone is ignored.
void SafariStyleSheetFolder::removeFont(const std::string& fileName) {
    if (!fileName.starts_with("CustomFont-") || fileName.find_first_of("/:") != std::string::npos) return;
    ::unlink((directory_ / fileName).c_str());
}

}  // namespace quillmar::utilities::conveniences
