/*
 * Swaps a set of backed-up items into place by rename, with undo. restoreAll first stages a copy
 * of each item beside its destination and notes what is there now, then, target by target, moves
 * the current item aside and the staged one in. The displaced items are the way back, so they are
 * deleted only after the last swap has succeeded.
 */
#include "daemon/update/UpdateRollbackCoordinator.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "shared/Uuid/Uuid.h"

namespace quillmar::update::UpdateRollbackCoordinator {
namespace {

struct Plan {
    std::filesystem::path destination;
    std::optional<std::filesystem::path> staged;
    std::filesystem::path displaced;
    bool hadCurrent = false;
};

void removeQuietly(const FileManager& fileManager, const std::filesystem::path& path) {
    try {
        fileManager.remove(path);
    } catch (...) {
    }
}

bool moveQuietly(const Move& move, const std::filesystem::path& from, const std::filesystem::path& to) {
    try {
        move(from, to);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

FileManager FileManager::standard() {
    FileManager manager;
    // lstat, so a dangling link counts as existing and is moved aside like other items.
    manager.exists = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    };
    manager.remove = [](const std::filesystem::path& path) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    };
    return manager;
}

bool restoreAll(const std::vector<Target>& targets, const FileManager& fileManager, const Copy& copy,
                const Move& move) {
    if (targets.empty()) return false;

    std::vector<Plan> plans;
    auto removeStaged = [&] {
        for (const auto& plan : plans)
            if (plan.staged) removeQuietly(fileManager, *plan.staged);
    };
    for (const auto& target : targets) {
        const std::filesystem::path parent = target.destination.parent_path();
        const std::string id = shared::Uuid::random().string();
        Plan plan;
        plan.destination = target.destination;
        // Both temporary names sit in the destination's own folder, which keeps the moves within
        // one file system when Move is a rename.
        plan.displaced = parent / (".quillmar-displaced-" + id);
        if (target.wasPresent) {
            plan.staged = parent / (".quillmar-restore-" + id);
            bool copied = false;
            try {
                copied = fileManager.exists(target.backup) && copy(target.backup, *plan.staged);
            } catch (...) {
                copied = false;
            }
            // This plan is not in the list yet, so removeStaged would miss its partial copy.
            if (!copied) {
                removeQuietly(fileManager, *plan.staged);
                removeStaged();
                return false;
            }
        }
        plan.hadCurrent = fileManager.exists(plan.destination);
        plans.push_back(std::move(plan));
    }

    // Ends as the index of the plan that failed: if the second of three throws it is 1, plan 1 is
    // mended on its own and the loop below undoes plan 0.
    std::size_t completed = 0;
    for (; completed < plans.size(); ++completed) {
        const Plan& plan = plans[completed];
        try {
            if (plan.hadCurrent) move(plan.destination, plan.displaced);
            if (plan.staged) move(*plan.staged, plan.destination);
        } catch (...) {
            break;
        }
    }
    if (completed == plans.size()) {
        for (const auto& plan : plans) removeQuietly(fileManager, plan.displaced);
        return true;
    }

    // Undo: the failed plan first, then the completed ones newest first.
    const Plan& failed = plans[completed];
    // If the first move failed, nothing was displaced; if the second failed, the old item goes
    // back.
    if (fileManager.exists(failed.displaced) && !fileManager.exists(failed.destination))
        moveQuietly(move, failed.displaced, failed.destination);
    for (std::size_t i = completed; i-- > 0;) {
        const Plan& plan = plans[i];
        removeQuietly(fileManager, plan.destination);
        if (plan.hadCurrent) moveQuietly(move, plan.displaced, plan.destination);
    }
    removeStaged();
    return false;
}

}  // namespace quillmar::update::UpdateRollbackCoordinator
