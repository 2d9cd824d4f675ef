#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::shared {

// The installed `smc` tool as the sensor readers use it: run as `smc -k KEY -r`, it prints
// one line per key with the key first and the value between the first "]" and the next "(":
//   "  TB0T  [flt ]  31.5 (bytes 00 00 fc 41)"
class SMCToolOutput {
public:
    // Key → value of every line that carries a number below 10000 in magnitude; a later line
    // for the same key wins. Lines without a value (only raw bytes) are skipped.
    static std::map<std::string, double> parse(std::string_view output);

    // Arguments for one read of `key`: "-k", the key, "-r".
    static std::vector<std::string> keyArguments(const std::string& key);
};

}  // namespace quillmar::shared
