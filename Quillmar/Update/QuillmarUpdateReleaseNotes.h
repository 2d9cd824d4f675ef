#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/L10n/ResourceLocator.h"

namespace quillmar::settings {

// What is new in this build: the bundle resource "ReleaseNotes.json"
// ("quillmar_release_notes.v1"), shown once after an update in the user's language. Every
// problem with the document means nothing is shown; nothing here reaches the user as an error.
class QuillmarUpdateReleaseNotes {
public:
    QuillmarUpdateReleaseNotes() = delete;

    static constexpr std::string_view kSchemaVersion = "quillmar_release_notes.v1";
    static constexpr std::size_t kMaximumDocumentBytes = 65536;

    struct LocalizedNotes {
        std::string title;               // 1 to 160 UTF-8 bytes
        std::vector<std::string> items;  // 1 to 6, each 1 to 500 UTF-8 bytes

        bool operator==(const LocalizedNotes&) const = default;
    };

    struct Document {
        std::string schemaVersion;
        std::string version;
        std::string bundleVersion;
        std::map<std::string, LocalizedNotes> localized;  // by language code

        bool operator==(const Document&) const = default;

        bool isStructurallyValid() const;
        // The user's language, else its fallbacks ("zh" and "zh-Hant" fall back to "zh-Hans"),
        // else English; nothing when none of them is there.
        std::optional<LocalizedNotes> notes(std::string_view language) const;
    };

    // The bundle's document when it is 1 to 65536 bytes of JSON with every key of its type
    // and every rule kept; nothing otherwise.
    static std::optional<Document> load(const l10n::ResourceLocator& bundle);
    // The same rules for a document's bytes.
    static std::optional<Document> decode(std::string_view bytes);
};

}  // namespace quillmar::settings
