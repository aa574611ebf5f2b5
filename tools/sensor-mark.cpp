// sensor-mark: appends event marks to events.csv in the working directory,
// one whole line each, stamped with the wall clock that stamps the rows.
//
//   sensor-mark [--workdir DIR] [--at MS] TEXT...
//   sensor-mark [--workdir DIR] -
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "eventLine.hpp"
#include "eventsFile.hpp"
#include "fileIo.hpp"
#include "version.hpp"

namespace {

constexpr char usage[] =
    "usage: sensor-mark [--workdir DIR] [--at MS] TEXT...\n"
    "       sensor-mark [--workdir DIR] -\n";

constexpr char help[] =
    "Appends an event to DIR/events.csv (DIR defaults to .): the wall-clock time\n"
    "in milliseconds since the epoch, the clock that stamps the rows, and the\n"
    "TEXT words joined by spaces. With -, every line of standard input is one\n"
    "event, stamped when it arrives and written at once.\n"
    "A text is 1 to 200 printable UTF-8 characters.\n"
    "\n"
    "  --workdir DIR  the working directory of the recording (default .)\n"
    "  --at MS        the event's time in milliseconds since the epoch, for\n"
    "                 marks made afterwards (not with -)\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "See sensor-mark(1).\n";

// A line of standard input longer than this is refused unread: 200
// characters of UTF-8 take at most 800 bytes.
constexpr size_t maxLineBytes = 1024;

constexpr char textRule[] = "a mark's text must be 1 to 200 printable UTF-8 characters";

struct Arguments {
    std::string workDir = ".";
    bool atGiven = false;
    int64_t atMs = 0;
    bool fromInput = false;
    std::string text;  // the TEXT words joined by spaces
};

int usageError(const std::string& message)
{
    std::fprintf(stderr, "sensor-mark: %s\n", message.c_str());
    std::fputs(usage, stderr);
    return 2;
}

// 0 when the arguments are good, 1 after --help or --version, 2 after a
// usage error or a refused text.
int parseArguments(int argc, char** argv, Arguments& args)
{
    static const option options[] = {{"workdir", required_argument, nullptr, 'w'},
                                     {"at", required_argument, nullptr, 'a'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'v'},
                                     {nullptr, 0, nullptr, 0}};
    opterr = 0;
    // "+": options come first, so that a text may hold a word that starts with '-'.
    for (int c = getopt_long(argc, argv, "+:h", options, nullptr); c != -1;
         c = getopt_long(argc, argv, "+:h", options, nullptr)) {
        if (c == 'h') {
            std::fputs(usage, stdout);
            std::fputs(help, stdout);
            return 1;
        }
        if (c == 'v') {
            std::printf("sensor-mark %s\n", pipelineVersion);
            return 1;
        }
        if (c == 'w') {
            args.workDir = optarg;
        } else if (c == 'a') {
            const char* end = optarg + std::strlen(optarg);
            const auto [stop, ec] = std::from_chars(optarg, end, args.atMs);
            if (ec != std::errc{} || stop != end || args.atMs < 0 || *optarg == '-') {
                return usageError(std::string("--at needs milliseconds since the epoch, not ") + optarg);
            }
            args.atGiven = true;
        } else if (c == ':') {
            return usageError(std::string(argv[optind - 1]) + " needs a value");
        } else {
            return usageError(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind == argc) {
        return usageError("no text to mark");
    }
    args.fromInput = optind + 1 == argc && std::strcmp(argv[optind], "-") == 0;
    if (args.fromInput && args.atGiven) {
        return usageError("--at gives the time of one mark, not of standard input's");
    }
    for (int i = optind; i < argc && !args.fromInput; ++i) {
        args.text += (i == optind ? "" : " ") + std::string(argv[i]);
    }
    if (!args.fromInput) {
        if (const std::string refusal = eventTextRefusal(args.text); !refusal.empty()) {
            std::fprintf(stderr, "sensor-mark: %s: %s\n", textRule, refusal.c_str());
            return 2;
        }
    }
    return 0;
}

int64_t nowMs()
{
    timespec now{};
    timespec_get(&now, TIME_UTC);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void writeFailure(const std::string& path, int err)
{
    std::fprintf(stderr, "sensor-mark: cannot write %s: %s\n", path.c_str(), errorString(err).c_str());
}

// Marks each line of standard input as it arrives. 0 when all were
// written, 2 when some were refused (the others are written), 1 after a
// failure to write or to read, which ends it.
int markInput(int fd, const std::string& path)
{
    int status = 0;
    long lineNumber = 0;
    std::string line;
    bool tooLong = false;  // the current line passed maxLineBytes: refused unread
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            std::fprintf(stderr, "sensor-mark: cannot read standard input: %s\n", std::strerror(errno));
            return 1;
        }
        // Every line that ends in this chunk arrived now; at the end of the
        // input a last line without its newline is marked too.
        const int64_t arrived = nowMs();
        const std::string_view data(chunk, static_cast<size_t>(got));
        for (size_t at = 0; at <= data.size();) {
            const size_t newline = data.find('\n', at);
            const bool ends = newline != std::string_view::npos || (got == 0 && (!line.empty() || tooLong));
            const std::string_view piece =
                data.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at);
            tooLong = tooLong || line.size() + piece.size() > maxLineBytes;
            if (!tooLong) {
                line.append(piece);
            }
            if (!ends) {
                break;
            }
            ++lineNumber;
            const std::string refusal =
                tooLong ? "it holds more than " + std::to_string(maxLineBytes) + " bytes" : eventTextRefusal(line);
            if (!refusal.empty()) {
                std::fprintf(stderr, "sensor-mark: standard input line %ld: %s: %s\n", lineNumber, textRule,
                             refusal.c_str());
                status = 2;
            } else if (const int err = appendEventLine(fd, eventLine({arrived, line})); err != 0) {
                writeFailure(path, err);
                return 1;
            }
            line.clear();
            tooLong = false;
            if (newline == std::string_view::npos) {
                break;
            }
            at = newline + 1;
        }
        if (got == 0) {
            return status;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    const int parsed = parseArguments(argc, argv, args);
    if (parsed != 0) {
        return parsed == 1 ? 0 : 2;
    }
    const std::string path = eventsPath(args.workDir);
    int fd = -1;
    if (const int err = openEventsForAppend(path, fd); err != 0) {
        writeFailure(path, err);
        return 1;
    }
    int status = 0;
    if (args.fromInput) {
        status = markInput(fd, path);
    } else if (const int err = appendEventLine(fd, eventLine({args.atGiven ? args.atMs : nowMs(), args.text}));
               err != 0) {
        writeFailure(path, err);
        status = 1;
    }
    if (close(fd) != 0 && status != 1) {
        writeFailure(path, errno);
        status = 1;
    }
    return status;
}
