#include "platform/tools/ToolClient.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/simlink/HwsimProtocol.h"

// Only system calls and getenv below, and no objects with constructors: see ToolClient.h.
namespace quillmar::platform {
namespace {

constexpr std::size_t kHeaderBytes = 4;
// As HwsimClient: a stopped or hung simulator gives an error, never a hang.
constexpr long kTimeoutMilliseconds = 2000;
constexpr const char* kRootVariable = "QUILLMAR_ROOT";
constexpr const char* kKernelToolsPath = "/usr/local/quillmar/libexec/kernel-tools";

std::size_t lengthOf(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

// The texts the C library gives these errors, for the reasons printed on failure.
const char* describe(int error) {
    switch (error) {
        case EPERM:
            return "Operation not permitted";
        case ENOENT:
            return "No such file or directory";
        case EINTR:
            return "Interrupted system call";
        case EIO:
            return "Input/output error";
        case EBADF:
            return "Bad file descriptor";
        case EAGAIN:
            return "Resource temporarily unavailable";
        case ENOMEM:
            return "Cannot allocate memory";
        case EACCES:
            return "Permission denied";
        case ENOTDIR:
            return "Not a directory";
        case EINVAL:
            return "Invalid argument";
        case ENFILE:
            return "Too many open files in system";
        case EMFILE:
            return "Too many open files";
        case EPIPE:
            return "Broken pipe";
        case ENAMETOOLONG:
            return "File name too long";
        case ELOOP:
            return "Too many levels of symbolic links";
        case EPROTOTYPE:
            return "Protocol wrong type for socket";
        case EAFNOSUPPORT:
            return "Address family not supported by protocol";
        case ECONNRESET:
            return "Connection reset by peer";
        case ETIMEDOUT:
            return "Connection timed out";
        case ECONNREFUSED:
            return "Connection refused";
        default:
            return nullptr;
    }
}

// A bounded text built without the heap; what does not fit is cut off.
class Text {
public:
    Text& add(const char* text, std::size_t length) {
        for (std::size_t i = 0; i < length && size_ < sizeof data_; ++i) data_[size_++] = text[i];
        return *this;
    }
    Text& add(const char* text) { return add(text, lengthOf(text)); }
    Text& addNumber(int value) {
        char digits[12];
        std::size_t count = 0;
        unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) add("-");
        while (count > 0) add(&digits[--count], 1);
        return *this;
    }
    Text& addError(int error) {
        if (const char* known = describe(error)) return add(known);
        return add("Unknown error ").addNumber(error);
    }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    char data_[1024];
    std::size_t size_ = 0;
};

void writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno != EINTR) {
            return;
        }
    }
}

// The host root without its trailing '/' (nothing for "/"), as HostRoot resolves below it.
void hostRoot(Text& path) {
    const char* root = std::getenv(kRootVariable);
    if (root && *root && !(root[0] == '/' && root[1] == '\0')) {
        const std::size_t length = lengthOf(root);
        path.add(root, root[length - 1] == '/' ? length - 1 : length);
    }
}

// HwsimProtocol::socketPath without the C++ library: the variable when set, else the Mac
// path below the host root.
void socketPath(Text& path) {
    if (const char* named = std::getenv(HwsimProtocol::kSocketEnvironmentVariable); named && *named) {
        path.add(named);
        return;
    }
    hostRoot(path);
    path.add(HwsimProtocol::kSocketMacPath.data(), HwsimProtocol::kSocketMacPath.size());
}

// A path in `text` as a C string; false when it does not fit.
bool terminated(Text& text) {
    const std::size_t size = text.size();
    text.add("", 1);
    return text.size() == size + 1;
}

// Hands the run to the kernel tools (KernelTools) when the host root has a "/sys": only there
// can the machine's SMC be the kernel's, and that program applies the rule that chooses. A
// simulator named by its variable is the machine asked for, and is asked directly. The program
// is run only when it is a regular file of root's or our own that no one else may change, since
// root runs these tools. Returns only when it could not be run.
void handOverToKernelTools(const char* tool, int argc, char** argv) {
    if (const char* named = std::getenv(HwsimProtocol::kSocketEnvironmentVariable); named && *named) return;
    Text sys;
    hostRoot(sys);
    sys.add("/sys");
    struct stat info {};
    if (!terminated(sys) || ::stat(sys.data(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    Text program;
    hostRoot(program);
    program.add(kKernelToolsPath);
    if (!terminated(program)) return;
    const int fd = ::open(program.data(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_uid != 0 && info.st_uid != ::geteuid()) ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return;
    }
    // "kernel-tools TOOL ARGUMENTS…", with room for the two first words and the end.
    constexpr int kMostArguments = 256;
    char* words[kMostArguments + 3];
    if (argc > kMostArguments) {
        ::close(fd);
        return;
    }
    words[0] = const_cast<char*>("kernel-tools");
    words[1] = const_cast<char*>(tool);
    for (int i = 1; i < argc; ++i) words[i + 1] = argv[i];
    words[argc < 1 ? 2 : argc + 1] = nullptr;
    ::execveat(fd, "", words, environ, AT_EMPTY_PATH);
    ::close(fd);
}

void setTimeout(int fd, int option) {
    timeval limit{};
    limit.tv_sec = kTimeoutMilliseconds / 1000;
    limit.tv_usec = (kTimeoutMilliseconds % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
}

// As HwsimClient::connect, with its messages: a descriptor, or -1 with `reason` set.
int connectTo(Text& path, Text& reason) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() == 0 || path.size() >= sizeof address.sun_path) {
        reason.add("hwsim socket path is empty or too long: ").add(path.data(), path.size());
        return -1;
    }
    for (std::size_t i = 0; i < path.size(); ++i) address.sun_path[i] = path.data()[i];
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reason.add("cannot create socket: ").addError(errno);
        return -1;
    }
    setTimeout(fd, SO_RCVTIMEO);
    setTimeout(fd, SO_SNDTIMEO);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        reason.add("cannot connect to ").add(path.data(), path.size()).add(": ").addError(error);
        ::close(fd);
        return -1;
    }
    // Anyone who can create a file at the path could pose as the hardware; only a listener
    // run by root or by our own user is believed.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || (peer.uid != 0 && peer.uid != ::geteuid())) {
        reason.add("hwsim listener at ").add(path.data(), path.size()).add(" runs as an untrusted user");
        ::close(fd);
        return -1;
    }
    return fd;
}

// The reasons HwsimClient gives for a failed exchange.
const char* exchangeFailure(int error, bool closed) {
    if (closed || error == EPIPE || error == ECONNRESET) return "hwsim closed the connection";
    if (error == EAGAIN || error == EWOULDBLOCK) return "hwsim did not answer in time";
    return "hwsim connection failed";
}

// Moves all `size` bytes with `step` (one send or recv from `done` on), through interruptions.
template <class Step>
bool transferAll(std::size_t size, Text& reason, Step step) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t moved = step(done);
        if (moved > 0) {
            done += static_cast<std::size_t>(moved);
        } else if (moved < 0 && errno == EINTR) {
            continue;
        } else {
            reason.add(exchangeFailure(moved < 0 ? errno : 0, moved == 0));
            return false;
        }
    }
    return true;
}

bool sendAll(int fd, const char* data, std::size_t size, Text& reason) {
    return transferAll(size, reason,
                       [&](std::size_t done) { return ::send(fd, data + done, size - done, MSG_NOSIGNAL); });
}

bool receiveAll(int fd, char* into, std::size_t size, Text& reason) {
    return transferAll(size, reason, [&](std::size_t done) { return ::recv(fd, into + done, size - done, 0); });
}

void put32(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(value >> (8 * i));
}

std::uint32_t get32(const char* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

// One frame: the tool frame's request on the way out, its reply on the way back.
char frame[kHeaderBytes + HwsimProtocol::kMaxPayload];

// The request frame in `frame`; its size, or 0 when the arguments do not fit.
std::size_t buildRequest(const char* tool, int argc, char** argv) {
    std::size_t size = kHeaderBytes;
    frame[size++] = static_cast<char>(HwsimProtocol::kToolFrame);
    for (int i = 0; i < argc; ++i) {
        const char* word = i == 0 ? tool : argv[i];
        const std::size_t length = lengthOf(word) + 1;  // with its zero byte
        if (size + length > sizeof frame) return 0;
        for (std::size_t j = 0; j < length; ++j) frame[size++] = word[j];
    }
    put32(frame, static_cast<std::uint32_t>(size - kHeaderBytes));
    return size;
}

// Sends the request in `frame` and leaves the reply's payload there; its size, or 0 with
// `reason` set.
std::size_t exchange(int fd, std::size_t requestSize, Text& reason) {
    if (!sendAll(fd, frame, requestSize, reason) || !receiveAll(fd, frame, kHeaderBytes, reason)) return 0;
    const std::uint32_t size = get32(frame);
    if (size == 0 || size > HwsimProtocol::kMaxPayload) {
        reason.add("hwsim connection failed");
        return 0;
    }
    if (!receiveAll(fd, frame, size, reason)) return 0;
    return size;
}

int fail(const char* unreachable, Text& reason) {
    Text line;
    line.add(unreachable).add(reason.data(), reason.size()).add("\n");
    writeAll(STDERR_FILENO, line.data(), line.size());
    return 1;
}

}  // namespace

int ToolClient::run(const char* tool, const char* unreachable, int argc, char** argv) {
    handOverToKernelTools(tool, argc, argv);
    return ask(tool, unreachable, argc, argv);
}

int ToolClient::ask(const char* tool, const char* unreachable, int argc, char** argv) {
    Text reason;
    const std::size_t requestSize = buildRequest(tool, argc < 1 ? 1 : argc, argv);
    if (requestSize == 0) return fail(unreachable, reason.add("the arguments are too long"));
    Text path;
    socketPath(path);
    const int fd = connectTo(path, reason);
    if (fd < 0) return fail(unreachable, reason);
    const std::size_t size = exchange(fd, requestSize, reason);
    ::close(fd);
    if (size == 0) return fail(unreachable, reason);

    constexpr std::size_t kReplyHeader = 1 + 4 + 4;
    const std::uint32_t outSize = size >= kReplyHeader ? get32(frame + 5) : 0;
    if (size < kReplyHeader || static_cast<unsigned char>(frame[0]) != HwsimProtocol::kToolFrame ||
        outSize > size - kReplyHeader) {
        return fail(unreachable, reason.add("hwsim sent a malformed reply"));
    }
    writeAll(STDOUT_FILENO, frame + kReplyHeader, outSize);
    writeAll(STDERR_FILENO, frame + kReplyHeader + outSize, size - kReplyHeader - outSize);
    return static_cast<int>(get32(frame + 1));
}

}  // namespace quillmar::platform
