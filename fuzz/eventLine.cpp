// Arbitrary bytes as one line of events.csv, and as the text of a mark: a
// line read as an event holds a time and a text that the rules take, and
// the line written for it reads back as the same event; a text the rules
// take is written as a line that reads back whole.
#include <cstdint>
#include <string>
#include <string_view>

#include "eventLine.hpp"
#include "fuzzSupport.hpp"

namespace {

// Whether `line`, written by eventLine, reads back as `event`.
bool readsBack(const std::string& line, const Event& event)
{
    Event again;
    return !line.empty() && line.back() == '\n' &&
           parseEventLine(std::string_view(line).substr(0, line.size() - 1), again) && again.ms == event.ms &&
           again.text == event.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace fuzz_support;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Event event;
    if (parseEventLine(bytes, event)) {
        check(!eventTextRefusal(event.text), "an event read holds a text the rules take");
        check(eventTimeInRange(event.ms), "and a time of the rows' clock");
        check(readsBack(eventLine(event), event), "and its line reads back as the same event");
    }
    if (!eventTextRefusal(bytes)) {
        const Event mark{lastEventMs, std::string(bytes)};
        check(readsBack(eventLine(mark), mark), "a text the rules take is written as a line that reads back whole");
    }
    return 0;
}
