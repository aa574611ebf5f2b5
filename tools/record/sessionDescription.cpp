/*
 * Replaces the subject in a description's text, and reads a file whole into memory under a size
 * limit. withSubject walks the text line by line, drops the lines givesSubject recognises and puts
 * its own last. The two public functions share no state, and the reader hands over the bytes
 * without interpreting them.
 */
#include "sessionDescription.hpp"

#include <unistd.h>

#include <cerrno>

#include "fileIo.hpp"

namespace {

std::string_view trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// True for a line that gives the subject, as the description's reader reads
// keys: blanks around the key, a comment only where the line starts with '#'.
bool givesSubject(std::string_view line)
{
    const std::string_view content = trimmed(line);
    if (content.empty() || content.front() == '#') {
        return false;
    }
    const size_t equals = content.find('=');
    return equals != std::string_view::npos && trimmed(content.substr(0, equals)) == "subject";
}

}  // namespace

std::string withSubject(std::string_view text, const std::string& subject)
{
    if (subject.empty()) {
        return std::string(text);
    }
    std::string kept;
    // The 12 are "subject = " (10), its newline, and one more for a last line that lacks its own.
    kept.reserve(text.size() + subject.size() + 12);
    for (size_t at = 0; at < text.size();) {
        const size_t newline = text.find('\n', at);
        const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        const std::string_view line = text.substr(at, end - at);
        if (!givesSubject(line)) {
            kept += line;
        }
        at = end;
    }
    // Without this, an unfinished last line would run into the subject line.
    if (!kept.empty() && kept.back() != '\n') {
        kept += '\n';
    }
    return kept + "subject = " + subject + "\n";
}

int readWholeFile(const char* path, size_t most, std::string& text)
{
    int fd = -1;
    const int openErr = openRegularFile(path, fd);
    if (openErr != 0) {
        return openErr;
    }
    text.clear();
    char buffer[8192];
    for (;;) {
        size_t got = 0;
        const int err = readSome(fd, buffer, sizeof buffer, got);
        if (err != 0 || got == 0) {
            closeFile(fd);
            return err;
        }
        // `text` never holds more than `most`, so the subtraction cannot wrap: with `most` 10000
        // and 8192 held, 1808 more bytes fit and 1809 give EFBIG.
        if (got > most - text.size()) {
            closeFile(fd);
            return EFBIG;
        }
        text.append(buffer, got);
    }
}
