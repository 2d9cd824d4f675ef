/*
 * Gathers what the rename watcher must know of an item from two system calls: statfs for the kind
 * of file system and lstat for the item itself. A file system type that is not listed below counts
 * as local and case-sensitive.
 */
#include "Quillmar/Utilities/Conveniences/FinderAccessibility.h"

#include <sys/stat.h>
#include <sys/vfs.h>

namespace quillmar::utilities::conveniences {

namespace {

// statfs magic numbers (linux/magic.h and the file systems' own headers).
constexpr long kNFS = 0x6969;
constexpr long kSMB = 0x517B;
constexpr long kCIFS = static_cast<long>(0xFF534D42);
constexpr long kSMB2 = static_cast<long>(0xFE534D42);
constexpr long kFUSE = 0x65735546;
constexpr long kNineP = 0x01021997;
constexpr long kCeph = 0x00C36400;
constexpr long kAFS = 0x5346414F;
constexpr long kMSDOS = 0x4D44;
constexpr long kExFAT = 0x2011BAB0;
constexpr long kNTFS = 0x5346544E;

}  // namespace

std::optional<FinderVolumeFacts> readFinderVolumeFacts(const std::filesystem::path& item) {
    struct statfs volume {};
    struct stat info {};
    // If either call fails the answer is empty, so a caller never gets half-filled facts.
    if (::statfs(item.c_str(), &volume) != 0 || ::lstat(item.c_str(), &info) != 0) return std::nullopt;
    const long type = static_cast<long>(volume.f_type);
    FinderVolumeFacts facts;
    facts.isLocal = !(type == kNFS || type == kSMB || type == kCIFS || type == kSMB2 || type == kFUSE ||
                      type == kNineP || type == kCeph || type == kAFS);
    facts.caseSensitive = !(type == kMSDOS || type == kExFAT || type == kNTFS);
    // lstat does not follow links, so a symbolic link to a folder is not a directory here.
    facts.isDirectory = S_ISDIR(info.st_mode);
    return facts;
}

}  // namespace quillmar::utilities::conveniences
