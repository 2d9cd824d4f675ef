/*
 * Fetches one HTTPS URL with libcurl on a detached thread, keeping the body in memory or in a
 * temporary file that is renamed to the destination once complete. start launches run, which calls
 * transfer, settles the race with cancel under mutex_, commits the file, cleans up and calls the
 * completion. During the transfer onHeader asks acceptResponse about the final headers and
 * acceptBody takes the bytes; either can refuse by recording the reason in terminalError_. The
 * caller's thread and the transfer's thread share the completion and the started, finished and
 * cancel flags.
 */
#include "shared/Update/UpdateDownloadTransfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <utility>

#include "platform/core/AtomicFile.h"
#include "platform/core/BlockingCall.h"
#include "shared/Update/HttpsCurlOptions.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::shared {
namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

std::error_code lastSystemError() {
    return {errno, std::generic_category()};
}

// write may take fewer bytes than asked: if 10000 of 16384 are written, the loop goes on with the
// remaining 6384. An interrupted call is repeated.
bool writeAll(int fd, const char* bytes, std::size_t count, std::error_code& error) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = lastSystemError();
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

UpdateDownloadResult failure(UpdateDownloadError error) {
    return UpdateDownloadFailure(error);
}

UpdateDownloadResult failure(std::error_code error) {
    return UpdateDownloadFailure(error);
}

// The transport's own failures: the server was not reached, or the connection broke or went
// quiet. A certificate that fails the checks is not among them.
bool isNetworkFailure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_HTTP2:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

bool succeeded(const UpdateDownloadResult& result) {
    return std::holds_alternative<UpdateDownloadPayload>(result);
}

}  // namespace

// libcurl calls plain functions; this hands the header lines to the transfer.
struct UpdateDownloadTransferCallbacks {
    static std::size_t onHeader(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<UpdateDownloadTransfer*>(user);
        const std::size_t length = size * count;
        const std::string_view line(buffer, length);
        if (line != "\r\n" && line != "\n") return length;
        // The end of a header block: an interim answer (1xx) is followed by the real one.
        long status = 0;
        curl_easy_getinfo(transfer->handle_, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return length;
        // Returning a count other than length makes libcurl abort the transfer, so the body of a
        // refused answer is not downloaded.
        return transfer->acceptResponse() ? length : 0;
    }
};

std::shared_ptr<UpdateDownloadTransfer> UpdateDownloadTransfer::make(UpdateDownloadRequest request) {
    // start calls shared_from_this, which needs a shared_ptr to own the object already.
    return std::shared_ptr<UpdateDownloadTransfer>(new UpdateDownloadTransfer(std::move(request)));
}

UpdateDownloadTransfer::UpdateDownloadTransfer(UpdateDownloadRequest request) : request_(std::move(request)) {}

UpdateDownloadTransfer::~UpdateDownloadTransfer() {
    cleanupTemporaryFile();
}

void UpdateDownloadTransfer::start(Completion completion, ProgressHandler progress) {
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        if (!started_ && !finished_) {
            started_ = true;
            accepted = true;
            completion_ = std::move(completion);
            progress_ = std::move(progress);
        }
    }
    // A second start leaves the running download alone and fails its own completion, outside the
    // lock.
    if (!accepted) {
        if (completion) completion(failure(UpdateDownloadError::downloadFailed));
        return;
    }
    try {
        // The thread holds a shared_ptr to the object, so the transfer lives until run returns
        // even if the caller lets go of it.
        std::thread([self = shared_from_this()] {
            ::pthread_setname_np(::pthread_self(), "update-download");
            self->run();
        }).detach();
    } catch (const std::system_error&) {
        // No thread was made, so run will not call the completion; it is taken under the lock and
        // called here instead.
        Completion taken;
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
            taken = std::move(completion_);
        }
        if (taken) taken(failure(UpdateDownloadError::downloadFailed));
    }
}

// Sets a flag and returns without waiting; for a started download the completion comes from run.
// Once finished_ is set the call changes nothing.
void UpdateDownloadTransfer::cancel() {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    cancelRequested_ = true;
    // Not started: it never will; nobody is waiting for it.
    if (!started_) finished_ = true;
}

void UpdateDownloadTransfer::run() {
    UpdateDownloadResult outcome = transfer();
    Completion completion;
    {
        // The point of no return: a cancel that came first wins over whatever the connection
        // said; one that comes later finds the transfer finished.
        std::lock_guard lock(mutex_);
        if (cancelRequested_) outcome = failure(UpdateDownloadError::cancelled);
        finished_ = true;
        completion = std::move(completion_);
    }
    // The file gets its final name only after the cancel decision, so a cancelled download leaves
    // an existing destination as it was. A failed commit replaces the success with its own error.
    if (succeeded(outcome) && request_.destination) outcome = commitFile();
    // Comes before the completion, so the temporary file and the progress handler are let go by
    // the time the caller hears the outcome.
    cleanupTemporaryFile();
    progress_ = nullptr;
    if (completion) completion(std::move(outcome));
}

UpdateDownloadResult UpdateDownloadTransfer::transfer() {
    if (cancelRequested_) return failure(UpdateDownloadError::cancelled);
    // On the transfer's own thread: the library's first set-up (its TLS backend's among it) takes
    // 15-20 ms on a busy machine, which the thread that asked (the app's window, at its start)
    // does not wait for.
    HttpsCurlOptions::initializeOnce();
    // Anything but an HTTPS URL is not the official download address, whoever passed it.
    normalizedURL_ = HttpsCurlOptions::normalizedHTTPSURL(request_.url);
    if (normalizedURL_.empty()) return failure(UpdateDownloadError::untrustedResponse);

    if (request_.destination) {
        const std::filesystem::path folder = request_.destination->parent_path();
        if (auto made = platform::createDirectories(folder, 0700); !made)
            return failure(std::error_code(made.errorNumber ? made.errorNumber : EIO, std::generic_category()));
        const std::filesystem::path temporary =
            folder / (std::string(kTemporaryPrefix) + Uuid::random().string() + std::string(kTemporarySuffix));
        // The temporary file sits in the destination's folder because rename cannot cross file
        // systems. O_EXCL refuses a name that already exists, even as a symbolic link.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return failure(UpdateDownloadError::downloadFailed);
        temporaryURL_ = temporary;
        fileDescriptor_ = fd;
        // The umask can take bits away from the mode given to open, such as 0600 to 0400 under
        // 0277; fchmod sets exactly 0600.
        if (::fchmod(fd, 0600) != 0) return failure(UpdateDownloadError::downloadFailed);
    }

    CurlHandle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return failure(UpdateDownloadError::downloadFailed);
    handle_ = handle.get();
    // libcurl keeps a pointer to such a list and does not copy it, so it has to live until
    // curl_easy_perform returns.
    HttpsCurlOptions::ConnectToList connectTo(nullptr, &curl_slist_free_all);

    CURL* curl = handle.get();
    bool configured = HttpsCurlOptions::apply(curl, request_.connection, connectTo);
    // One failed option is enough to refuse the download before it connects. curl_easy_setopt is
    // variadic, so a value must have the exact type libcurl reads, such as 1L for a long.
    const auto set = [&](CURLoption option, auto value) {
        configured &= curl_easy_setopt(curl, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, normalizedURL_.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HEADERFUNCTION, &UpdateDownloadTransferCallbacks::onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    configured &= HttpsTransferStreams<UpdateDownloadTransfer>::apply(curl, this);
    if (!configured) return failure(UpdateDownloadError::downloadFailed);

    platform::BlockingCall blocking{"HTTPS download"};
    const CURLcode code = curl_easy_perform(curl);
    handle_ = nullptr;
    // Checked before the result code: a callback that stops the transfer shows up there as a
    // general write error, which would hide the reason, a 404 for instance.
    if (terminalError_) return *terminalError_;
    if (code != CURLE_OK)
        return failure(isNetworkFailure(code) ? UpdateDownloadError::networkFailed
                                              : UpdateDownloadError::downloadFailed);
    // Catches a body without a declared length that ended early, such as 900 bytes where 1000 were
    // required; a longer one was stopped by acceptBody.
    if (request_.exactBytes && *request_.exactBytes != receivedBytes_)
        return failure(UpdateDownloadError::sizeMismatch);
    reportProgress(true);
    // The file still has its temporary name here; run calls commitFile to move it into place.
    if (request_.destination) return UpdateDownloadPayload{UpdateDownloadPayload::File{*request_.destination}};
    return UpdateDownloadPayload{UpdateDownloadPayload::Data{std::move(data_)}};
}

bool UpdateDownloadTransfer::acceptResponse() {
    long status = 0;
    char* effective = nullptr;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &effective);
    // An error status counts as the server's own answer only if the final URL equals the requested
    // one. A 404 from another URL is an untrusted response, and so is a 302 or 206 from the right
    // one.
    const bool fromTheRequestedURL = effective && normalizedURL_ == effective;
    if (fromTheRequestedURL && status >= 400) {
        terminalError_ = UpdateDownloadHttpStatus{status};
        return false;
    }
    if (status != 200 || !fromTheRequestedURL) {
        terminalError_ = UpdateDownloadError::untrustedResponse;
        return false;
    }
    curl_off_t declared = -1;
    if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) != CURLE_OK) declared = -1;
    if (declared > request_.maximumBytes) {
        terminalError_ = UpdateDownloadError::responseTooLarge;
        return false;
    }
    if (declared < 0) return true;
    declaredBytes_ = declared;
    // With an exact length of 1000, a declared 900 is refused just as 1100 is, before the body is
    // read.
    if (request_.exactBytes && declared != *request_.exactBytes) {
        terminalError_ = UpdateDownloadError::responseTooLarge;
        return false;
    }
    return true;
}

bool UpdateDownloadTransfer::acceptBody(const char* bytes, std::size_t count) {
    if (terminalError_ || cancelRequested_) return false;
    // Counted and checked before storing, so neither the file nor data_ grows past the maximum or
    // the exact length.
    receivedBytes_ += static_cast<std::int64_t>(count);
    if (receivedBytes_ > request_.maximumBytes || (request_.exactBytes && receivedBytes_ > *request_.exactBytes)) {
        terminalError_ = UpdateDownloadError::responseTooLarge;
        return false;
    }
    if (fileDescriptor_ >= 0) {
        std::error_code error;
        if (!writeAll(fileDescriptor_, bytes, count, error)) {
            terminalError_ = error;
            return false;
        }
    } else {
        data_.append(bytes, count);
    }
    reportProgress(false);
    return true;
}

void UpdateDownloadTransfer::reportProgress(bool force) {
    if (!progress_) return;
    // Often enough for a smooth bar, rarely enough not to flood whoever draws it.
    constexpr std::int64_t kStep = 256 * 1024;
    // After a report at 16384 bytes the next regular one comes at 278528 or later. A negative
    // lastReportedBytes_ lets a report through without waiting for a step.
    if (!force && lastReportedBytes_ >= 0 && receivedBytes_ - lastReportedBytes_ < kStep) return;
    if (force && receivedBytes_ == lastReportedBytes_) return;
    lastReportedBytes_ = receivedBytes_;
    progress_({receivedBytes_, request_.exactBytes ? request_.exactBytes : declaredBytes_});
}

UpdateDownloadResult UpdateDownloadTransfer::commitFile() {
    // Taking the descriptor out of the member keeps cleanupTemporaryFile from closing the same
    // number again.
    const int fd = std::exchange(fileDescriptor_, -1);
    platform::BlockingCall blocking{"fsync", "a downloaded update"};
    // Flushing before the rename lets a write error surface while an older destination file is
    // still in place.
    if (::fsync(fd) != 0) {
        const auto error = lastSystemError();
        ::close(fd);
        return failure(error);
    }
    if (::close(fd) != 0) return failure(lastSystemError());
    // rename replaces an existing destination in one step. If it fails, temporaryURL_ is still set
    // and the cleanup in run removes the file.
    if (::rename(temporaryURL_->c_str(), request_.destination->c_str()) != 0)
        return failure(UpdateDownloadError::downloadFailed);
    temporaryURL_.reset();  // it is the destination now
    return UpdateDownloadPayload{UpdateDownloadPayload::File{*request_.destination}};
}

// Both run and the destructor call this; the members are emptied, so a repeated call does nothing.
void UpdateDownloadTransfer::cleanupTemporaryFile() {
    if (fileDescriptor_ >= 0) ::close(std::exchange(fileDescriptor_, -1));
    if (temporaryURL_) ::unlink(temporaryURL_->c_str());
    temporaryURL_.reset();
}

std::error_code UpdateDownloadTransfer::removeAbandonedFiles(const std::filesystem::path& folder,
                                                             std::string_view ownedStagedPrefix,
                                                             WallTime temporaryCutoff, WallTime stagedCutoff) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return error;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) return error;
        const auto& entry = *entries;
        const std::string name = entry.path().filename().string();
        // The longer ending is matched on the name, because extension() of a file ending in
        // .pkg.qmsig is just .qmsig. A file that fits neither pattern gets no cutoff and stays.
        std::optional<WallTime> cutoff;
        if (name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix))
            cutoff = temporaryCutoff;
        else if (name.starts_with(ownedStagedPrefix) &&
                 (entry.path().extension() == ".pkg" || name.ends_with(".pkg.qmsig")))
            cutoff = stagedCutoff;
        if (!cutoff) continue;
        struct stat status {};
        // lstat looks at a symbolic link itself, and remove deletes the link, so its target is
        // left alone. An entry that vanished meanwhile is skipped.
        if (::lstat(entry.path().c_str(), &status) != 0 || S_ISDIR(status.st_mode)) continue;
        const WallTime modified = WallTime(std::chrono::duration_cast<WallTime::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
        if (modified >= *cutoff) continue;
        std::error_code ignored;
        std::filesystem::remove(entry.path(), ignored);
    }
    // A failed increment turns the iterator into the end iterator, so a listing that broke off
    // arrives here with its error set.
    return error;
}

}  // namespace quillmar::shared
