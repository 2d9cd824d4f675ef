#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "shared/Update/UpdateDownload.h"
#include "shared/Update/UpdateDownloadFactory.h"

namespace quillmar::shared {

// The one download of the update paths (the app's update client and the recovery app): it
// fetches exactly one HTTPS URL and trusts nothing the server does not prove on the spot.
//
// - Only "https" is spoken, with the server's certificate and name checked; redirects are never
//   followed, and only a 200 answer from exactly the requested URL is taken; an error status
//   (400 and up) of that URL is reported as it came, so the user can be told what it means.
// - The body may not outgrow `maximumBytes` (checked against the declared length before any
//   byte is taken, and again with every chunk) and, when asked, must be exactly `exactBytes`.
// - A file download is streamed into a private temporary file (0600) beside its destination and
//   moved into place only when complete; whatever else happens, the temporary file goes and
//   the destination is left as it was.
// - It reports progress as bytes arrive, can be cancelled at any time, and ends a connection
//   that stalls (see UpdateConnectionSettings).
//
// Each transfer runs on a thread of its own, where its completion is called exactly once; a
// running transfer keeps itself alive until then, whoever else lets go of it.
class UpdateDownloadTransfer final : public UpdateDownload,
                                     public std::enable_shared_from_this<UpdateDownloadTransfer> {
public:
    using WallTime = std::chrono::system_clock::time_point;

    static constexpr std::string_view kThreadLabel = "com.quillmar.update-download-transfer";
    static constexpr std::string_view kTemporaryPrefix = ".quillmar-update-";
    static constexpr std::string_view kTemporarySuffix = ".download";
    // The sweep's usual ages: a temporary file an hour old, a staged package a day old.
    static constexpr std::chrono::seconds kTemporaryFileAge{3600};
    static constexpr std::chrono::seconds kStagedFileAge{86400};

    static std::shared_ptr<UpdateDownloadTransfer> make(UpdateDownloadRequest request);
    ~UpdateDownloadTransfer() override;

    UpdateDownloadTransfer(const UpdateDownloadTransfer&) = delete;
    UpdateDownloadTransfer& operator=(const UpdateDownloadTransfer&) = delete;

    // Starts once. A transfer that was already started, cancelled or finished refuses at once,
    // on the caller's thread, with `downloadFailed`; the running one is not touched.
    void start(Completion completion, ProgressHandler progress = {}) override;
    // An unfinished transfer ends with `cancelled`; a finished one is left alone. A transfer
    // cancelled before it started never runs and calls nobody.
    void cancel() override;

    // Removes what earlier runs left in `folder` (not recursively): temporary download files
    // last modified before `temporaryCutoff`, and files named `ownedStagedPrefix`…".pkg" (and the
    // signatures ".pkg.qmsig" beside them) last modified before `stagedCutoff`. Anything else,
    // and anything whose date cannot be read, stays; a file that cannot be removed is skipped.
    // Returns the error of listing the folder.
    static std::error_code removeAbandonedFiles(const std::filesystem::path& folder, std::string_view ownedStagedPrefix,
                                                WallTime temporaryCutoff, WallTime stagedCutoff);

    // Makes real transfers.
    class Factory final : public UpdateDownloadFactory {
    public:
        std::shared_ptr<UpdateDownload> makeDownload(UpdateDownloadRequest request) override {
            return make(std::move(request));
        }
    };

private:
    explicit UpdateDownloadTransfer(UpdateDownloadRequest request);

    void run();
    UpdateDownloadResult transfer();
    UpdateDownloadResult commitFile();
    void cleanupTemporaryFile();

    // libcurl's callbacks, on the transfer's thread.
    bool acceptResponse();
    bool acceptBody(const char* bytes, std::size_t count);
    void reportProgress(bool force);
    friend struct UpdateDownloadTransferCallbacks;
    template <class>
    friend struct HttpsTransferStreams;

    const UpdateDownloadRequest request_;

    std::mutex mutex_;  // guards the lifecycle below; everything else is the thread's own
    bool started_ = false;
    bool finished_ = false;
    Completion completion_;
    std::atomic<bool> cancelRequested_{false};

    ProgressHandler progress_;
    void* handle_ = nullptr;  // the running libcurl request
    std::string normalizedURL_;
    std::optional<std::filesystem::path> temporaryURL_;
    int fileDescriptor_ = -1;
    std::string data_;
    std::int64_t receivedBytes_ = 0;
    std::int64_t lastReportedBytes_ = -1;
    std::optional<std::int64_t> declaredBytes_;
    std::optional<UpdateDownloadFailure> terminalError_;
};

}  // namespace quillmar::shared
