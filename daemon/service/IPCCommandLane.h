#pragma once

namespace quillmar::service {

// Where an admitted command runs. Admission itself always runs on the request queue, which
// answers every request and so never waits on the hardware, a tool or another process.
enum class IPCCommandLane {
    // On the request queue (most commands): reads of what the policy tick keeps, and changes
    // of the policy in memory that write no settings file. Nothing here waits on the hardware.
    request,
    // On the policy engine's runtime-control queue, after the tick and the work queued before
    // it: changes that drive the hardware through the engine (a hand-over of the runtime, the
    // sleep setting, a settings re-apply). Its caller gets the command's reply, or at the reply
    // deadline a time-out error (started, still going on) or a busy error (not started; dropped).
    runtimeControl,
    // Hardware writes that may wait long on the hardware (the fan unlock sequence): one
    // command at a time on the hardware lane, answered like the runtime-control lane.
    hardware,
    // Long work that touches no hardware (hashing, copying, outside tools): one command at a
    // time on a lane of its own, so the tick and "reset_to_vanilla" never wait behind it.
    longWork,
    // Changes whose reply tells whether the user settings file was written (and the reads of
    // that file, which wait behind a write): one command at a time on a lane of its own, so
    // the request queue keeps answering while a file is written and flushed. Answered like
    // the runtime-control lane: a disk that hangs costs its caller the reply deadline.
    settingsWrite,
};

// How long the caller of a command that waits on the hardware waits before it is told the
// command is still being carried out.
enum class IPCReplyDeadline {
    hardware,
    // A return to defaults, which the app waits longer for: slow but verified is worth the wait.
    returnToDefaults,
};

}  // namespace quillmar::service
