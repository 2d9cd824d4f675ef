#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace quillmar::testing {

// The desktop settings of a test program of its own: GSettings reads its schemas and picks its
// back end once per process, so `shared()` names them before the first use: the keyfile back
// end in a private folder (the file another client would read) and the schema files given,
// compiled with glib-compile-schemas. Nothing of the machine's own settings is read or written.
// The schemas Debian ships for the desktop programs whose settings the app changes, each with
// the package that installs it (scripts/bootstrap installs them): the tests compile these, not
// copies of their own.
struct DistributionSchema {
    const char* file;
    const char* package;
};
inline constexpr DistributionSchema kDistributionSchemas[] = {
    {"org.gnome.epiphany.gschema.xml", "epiphany-browser-data"},
    {"org.gnome.Epiphany.enums.xml", "epiphany-browser-data"},
    {"org.gnome.nautilus.gschema.xml", "nautilus-data"},
    {"org.nemo.gschema.xml", "nemo-data"},
    {"org.mate.caja.gschema.xml", "caja-common"},
    {"org.gtk.gtk4.Settings.FileChooser.gschema.xml", "libgtk-4-common"},
};
inline const std::filesystem::path kDistributionSchemaFolder = "/usr/share/glib-2.0/schemas";

// The installed ones among them.
inline std::vector<std::filesystem::path> distributionSchemaFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& schema : kDistributionSchemas)
        if (std::filesystem::exists(kDistributionSchemaFolder / schema.file))
            files.push_back(kDistributionSchemaFolder / schema.file);
    return files;
}

// Empty when every one is installed; otherwise which are missing and from which package.
inline std::string missingDistributionSchemas() {
    std::string missing;
    for (const auto& schema : kDistributionSchemas)
        if (!std::filesystem::exists(kDistributionSchemaFolder / schema.file))
            missing += (missing.empty() ? "" : ", ") + std::string(schema.file) + " (" + schema.package + ")";
    return missing.empty() ? missing : "not installed: " + missing;
}

class GSettingsSession {
public:
    static GSettingsSession& shared(const std::vector<std::filesystem::path>& schemaFiles,
                                    const std::string& compiler) {
        static GSettingsSession session(schemaFiles, compiler);
        return session;
    }
    // Empty when the schemas compiled; else why not.
    const std::string& failure() const { return failure_; }
    std::string keyfile() const {
        std::ifstream in(folder_.path() / "config/glib-2.0/settings/keyfile");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path file(const std::string& name) const { return folder_.path() / "state" / name; }

private:
    GSettingsSession(const std::vector<std::filesystem::path>& schemaFiles, const std::string& compiler) {
        const auto schemas = folder_.path() / "schemas";
        std::filesystem::create_directories(schemas);
        for (const auto& file : schemaFiles) std::filesystem::copy_file(file, schemas / file.filename());
        const std::string compile = compiler + " '" + schemas.string() + "'";
        if (std::system(compile.c_str()) != 0) failure_ = "glib-compile-schemas failed in " + schemas.string();
        setenv("GSETTINGS_SCHEMA_DIR", schemas.c_str(), 1);
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
    }
    TempDir folder_;
    std::string failure_;
};

}  // namespace quillmar::testing
