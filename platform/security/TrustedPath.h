#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace quillmar::platform {

// Whether root may run the program (or rely on the file) at a path as it is given: the file and
// every folder on the way to it belong to a trusted owner and nobody else can change them, looked at one component
// at a time without following links. A link is followed only when it belongs to a trusted owner
// and lies in a folder nobody else can write (a sticky folder such as /tmp does not do, since
// others can put links there); its target is then checked the same way. A folder others can
// write is passed only when it is a sticky folder of root's (others cannot rename or replace
// what they do not own there). The caller runs the path it checked, never the link's target.
class TrustedPath {
public:
    using OwnerCheck = std::function<bool(uid_t)>;
    // A program must also be executable by its owner.
    enum class Kind { program, file };

    static bool isTrusted(const std::filesystem::path& path, const OwnerCheck& trustedOwner, Kind kind = Kind::program);
};

}  // namespace quillmar::platform
