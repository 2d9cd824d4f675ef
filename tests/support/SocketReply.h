#pragma once

#include <string>
#include <string_view>

namespace quillmar::testing {

// Everything the peer writes on `fd` until it closes the connection; "<no close>" after what came
// when it says nothing for 20 seconds, a cap that keeps a broken server from hanging a suite.
std::string readUntilClose(int fd);

// The whole request sent on `fd`, its writing side ended and the reply read up to the close;
// "<not sent>" when the request could not go.
std::string sendAndReadReply(int fd, std::string_view request);

}  // namespace quillmar::testing
