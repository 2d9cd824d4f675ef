#pragma once

namespace quillmar::service {

// Where an admitted command runs. Admission itself always runs on the runtime-control queue.
enum class IPCCommandLane {
    // On the runtime-control queue, serialised with the policy tick (most commands).
    runtimeControl,
    // Long work that touches no hardware (hashing, copying, outside tools): one command at a
    // time on a lane of its own, so the tick and "reset_to_vanilla" never wait behind it.
    longWork,
    // Hardware writes that may wait long on the hardware (the fan unlock sequence): one
    // command at a time on the hardware lane. Its caller gets the command's reply, or a
    // time-out error at the reply deadline while the hardware keeps its own waits.
    hardware,
};

}  // namespace quillmar::service
