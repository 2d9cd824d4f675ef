#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace quillmar::utilities::conveniences {

// The browser's user style sheet: page zoom and a Korean-capable font list, optionally led by
// a font the user imported next to the sheet.
namespace UtilitySafariStyleSheet {

inline constexpr const char* fileName = "QuillmarSafari.css";
inline constexpr int minimumZoomPercent = 80;
inline constexpr int maximumZoomPercent = 200;
inline constexpr int defaultZoomPercent = 115;

const std::set<std::string>& supportedFontExtensions();

// The name when it is exactly a font file this feature created ("CustomFont-", a UUID, a
// lower-case supported extension); it ends up inside the sheet, so nothing else passes.
std::optional<std::string> validatedCustomFontFileName(const std::optional<std::string>& name);

int clampedZoom(int percent);

std::string render(bool enabled, int zoomPercent, const std::optional<std::string>& customFontFileName);

}  // namespace UtilitySafariStyleSheet

struct StagedSafariFont {
    std::string fileName;
    std::string displayName;
    std::filesystem::path destination;
};

enum class SafariFontImportError { unsupported, writeFailed };

// Copies the font the user chose into the style sheet's folder under a fresh name.
namespace SafariFontStager {

inline constexpr std::int64_t maximumBytes = 52'428'800;

// Blocks until the copy is done. The source is opened without following a link and checked
// and copied through that one descriptor, so it cannot be swapped between check and copy.
std::variant<StagedSafariFont, SafariFontImportError> stage(const std::filesystem::path& source,
                                                            const std::filesystem::path& directory);

// Copies what `from` holds from its offset on to `to`, but never more than `limit` bytes: the
// number copied, or nothing when a read or write failed or `from` held more than `limit`.
std::optional<std::int64_t> copyAtMost(int from, int to, std::int64_t limit);

}  // namespace SafariFontStager

// The style sheet's folder in the user's home: the sheet and the fonts imported next to it.
// Every call but sheetFile() waits on the disk.
class SafariStyleSheetFiles {
public:
    virtual ~SafariStyleSheetFiles() = default;
    // Where the sheet is; nothing is read or written to answer.
    virtual std::filesystem::path sheetFile() const = 0;
    // Writes the whole sheet, making the folder first; false when it could not be written.
    virtual bool writeSheet(const std::string& text) = 0;
    // Copies the font the user chose into the folder under a fresh name.
    virtual std::variant<StagedSafariFont, SafariFontImportError> importFont(const std::filesystem::path& source) = 0;
    // Removes a font this feature imported; any other name is left alone.
    virtual void removeFont(const std::string& fileName) = 0;
    // The language pack's key for why no browser reads the sheet here; nothing when one does.
    // May wait on the disk.
    virtual std::optional<std::string> unavailableReason() { return std::nullopt; }
};

// The folder itself: the sheet replaced atomically, the fonts staged by SafariFontStager.
class SafariStyleSheetFolder final : public SafariStyleSheetFiles {
public:
    explicit SafariStyleSheetFolder(std::filesystem::path directory,
                                    std::string sheetName = UtilitySafariStyleSheet::fileName)
        : directory_(std::move(directory)), sheetName_(std::move(sheetName)) {}
    std::filesystem::path sheetFile() const override;
    bool writeSheet(const std::string& text) override;
    std::variant<StagedSafariFont, SafariFontImportError> importFont(const std::filesystem::path& source) override;
    void removeFont(const std::string& fileName) override;

private:
    std::filesystem::path directory_;
    std::string sheetName_;
};

// A desktop where no browser reads a user style sheet: nothing is written, and it says why.
class NoBrowserStyleSheet final : public SafariStyleSheetFiles {
public:
    static constexpr const char* reasonKey = "convenience.safari_style.unavailable";
    explicit NoBrowserStyleSheet(std::filesystem::path wouldBe) : wouldBe_(std::move(wouldBe)) {}
    std::filesystem::path sheetFile() const override { return wouldBe_; }
    bool writeSheet(const std::string&) override { return false; }
    std::variant<StagedSafariFont, SafariFontImportError> importFont(const std::filesystem::path&) override {
        return SafariFontImportError::writeFailed;
    }
    void removeFont(const std::string&) override {}
    std::optional<std::string> unavailableReason() override { return reasonKey; }

private:
    std::filesystem::path wouldBe_;
};

}  // namespace quillmar::utilities::conveniences
