#pragma once

#include <memory>

#include "shared/Update/UpdateDownload.h"

namespace quillmar::shared {

// Makes the downloads of an update client, so the client can be run against fakes.
class UpdateDownloadFactory {
public:
    virtual ~UpdateDownloadFactory() = default;
    virtual std::shared_ptr<UpdateDownload> makeDownload(UpdateDownloadRequest request) = 0;
};

}  // namespace quillmar::shared
