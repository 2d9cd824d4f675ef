#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Quillmar/Utilities/Conveniences/FinderPreferenceController.h"
#include "Quillmar/Utilities/Conveniences/QuillmarFinderRenameService.h"
#include "Quillmar/Utilities/Conveniences/UtilityFinderActions.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/QueueFactory.h"

namespace quillmar::utilities::views {

// The conveniences' reveal: the item selected in a window of the desktop's file manager, asked
// on a queue of its own since the bus call waits; a refusal is only logged (the rename it
// follows is done either way).
class DesktopFileManagerReveal final : public utilities::conveniences::FinderReveal {
public:
    DesktopFileManagerReveal(platform::QueueFactory& queues, const platform::ConsoleLog& console);
    ~DesktopFileManagerReveal() override;

    void reveal(const std::filesystem::path& item) override;

private:
    struct Bus;
    const platform::ConsoleLog& console_;
    std::shared_ptr<Bus> bus_;
    std::unique_ptr<platform::DispatchQueue> queue_;  // goes first, finishing what it runs
};

// The file manager's actions with the clipboard the app's window system gives.
class DesktopFinderActions final : public utilities::conveniences::UtilityFinderActions {
public:
    explicit DesktopFinderActions(utilities::conveniences::FinderPreferenceController& finder) : finder_(finder) {}

    std::filesystem::path createNewFile(const std::filesystem::path& folder, const std::string& preferredName) override;
    void copyPath(const std::filesystem::path& item) override;
    void openTerminal(const std::filesystem::path& item) override;

private:
    utilities::conveniences::FinderPreferenceController& finder_;
};

}  // namespace quillmar::utilities::views
