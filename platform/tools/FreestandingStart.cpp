// The process start and the few C library functions a ToolClient program calls, as bare
// system calls, for programs linked without the C library (x86-64 Linux). The C library's
// own start-up asks the processor about its features and caches with some hundred CPUID
// instructions, each a trip to the hypervisor on a virtual machine: there it costs more than
// the whole exchange with the simulator. Nothing here has a constructor, and nothing needs
// one run: _start calls main directly.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

int lastError = 0;

long systemCall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
    long result;
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return result;
}

// The C library's convention: -1 with errno set.
long checked(long result) {
    if (result < 0 && result > -4096) {
        lastError = static_cast<int>(-result);
        return -1;
    }
    return result;
}

}  // namespace

extern "C" {

char** quillmarEnvironment = nullptr;
char** environ = nullptr;

int* __errno_location() noexcept {
    return &lastError;
}

char* getenv(const char* name) noexcept {
    if (quillmarEnvironment == nullptr) return nullptr;
    for (char** entry = quillmarEnvironment; *entry != nullptr; ++entry) {
        const char* a = name;
        const char* b = *entry;
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == '\0' && *b == '=') return const_cast<char*>(b + 1);
    }
    return nullptr;
}

int socket(int domain, int type, int protocol) noexcept {
    return static_cast<int>(checked(systemCall(SYS_socket, domain, type, protocol)));
}

int connect(int fd, const sockaddr* address, socklen_t length) {
    return static_cast<int>(checked(systemCall(SYS_connect, fd, reinterpret_cast<long>(address), length)));
}

int setsockopt(int fd, int level, int option, const void* value, socklen_t length) noexcept {
    return static_cast<int>(
        checked(systemCall(SYS_setsockopt, fd, level, option, reinterpret_cast<long>(value), length)));
}

int getsockopt(int fd, int level, int option, void* value, socklen_t* length) noexcept {
    return static_cast<int>(checked(
        systemCall(SYS_getsockopt, fd, level, option, reinterpret_cast<long>(value), reinterpret_cast<long>(length))));
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
    return checked(systemCall(SYS_sendto, fd, reinterpret_cast<long>(data), static_cast<long>(size), flags));
}

ssize_t recv(int fd, void* data, size_t size, int flags) {
    return checked(systemCall(SYS_recvfrom, fd, reinterpret_cast<long>(data), static_cast<long>(size), flags));
}

ssize_t write(int fd, const void* data, size_t size) {
    return checked(systemCall(SYS_write, fd, reinterpret_cast<long>(data), static_cast<long>(size)));
}

int close(int fd) {
    return static_cast<int>(checked(systemCall(SYS_close, fd)));
}

int open(const char* path, int flags, ...) {
    return static_cast<int>(checked(systemCall(SYS_open, reinterpret_cast<long>(path), flags, 0)));
}

int stat(const char* path, struct stat* info) noexcept {
    return static_cast<int>(checked(systemCall(SYS_stat, reinterpret_cast<long>(path), reinterpret_cast<long>(info))));
}

int fstat(int fd, struct stat* info) noexcept {
    return static_cast<int>(checked(systemCall(SYS_fstat, fd, reinterpret_cast<long>(info))));
}

int execveat(int fd, const char* path, char* const argv[], char* const envp[], int flags) noexcept {
    return static_cast<int>(checked(systemCall(SYS_execveat, fd, reinterpret_cast<long>(path),
                                               reinterpret_cast<long>(argv), reinterpret_cast<long>(envp), flags)));
}

uid_t geteuid() noexcept {
    return static_cast<uid_t>(systemCall(SYS_geteuid));
}

// The compiler may call these for copies and zeroing of its own.
void* memcpy(void* to, const void* from, size_t size) noexcept {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    for (size_t i = 0; i < size; ++i) out[i] = in[i];
    return to;
}

void* memmove(void* to, const void* from, size_t size) noexcept {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    if (out < in) {
        for (size_t i = 0; i < size; ++i) out[i] = in[i];
    } else {
        for (size_t i = size; i > 0; --i) out[i - 1] = in[i - 1];
    }
    return to;
}

void* memset(void* to, int value, size_t size) noexcept {
    auto* out = static_cast<unsigned char*>(to);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(value);
    return to;
}

int memcmp(const void* a, const void* b, size_t size) noexcept {
    const auto* left = static_cast<const unsigned char*>(a);
    const auto* right = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < size; ++i) {
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

// argc, argv and the environment lie on the stack; main's status goes to exit_group.
asm(R"(
    .text
    .global _start
    .type _start, @function
_start:
    xor %ebp, %ebp
    mov (%rsp), %rdi
    lea 8(%rsp), %rsi
    lea 8(%rsi,%rdi,8), %rdx
    mov %rdx, quillmarEnvironment(%rip)
    mov %rdx, environ(%rip)
    and $-16, %rsp
    call main
    mov %eax, %edi
    mov $231, %eax
    syscall
    hlt
)");
}
