#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quillmar::platform {

// The `jot` stand-in ("/usr/bin/jot"), as small as its callers need: `jot -b WORD COUNT`
// prints WORD on COUNT lines, `jot COUNT` the numbers 1 to COUNT.
struct JotTool {
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
};

}  // namespace quillmar::platform
