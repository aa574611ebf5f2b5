// sensor-stream: writes a deterministic synthetic sensor stream to standard
// output, in the 26-byte frame format that sensor-pipeline reads.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "fileFormats.hpp"
#include "fileIo.hpp"
#include "toolArguments.hpp"

namespace {

// The signal table in this help repeats by hand what channelValues computes and encodeFrame lays
// out, so a change to a frequency, an amplitude or a byte position there has to be made here too.
constexpr ToolInterface tool{
    .program = "sensor-stream",
    .usage = "usage: sensor-stream FRAMES [--seed S] [--noise LEVEL] [--marker-every K] [--rate FPS]\n",
    .description =
        "Writes FRAMES sensor frames of 26 bytes to standard output. Channel c (1 to 8)\n"
        "is a 24-bit two's-complement sample at bytes 3c-2 to 3c, most significant\n"
        "first; bytes 0 and 25 are 0. The signals, at 250 frames per second of\n"
        "signal time:\n"
        "  1  sine 10 Hz, amplitude 800000 swelling and fading over 40 s\n"
        "  2  sine 6 Hz, amplitude 300000\n"
        "  3  sine 2 Hz, amplitude 1500000\n"
        "  4  flat at 100000, without noise\n"
        "  5  bursts of a 40 Hz sine, amplitude 1000000, 5 s out of every 20 s\n"
        "  6  sine 25 Hz, amplitude 120000 swelling and fading over 25 s\n"
        "  7  slow wave of 50 s, amplitude 2500000 (the averages follow it)\n"
        "  8  sine 1 Hz, amplitude 60000, on a drift of 20 s, amplitude 400000\n"
        "Every channel but 4 gets uniform noise in [-LEVEL, LEVEL].\n"
        "A count of these signals stands for 0.02 uV: export them with\n"
        "sensor-export --scale 0.02 --unit uV.\n",
    .footer = "See sensor-stream(1).\n",
    .maxOperands = 1,
};

// This is signal time, which fixes the sample values; --rate only changes how fast the frames
// leave.
constexpr double sampleRate = framesPerSecond;
constexpr double pi = 3.14159265358979323846;

struct Options {
    uint64_t frames = 0;
    uint64_t seed = 1;
    uint64_t noise = 200;
    // 0 means no markers; the option itself takes 1 or more, so only the default gives it.
    uint64_t markerEvery = 0;
    // 0 means unpaced; parseOptions refuses a given rate that is not above 0.
    double rate = 0.0;
};

// splitmix64: small, fast, and the same sequence on every machine.
uint64_t nextRandom(uint64_t& state)
{
    // The state only steps by a constant, wrapping modulo 2^64, and the mixing below touches the
    // result alone, so the sequence depends on nothing but the seed and the number of draws.
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Maps one draw to a whole number in [-level, level]: level 200 gives a span of 401, a remainder
// of 0 to 400, and so -200 to 200. Level 0 draws nothing and leaves the state as it was.
int64_t noiseSample(uint64_t& state, int64_t level)
{
    if (level == 0) {
        return 0;
    }
    const auto span = static_cast<uint64_t>(2 * level + 1);
    return static_cast<int64_t>(nextRandom(state) % span) - level;
}

int64_t sine(double t, double hz, double amplitude)
{
    return std::llround(amplitude * std::sin(2.0 * pi * hz * t));
}

int32_t clampSample(int64_t v)
{
    return static_cast<int32_t>(v < sampleMin ? sampleMin : (v > sampleMax ? sampleMax : v));
}

// Works out one frame's eight samples. The clean signals depend on the frame number alone, but the
// noise state carries over from frame to frame, so the same bytes come out only when frames are
// made in order from 0.
void channelValues(uint64_t frame, uint64_t& state, int64_t noise, int32_t* values)
{
    const double t = static_cast<double>(frame) / sampleRate;
    // At 250 frames per second, frames 0 to 1249 are in the burst, frame 1250 (t = 5) is out, and
    // the next burst starts at frame 5000.
    const bool inBurst = std::fmod(t, 20.0) < 5.0;
    // The factor runs from 0.2 to 1.0, so channel 1 swings between amplitudes 160000 and 800000;
    // swell6 runs from 0.4 to 1.0.
    const double swell1 = 0.6 + 0.4 * std::sin(2.0 * pi * t / 40.0);
    const double swell6 = 0.7 + 0.3 * std::sin(2.0 * pi * t / 25.0);
    const int64_t clean[8] = {
        sine(t, 10.0, 800000.0 * swell1),
        sine(t, 6.0, 300000.0),
        sine(t, 2.0, 1500000.0),
        100000,
        inBurst ? sine(t, 40.0, 1000000.0) : 0,
        sine(t, 25.0, 120000.0 * swell6),
        sine(t, 1.0 / 50.0, 2500000.0),
        sine(t, 1.0, 60000.0) + sine(t, 1.0 / 20.0, 400000.0),
    };
    for (int c = 0; c < 8; ++c) {
        // Index 3 is channel 4, the flat one. It takes no draw, so a noisy frame advances the
        // state seven times; another draw here would change all the noise after it.
        const int64_t n = c == 3 ? 0 : noiseSample(state, noise);
        values[c] = clampSample(clean[c] + n);
    }
}

void encodeFrame(const int32_t* values, unsigned char* frame)
{
    std::memset(frame, 0, 26);
    for (int c = 1; c <= 8; ++c) {
        // The mask keeps the low 24 bits of the two's complement: -2 becomes FF FF FE, and channel
        // 4's 100000 becomes 01 86 A0 at bytes 10 to 12.
        const auto u = static_cast<uint32_t>(values[c - 1]) & 0xFFFFFFU;
        frame[static_cast<size_t>(3 * c - 2)] = static_cast<unsigned char>(u >> 16);
        frame[static_cast<size_t>(3 * c - 1)] = static_cast<unsigned char>(u >> 8);
        frame[static_cast<size_t>(3 * c)] = static_cast<unsigned char>(u);
    }
}

bool parseUnsigned(std::string_view text, uint64_t& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters such as "250x"; a sign, a leading blank or a
    // number too large for 64 bits fails in from_chars.
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

bool parseDouble(std::string_view text, double& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

Step parseOptions(int argc, char** argv, Options& options)
{
    std::optional<std::string> rate;
    const ToolOption table[] = {
        optionNumber("seed", "S", options.seed, 0, UINT64_MAX, "takes a whole number",
                     "seed of the noise (default 1); the same seed gives the\nsame bytes"),
        optionNumber("noise", "LEVEL", options.noise, 0, 1000000, "takes 0 to 1000000",
                     "noise level in counts, 0 to 1000000 (default 200)"),
        optionNumber("marker-every", "K", options.markerEvery, 1, UINT64_MAX, "takes 1 or more",
                     "write the sync marker \"#################\\n\" before the\n"
                     "first frame and before every K-th frame after it"),
        optionText("rate", "FPS", rate,
                   "pace the frames in real time, FPS frames per second\n"
                   "(250 is the sensor's rate); by default as fast as possible"),
    };
    std::vector<std::string> operands;
    if (const Step step = readToolArguments(argc, argv, tool, table, operands); step != Step::done) {
        return step;
    }
    // from_chars also reads "nan" and "inf": the negated comparison catches the first, the upper
    // limit the second.
    if (rate && (!parseDouble(*rate, options.rate) || !(options.rate > 0.0) || options.rate > 1e9)) {
        return usageError(tool, "--rate takes frames per second above 0, not " + *rate);
    }
    if (operands.empty()) {
        return usageError(tool, "missing the number of frames");
    }
    if (!parseUnsigned(operands[0], options.frames)) {
        return usageError(tool, "FRAMES takes a whole number, not " + operands[0]);
    }
    return Step::done;
}

void sleepUntilFrame(const timespec& start, uint64_t frame, double rate)
{
    // Counted from the start and not from the previous frame, so a late frame does not delay those
    // after it. Frame 375 at 250 per second is due 1.5 s after the start.
    const double offset = static_cast<double>(frame) / rate;
    const auto seconds = static_cast<time_t>(offset);
    timespec deadline = start;
    deadline.tv_sec += seconds;
    deadline.tv_nsec += static_cast<long>((offset - static_cast<double>(seconds)) * 1e9);
    // Both parts are below one second, so a single carry is enough: 0.7 s + 0.5 s becomes 0.2 s
    // and one second more.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    sleepUntil(deadline);
}

// Standard output, written through the OS layer a buffer at a time.
struct Output {
    char bytes[1 << 16];
    size_t held = 0;
    int err = 0;  // the first failed write; nothing more is written
};

void flushOutput(Output& out)
{
    if (out.err == 0 && out.held > 0) {
        out.err = writeAll(STDOUT_FILENO, out.bytes, out.held);
    }
    // Emptied after a failure too, so that put has room again; the bytes are dropped and err keeps
    // the first error.
    out.held = 0;
}

// The length must not exceed the whole buffer, as only what is already held gets flushed to make
// room.
void put(Output& out, const void* data, size_t length)
{
    if (out.held + length > sizeof out.bytes) {
        flushOutput(out);
    }
    std::memcpy(out.bytes + out.held, data, length);
    out.held += length;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    const Step parsed = parseOptions(argc, argv, options);
    if (parsed != Step::done) {
        return exitStatus(parsed);
    }
    const bool paced = options.rate > 0.0;
    // Static, to keep the 64 KiB buffer off the stack.
    static Output out;
    static constexpr char marker[] = "#################\n";
    uint64_t state = options.seed;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (uint64_t i = 0; i < options.frames && out.err == 0; ++i) {
        int32_t values[8];
        unsigned char frame[26];
        channelValues(i, state, static_cast<int64_t>(options.noise), values);
        encodeFrame(values, frame);
        if (paced) {
            sleepUntilFrame(start, i, options.rate);
        }
        // With K = 100 the marker precedes frames 0, 100 and 200. It is put after the sleep, so it
        // leaves together with its frame.
        if (options.markerEvery != 0 && i % options.markerEvery == 0) {
            put(out, marker, sizeof marker - 1);
        }
        put(out, frame, sizeof frame);
        // Without this flush a paced stream would leave in lumps of 2520 frames, about 10 s at 250
        // per second.
        if (paced) {
            flushOutput(out);
        }
    }
    // Writes the last partly filled buffer; its failure is seen only by the check below, after the
    // loop.
    flushOutput(out);
    if (out.err != 0) {
        reportFailure("write", "standard output", out.err);
        return exitStatus(Step::failed);
    }
    return 0;
}
