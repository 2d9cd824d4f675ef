// Holds an equaliser route on PipeWire until killed: the process whose sudden death the route
// tests survive. Arguments: the PipeWire socket and the route's state file.
#include <unistd.h>

#include <cstdio>

#include "Quillmar/Utilities/Equaliser/EqualiserAssembly.h"
#include "platform/audio/route/PipeWireEqualiserRoute.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    using quillmar::platform::audio::PipeWireEqualiserRoute;
    auto route = std::make_shared<PipeWireEqualiserRoute>(PipeWireEqualiserRoute::Config{argv[1], argv[2]});
    auto parts = quillmar_eq::assembleEqualiser(route, quillmar::platform::SystemClock::shared());
    quillmar_eq::bindEngine(parts.engine.get());
    char error[512];
    if (!qmeq_start(nullptr, error, sizeof error)) {
        std::printf("failed %s\n", error);
        return 1;
    }
    std::printf("started %s\n", qmeq_output_uid());
    std::fflush(stdout);
    for (;;) ::pause();
}
