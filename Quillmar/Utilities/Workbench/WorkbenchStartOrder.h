#pragma once

#include <stdexcept>
#include <vector>

#include "Quillmar/Utilities/Common/WorkbenchArea.h"

namespace quillmar::workbench {

// The list's areas that need each other in a circle cannot start in any order.
class WorkbenchStartOrderError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The makers of `entries` in the order their areas start (the teardown runs it backwards): each
// after every area it needs, then by place, then as listed; entries without a maker are left out.
// Throws WorkbenchStartOrderError, naming the areas, when needs go round in a circle or two
// entries share a name.
std::vector<WorkbenchAreaMaker> inStartOrder(std::vector<WorkbenchAreaEntry> entries);

}  // namespace quillmar::workbench
