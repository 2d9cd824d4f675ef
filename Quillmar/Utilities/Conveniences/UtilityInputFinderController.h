#pragma once

namespace quillmar::utilities::conveniences {

// The file manager conveniences as the workbench reaches them. Calls block, so the workbench
// makes them on its read work queue; failures are thrown as UtilityError.
class UtilityInputFinderController {
public:
    virtual ~UtilityInputFinderController() = default;

    // Shows or hides the path bar of the front file manager window and returns the state read
    // back afterwards.
    virtual bool setLiveFinderPathBar(bool enabled) = 0;
};

}  // namespace quillmar::utilities::conveniences
