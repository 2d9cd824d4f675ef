// The equaliser's render cost: a 32-bit float stereo WAV file through the engine's render path
// with all ten bands in use, as the sound server would hand it over (cycles of 1024 frames).
// Measured twice: rendering the file held in memory, and streaming it from the file cycle by
// cycle as sox does. Prints the CPU time and the real-time factor per core (seconds of audio
// per second of CPU, one thread) of each.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "Quillmar/Utilities/Equaliser/AudioEngine.h"
#include "platform/audio/route/InMemoryEqualiserRoute.h"
#include "platform/core/ManualQueue.h"

namespace {

// Where the samples of a float stereo WAV file begin.
std::optional<long> floatStereoDataOffset(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return std::nullopt;
    char header[12];
    std::optional<long> offset;
    bool floatStereo = false;
    if (std::fread(header, 1, 12, file) == 12 && std::memcmp(header, "RIFF", 4) == 0) {
        char chunk[8];
        while (std::fread(chunk, 1, 8, file) == 8) {
            std::uint32_t size;
            std::memcpy(&size, chunk + 4, 4);
            if (std::memcmp(chunk, "fmt ", 4) == 0) {
                unsigned char fmt[16] = {};
                if (std::fread(fmt, 1, 16, file) != 16) break;
                floatStereo = fmt[0] == 3 && fmt[2] == 2 && fmt[14] == 32;
                std::fseek(file, static_cast<long>(size + (size & 1)) - 16, SEEK_CUR);
            } else if (std::memcmp(chunk, "data", 4) == 0) {
                offset = std::ftell(file);
                break;
            } else {
                std::fseek(file, static_cast<long>(size + (size & 1)), SEEK_CUR);
            }
        }
    }
    std::fclose(file);
    return floatStereo ? offset : std::nullopt;
}

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: equaliser_bench FILE.wav [REPEATS]\n");
        return 2;
    }
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    const double readStart = cpuSeconds();
    std::string error;
    auto audio = quillmar::platform::audio::readWav(argv[1], &error);
    if (!audio) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double readSeconds = cpuSeconds() - readStart;

    quillmar::platform::ManualClock clock;
    quillmar::platform::ManualQueue queue("com.quillmar.eq.audio-control", clock);
    quillmar::platform::audio::InMemoryEqualiserRoute route;
    route.setDefaultDevice({{7, "bench.output", "Bench"}, audio->sampleRate, {}});
    quillmar_eq::AudioEngine engine(route, queue);
    const float gains[10] = {6, -4, 3, -2, 5, -6, 2, -3, 4, -5};
    for (int band = 0; band < 10; ++band) engine.setBand(band, gains[band]);
    engine.setAutoClipping(true);
    char message[512];
    if (!engine.start(nullptr, message, sizeof message)) {
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    const double seconds = static_cast<double>(audio->interleaved.size() / 2) / audio->sampleRate;
    double best = 1e30;
    std::vector<float> out;
    for (int run = 0; run < repeats; ++run) {
        const double start = cpuSeconds();
        out = route.play(audio->interleaved, 1024);
        best = std::min(best, cpuSeconds() - start);
    }
    // Something of the output must be used, or the work could be thought away.
    double sum = 0;
    for (std::size_t i = 0; i < out.size(); i += 4096) sum += out[i];

    // Streamed: the data chunk read 1024 frames at a time into one buffer and rendered.
    const auto dataOffset = floatStereoDataOffset(argv[1]);
    if (!dataOffset) {
        std::fprintf(stderr, "%s: not a 32-bit float stereo WAV file\n", argv[1]);
        return 1;
    }
    double bestStreamed = 1e30;
    std::vector<float> in(2048), cycleOut(2048);
    for (int run = 0; run < repeats; ++run) {
        const double start = cpuSeconds();
        std::FILE* file = std::fopen(argv[1], "rb");
        std::fseek(file, static_cast<long>(*dataOffset), SEEK_SET);
        for (;;) {
            const std::size_t frames = std::fread(in.data(), 8, 1024, file);
            if (frames == 0) break;
            quillmar::platform::audio::RouteBufferList input, output;
            input.count = output.count = 1;
            input.buffers[0] = {in.data(), 2, static_cast<std::uint32_t>(frames * 8)};
            output.buffers[0] = {cycleOut.data(), 2, static_cast<std::uint32_t>(frames * 8)};
            route.renderCycle(input, output);
            sum += cycleOut[0];
        }
        std::fclose(file);
        bestStreamed = std::min(bestStreamed, cpuSeconds() - start);
    }
    std::printf(
        "audio_seconds %.3f\nread_whole_file_cpu_seconds %.4f\nrender_cpu_seconds %.4f\nrtf_render %.1f\n"
        "streamed_cpu_seconds %.4f\nrtf_streamed %.1f\nchecksum %.6f\n",
        seconds, readSeconds, best, seconds / best, bestStreamed, seconds / bestStreamed, sum);
    return 0;
}
