/*
 * Adapts QuillmarUpdateService to the UpdatePreparation interface by forwarding both calls
 * unchanged. The service is held by reference, not owned, so it must outlive this object, and no
 * state is kept here between calls.
 */
#pragma once

#include "Quillmar/Settings/UpdatePreparation.h"

namespace quillmar::settings {

// The app's update client as the update card uses it.
class ServiceUpdatePreparation final : public UpdatePreparation {
public:
    explicit ServiceUpdatePreparation(QuillmarUpdateService& service) : service_(service) {}

    void prepareUpdate(QuillmarUpdateService::PreparedCompletion completion,
                       QuillmarUpdateService::ProgressHandler progress) override {
        service_.prepareUpdate(std::move(completion), std::move(progress));
    }
    void cancelPreparation() override { service_.cancelPreparation(); }

private:
    QuillmarUpdateService& service_;
};

}  // namespace quillmar::settings
