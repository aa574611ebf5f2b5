#include "resultMatch.hpp"
#include "fileIo.hpp"

#include <cerrno>

#include "workspace.hpp"

namespace {

// How many lines the match looks ahead, on either side.
constexpr size_t window = 32;

// Reads lines of the file until `want` are held or it ends. A line too
// long is told at once and not held.
void readAhead(ResultMatch& m, size_t want, CheckReport& report)
{
    while (m.fd >= 0 && m.actual.size() < want) {
        std::string_view line;
        const int got = readBoundedLine(m.lines, line);
        if (got == 0 || got == ioLineTooLong) {
            ++m.summary->lines;
        }
        if (got == 0) {
            m.actual.push_back({m.summary->lines, std::string(line)});
        } else if (got == ioLineTooLong) {
            addFinding(report, "unparsable",
                       m.summary->name + " line " + std::to_string(m.summary->lines) + " is not a result line");
        } else {
            m.err = got == ioEndOfFile ? 0 : got;
            closeFile(m.fd);
            m.fd = -1;
        }
    }
}

// The channel (from 1) of the first value that differs between two lines,
// whatever their count of values: a line that differs may be torn.
size_t firstDifferingChannel(const std::string& a, const std::string& b)
{
    size_t channel = 1;
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        const size_t endA = a.find(resultSeparator, i);
        const size_t endB = b.find(resultSeparator, j);
        if (a.compare(i, endA - i, b, j, endB - j) != 0 || endA == std::string::npos || endB == std::string::npos) {
            return channel;
        }
        i = endA + resultSeparator.size();
        j = endB + resultSeparator.size();
        ++channel;
    }
}

void missing(ResultMatch& m, CheckReport& report)
{
    addFinding(report, "missing",
               rawDataFileName(m.expected.front().file) + ": its " + m.summary->name + " line is missing");
    m.expected.pop_front();
}

void stray(ResultMatch& m, CheckReport& report)
{
    addFinding(report, "stray",
               m.summary->name + " line " + std::to_string(m.actual.front().number) +
                   " matches no raw data file (another run's?)");
    m.actual.pop_front();
}

// Where `text` stands among the first `window` entries after the front of
// `lines`, from 1; 0 when it is not there.
template <typename Lines, typename Text>
size_t aheadAt(const Lines& lines, const std::string& text, Text textOf)
{
    for (size_t k = 1; k < lines.size() && k <= window; ++k) {
        if (textOf(lines[k]) == text) {
            return k;
        }
    }
    return 0;
}

// Decides the expected line at the front.
void step(ResultMatch& m, CheckReport& report)
{
    readAhead(m, window + 1, report);
    if (m.actual.empty()) {
        missing(m, report);
        return;
    }
    const ExpectedLine& e = m.expected.front();
    const ActualLine& a = m.actual.front();
    if (a.text == e.text) {
        ++m.summary->matched;
        m.expected.pop_front();
        m.actual.pop_front();
        return;
    }
    // The expected line further on in the file: the lines before it are
    // strays. The file's line further on among the expected ones: the
    // lines expected before it are missing. Whichever is nearer.
    const size_t inFile = aheadAt(m.actual, e.text, [](const ActualLine& l) -> const std::string& { return l.text; });
    const size_t inExpected =
        aheadAt(m.expected, a.text, [](const ExpectedLine& l) -> const std::string& { return l.text; });
    if (inFile > 0 && (inExpected == 0 || inFile <= inExpected)) {
        for (size_t k = 0; k < inFile; ++k) {
            stray(m, report);
        }
        return;
    }
    if (inExpected > 0) {
        for (size_t k = 0; k < inExpected; ++k) {
            missing(m, report);
        }
        return;
    }
    addFinding(report, "differs",
               m.summary->name + " line " + std::to_string(a.number) + " differs from the line of " +
                   rawDataFileName(e.file) + " (channel " + std::to_string(firstDifferingChannel(a.text, e.text)) +
                   ")");
    m.expected.pop_front();
    m.actual.pop_front();
}

}  // namespace

int openResultMatch(ResultMatch& match, const std::string& path, ResultFileSummary& summary)
{
    match.summary = &summary;
    match.expected.clear();
    match.actual.clear();
    match.err = 0;
    const int err = openRegularFile(path.c_str(), match.fd);
    if (err != 0) {
        match.fd = -1;
        return err == ENOENT ? 0 : err;
    }
    startLineReader(match.lines, match.fd, match.buffer, sizeof match.buffer);
    return 0;
}

void expectResultLine(ResultMatch& match, int file, std::string text, CheckReport& report)
{
    match.expected.push_back({file, std::move(text)});
    while (match.expected.size() > window) {
        step(match, report);
    }
}

int finishResultMatch(ResultMatch& match, CheckReport& report)
{
    while (!match.expected.empty()) {
        step(match, report);
    }
    for (readAhead(match, 1, report); !match.actual.empty(); readAhead(match, 1, report)) {
        stray(match, report);
    }
    return match.err;
}
