/*
 * Copies a program into a folder and gives the copy a group other than the caller's real one, with
 * the set-group-ID bit. The group is picked first and the mount checked next, so either obstacle
 * is reported before anything is copied.
 */
#include "tests/support/SetGroupIDCopy.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace quillmar::testing {
namespace {

// A group the test may make a program set-group-ID to that differs from its own and `notGroup`.
std::optional<gid_t> anotherGroup(std::optional<gid_t> notGroup) {
    if (::geteuid() == 0) {
        // At most two candidates can be excluded, so root always gets one: with its own group 0
        // and notGroup 65534 it takes 65533. An absent notGroup equals no candidate.
        for (const gid_t candidate : {65534u, 65533u, 65532u})
            if (candidate != ::getgid() && candidate != notGroup) return candidate;
    }
    // The first call only asks for the number of groups; max turns its -1 on failure into an empty
    // list.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int index = 0; index < count; ++index)
        if (const gid_t group = groups[static_cast<std::size_t>(index)]; group != ::getgid() && group != notGroup)
            return group;
    return std::nullopt;
}

}  // namespace

std::optional<SetGroupIDCopy> SetGroupIDCopy::make(const std::filesystem::path& original,
                                                   const std::filesystem::path& folder, std::string* why,
                                                   std::optional<gid_t> notGroup) {
    const auto fail = [&](std::string reason) -> std::optional<SetGroupIDCopy> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    const auto group = anotherGroup(notGroup);
    if (!group) return fail("this account has no second group to make a program set-group-ID to");
    struct statvfs mount {};
    if (::statvfs(folder.c_str(), &mount) == 0 && (mount.f_flag & ST_NOSUID))
        return fail(folder.string() + " is on a nosuid mount");
    ::chmod(folder.c_str(), 0755);
    SetGroupIDCopy copy{folder / original.filename(), *group};
    std::error_code error;
    std::filesystem::copy_file(original, copy.program, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return fail("cannot copy " + original.string() + ": " + error.message());
    // The owner stays as it is (-1). The group must change before the mode, because chown can
    // clear the set-group-ID bit of an executable.
    if (::chown(copy.program.c_str(), static_cast<uid_t>(-1), copy.group) != 0 ||
        ::chmod(copy.program.c_str(), 02755) != 0)
        return fail("cannot make " + copy.program.string() + " set-group-ID");
    return copy;
}

}  // namespace quillmar::testing
