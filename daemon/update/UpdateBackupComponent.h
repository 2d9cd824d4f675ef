#pragma once

#include <string>
#include <vector>

namespace quillmar::update {

// One installed component of the product as the backup knows it. `source` is a Mac path;
// the installer resolves it through its host root.
struct UpdateBackupComponent {
    std::string key;
    std::string source;
    std::string backupName;

    // The fixed list, in the order components are copied, verified and restored.
    static const std::vector<UpdateBackupComponent>& all();
};

}  // namespace quillmar::update
