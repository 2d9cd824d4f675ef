#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quillmar::platform {

// The `ditto` stand-in ("/usr/bin/ditto"): `ditto SOURCE DESTINATION` copies a file or a
// folder tree with its modes (set-id and sticky bits included), owners and symbolic links
// (copied as links, never followed). A folder is merged into an existing destination folder.
// Paths are used as given (callers pass paths below the host root). Exit 0, or 1 on failure.
class DittoTool {
public:
    static int run(const std::vector<std::string>& arguments, std::ostream& err);
};

}  // namespace quillmar::platform
