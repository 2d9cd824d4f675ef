#pragma once

namespace quillmar::controlcore {

// Whether a failed read of the daemon's settings schedules the bounded retries.
enum class CanonicalSettingsRetry { allowed, notAllowed };

}  // namespace quillmar::controlcore
