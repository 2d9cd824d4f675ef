#pragma once

namespace quillmar::policy {

// The nearest of the offered sleep cut-offs (20, 30 … 80 %); halfway values go to the lower one.
int normalizedSleepBatteryCutoff(int value);

}  // namespace quillmar::policy
