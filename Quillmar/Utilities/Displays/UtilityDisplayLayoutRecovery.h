#pragma once

#include "Quillmar/Utilities/Displays/UtilityDisplayServices.h"
#include "platform/core/DefaultsStore.h"

namespace quillmar::workbench {

// Puts back, without a word, the display arrangement that an apply left unconfirmed when the
// app last ended: the snapshot stored before the apply is applied again and its key removed once
// the displays read back as stored. A snapshot that does not decode, or that names anything a
// display cannot have or a colour profile outside the profile folders, is removed unapplied; a
// failed apply leaves the key for the workbench's own recovery, which reports. Runs once at
// start-up, before the workbench model exists, on the queue the display work runs on.
void recoverPendingUtilityDisplayLayoutAtStartup(platform::DefaultsStore& defaults,
                                                 utilities::displays::UtilityDisplayServices& displays);

}  // namespace quillmar::workbench
