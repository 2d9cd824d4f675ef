#pragma once

#include "Quillmar/Update/QuillmarUpdateService.h"

namespace quillmar::settings {

// What the update card asks of the update client: a verified package of a newer release, and
// giving up on it. The completion and the progress arrive on a thread of the client's.
class UpdatePreparation {
public:
    virtual ~UpdatePreparation() = default;

    virtual void prepareUpdate(QuillmarUpdateService::PreparedCompletion completion,
                               QuillmarUpdateService::ProgressHandler progress) = 0;
    virtual void cancelPreparation() = 0;
};

}  // namespace quillmar::settings
