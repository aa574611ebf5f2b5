// Tests of the units behind the monitor's server: plain decimal
// parameters, the names --allow-host takes, the Origin a mark may come
// from, the marks posted, and the history read back from a run's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "historyRead.hpp"
#include "markPost.hpp"
#include "plainDecimal.hpp"
#include "requestHost.hpp"
#include "scratchWorkspace.hpp"

namespace {

using testing_support::Workspace;

TEST(MonitorParameters, PlainDecimalDigitsOnly)
{
    struct Case {
        const char* text;
        bool read;
        int64_t value;
    };
    // Leading zeros are allowed, but a sign, a space, a point or an exponent is not. The largest
    // value accepted here is 999999999999999999. One more is refused although it would fit 64
    // bits.
    const Case cases[] = {
        {"0", true, 0},
        {"5", true, 5},
        {"007", true, 7},
        {"1766678400000", true, 1766678400000},
        {"999999999999999999", true, 999999999999999999},
        {"", false, 0},
        {"abc", false, 0},
        {"5abc", false, 0},
        {"abc5", false, 0},
        {"-5", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"1.5", false, 0},
        {"1e3", false, 0},
        {"0x10", false, 0},
        {"1000000000000000000", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at -1, which no accepted case yields, so the check below shows both that a good
        // text sets the value and that a refused one leaves it untouched.
        int64_t value = -1;
        EXPECT_EQ(readPlainDecimal(c.text, value), c.read);
        EXPECT_EQ(value, c.read ? c.value : -1);
    }
}

TEST(MonitorHost, AllowedNamesAreThoseAHostCanCarry)
{
    struct Case {
        const char* name;
        bool allowed;
    };
    // The name comes without a port, so "a:80" is refused, while an IPv6 address keeps its colons
    // inside brackets. The brackets must be closed and hold an address: "[zz]" and "[]" fail.
    // Bytes outside ASCII are refused as well.
    const Case cases[] = {
        {"tunnel.example", true}, {"my-box_1", true}, {"[::1]", true},
        {"[fe80::1]", true},      {"10.0.0.2", true}, {"", false},
        {"a:80", false},          {" ", false},       {"\n", false},
        {"a b", false},           {"a/b", false},     {"[::1", false},
        {"[zz]", false},          {"[]", false},      {"a\tb", false},
        {"a@b", false},           {"\x7f", false},    {"\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(allowedHostName(c.name), c.allowed);
    }
}

TEST(MonitorHost, TheOriginOfTheMonitorsOwnPageOnly)
{
    // The monitor is at port 8250 and one more name is allowed, which stands for a host the page
    // may be reached through.
    const ServedHost served{"127.0.0.1", 8250, {"tunnel.example"}};
    struct Case {
        const char* origin;
        const char* host;
        bool admitted;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8250", "127.0.0.1:8250", true},
        {"http://localhost:8250", "localhost:8250", true},
        {"http://LOCALHOST:8250", "localhost:8250", true},
        {"http://[::1]:8250", "[::1]:8250", true},
        {"https://tunnel.example", "tunnel.example", true},
        {"http://tunnel.example:9000", "tunnel.example:9000", true},
        {"http://localhost:8250", "127.0.0.1:8250", false},
        {"http://127.0.0.1:8251", "127.0.0.1:8250", false},
        {"http://127.0.0.1:8251", "127.0.0.1:8251", false},
        {"http://evil.example", "evil.example", false},
        {"http://evil.example", "127.0.0.1:8250", false},
        {"http://127.0.0.1:8250/", "127.0.0.1:8250", false},
        {"ftp://127.0.0.1:8250", "127.0.0.1:8250", false},
        {"null", "127.0.0.1:8250", false},
        {"", "127.0.0.1:8250", false},
        {"http://127.0.0.1:8250.evil.example", "127.0.0.1:8250", false},
        {"127.0.0.1:8250", "127.0.0.1:8250", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " for " + c.host);
        EXPECT_EQ(originAdmitted(c.origin, c.host, served), c.admitted);
    }
}

// Reads every byte as it is, line ends included. A file that cannot be opened gives an empty
// string, so absence has to be checked with exists.
std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MonitorMarks, OnlyTheOwnPagesPostIsWritten)
{
    const Workspace ws;
    // Taking marks is switched on, no further host is allowed, and the token is left empty for
    // newMarkToken to fill in.
    MarkTaking taking{true, {"127.0.0.1", 8250, {}}, {}, ws.work.string()};
    ASSERT_TRUE(newMarkToken(taking.token));
    EXPECT_EQ(taking.token.size(), 32U);
    std::string other;
    ASSERT_TRUE(newMarkToken(other));
    EXPECT_NE(other, taking.token);
    EXPECT_EQ(markTokenCookieValue(8250, "ab12"), "mark_token_8250=ab12; HttpOnly; SameSite=Strict; Path=/");
    // Two monitors of one machine: a browser would keep only one cookie of one name.
    EXPECT_NE(markTokenCookie(8250), markTokenCookie(8251));

    // As long as a real token, so the refusal must come from the content and not from the length.
    const std::string wrongToken(32, '0');
    // The one post that is right in every respect. It holds a pointer into taking.token, so that
    // string must not be changed as long as this post or a copy of it is in use.
    const MarkPost own{"127.0.0.1:8250",   "http://127.0.0.1:8250",      taking.token.c_str(),
                       "application/json", R"({"text": "stimulus on"})", false};
    struct Case {
        const char* name;
        MarkPost post;
        unsigned status;
    };
    // Copies the good post and changes one thing, so that each case is refused for that thing
    // alone.
    const auto with = [&own](auto change) {
        MarkPost post = own;
        change(post);
        return post;
    };
    // Status 400 is kept for a well-formed post whose text breaks the rules for marks; the other
    // cases get 403. The zero byte case gives its length of 15, 13 for the object and 2 for what
    // follows, because a plain literal would end at the zero byte. The control byte is written as
    // a JSON escape, so it shows up only once the body has been parsed.
    const Case cases[] = {
        {"a foreign Origin", with([](MarkPost& p) { p.origin = "http://evil.example"; }), 403},
        {"no Origin", with([](MarkPost& p) { p.origin = nullptr; }), 403},
        {"no token", with([](MarkPost& p) { p.token = nullptr; }), 403},
        {"a wrong token", with([&wrongToken](MarkPost& p) { p.token = wrongToken.c_str(); }), 403},
        {"a wrong Host", with([](MarkPost& p) { p.host = "evil.example"; }), 403},
        {"no content type", with([](MarkPost& p) { p.contentType = nullptr; }), 403},
        {"text/plain", with([](MarkPost& p) { p.contentType = "text/plain"; }), 403},
        {"application/jsonx", with([](MarkPost& p) { p.contentType = "application/jsonx"; }), 403},
        {"application/json and more", with([](MarkPost& p) { p.contentType = "application/json x"; }), 403},
        {"application/json, text/plain", with([](MarkPost& p) { p.contentType = "application/json, text/plain"; }),
         403},
        {"a zero byte, then more", with([](MarkPost& p) { p.body = std::string_view("{\"text\": \"a\"}\0{", 15); }),
         403},
        {"a body too long", with([](MarkPost& p) { p.bodyTooLong = true; }), 403},
        {"no JSON", with([](MarkPost& p) { p.body = "{text"; }), 403},
        {"a number", with([](MarkPost& p) { p.body = R"({"text": 5})"; }), 403},
        {"another key", with([](MarkPost& p) { p.body = R"({"text": "a", "ms": 1})"; }), 403},
        {"an empty text", with([](MarkPost& p) { p.body = R"({"text": ""})"; }), 400},
        {"a control byte", with([](MarkPost& p) { p.body = R"({"text": "a\u001bb"})"; }), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MarkAnswer answer = takeMark(c.post, taking, 1000);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_TRUE(answer.document.contains("error"));
        // Checked after each case, so the first post that writes something in spite of its refusal
        // is named by the trace.
        EXPECT_FALSE(std::filesystem::exists(ws.work / "events.csv"));
    }
    EXPECT_EQ(takeMark(with([](MarkPost& p) { p.body = R"({"text": ""})"; }), taking, 1000).document["error"],
              "it is empty");
    // Both sides are empty here and would compare as equal. A monitor without a token must still
    // refuse the post.
    MarkTaking noToken = taking;
    noToken.token.clear();
    EXPECT_EQ(takeMark(with([](MarkPost& p) { p.token = ""; }), noToken, 1000).status, 403U);
    // With no working directory even the right post gets 503, as there is nowhere to write the
    // mark.
    MarkTaking none = taking;
    none.workDir.clear();
    EXPECT_EQ(takeMark(own, none, 1000).status, 503U);
    // Switched off, the same post is refused with 403 although the token and the directory are in
    // place.
    taking.taken = false;
    EXPECT_EQ(takeMark(own, taking, 1000).status, 403U);
    EXPECT_FALSE(std::filesystem::exists(ws.work / "events.csv"));

    taking.taken = true;
    // These go to the monitor without a working directory: 503 shows that the content type got
    // past the check that answers 403, and no mark is written that would disturb the comparison of
    // the whole file below.
    for (const char* type : {"application/json ; charset=utf-8", "Application/JSON", "application/json\t"}) {
        SCOPED_TRACE(type);
        const MarkAnswer typed = takeMark(with([type](MarkPost& p) { p.contentType = type; }), none, 1000);
        EXPECT_EQ(typed.status, 503U) << typed.document;
    }
    // The stamp is the time handed to takeMark, not one from the post. It comes back in the answer
    // and stands in the file.
    const MarkAnswer answer =
        takeMark(with([](MarkPost& p) { p.contentType = "application/json; charset=utf-8"; }), taking, 1766678400123);
    EXPECT_EQ(answer.status, 200U);
    EXPECT_EQ(answer.document, nlohmann::json({{"ms", 1766678400123}, {"text", "stimulus on"}}));
    // The whole file is compared, so this is also the proof that none of the posts before left a
    // mark.
    EXPECT_EQ(fileText(ws.work / "events.csv"), "1766678400123,\"stimulus on\"\n");
}

TEST(MonitorMarks, AFailedWriteIsAnError)
{
    const Workspace ws;
    // A directory in the place of events.csv lets the post pass all its checks and fail only at
    // the writing.
    std::filesystem::create_directory(ws.work / "events.csv");
    const MarkTaking taking{true, {"127.0.0.1", 8250, {}}, "t", ws.work.string()};
    const MarkAnswer answer = takeMark(
        {"127.0.0.1:8250", "http://127.0.0.1:8250", "t", "application/json", R"({"text": "x"})", false}, taking, 1000);
    EXPECT_EQ(answer.status, 500U);
    EXPECT_TRUE(answer.document.contains("error"));

    // A working directory with no raw data directory beside it is no workspace.
    std::filesystem::remove_all(ws.raw);
    // The directory from the first half must go too, or the second post could fail because of it
    // and not because of the missing raw data directory.
    std::filesystem::remove(ws.work / "events.csv");
    const MarkAnswer gone = takeMark(
        {"127.0.0.1:8250", "http://127.0.0.1:8250", "t", "application/json", R"({"text": "x"})", false}, taking, 1000);
    EXPECT_EQ(gone.status, 500U);
    EXPECT_FALSE(std::filesystem::exists(ws.work / "events.csv"));
}

// The low 32 bits of `ms`, as a raw row carries them.
int32_t lowBits(int64_t ms)
{
    // Going through unsigned types keeps the value modulo 2 to the power 32. The result can be
    // negative: 2147483648 becomes -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms)));
}

// Writes files of 500 rows stamped `stamps`, channel 1 holding the row's index.
int32_t writeRun(const Workspace& ws, const std::vector<int64_t>& stamps)
{
    // Files are numbered from 1: rows 0 to 499 go to file 1, row 500 opens file 2, and 1500 rows
    // make 3 files. The number of the last file is returned, 0 for no rows. Rows are appended, so
    // a second call in the same workspace would add to the files of the first.
    int32_t files = 0;
    for (size_t i = 0; i < stamps.size(); ++i) {
        if (i % 500 == 0) {
            ++files;
        }
        std::ofstream(ws.rawFile(files), std::ios::app) << lowBits(stamps[i]) << "," << i << ",2,3,4,5,6,7,8\n";
    }
    return files;
}

TEST(MonitorHistory, TheRowsGapsAndMarksOfASpan)
{
    const Workspace ws;
    // Across the 32-bit wrap of the stamps, 4 ms a row, a gap of 2 s before row 600.
    const int64_t base = (int64_t{1} << 42) + (int64_t{1} << 31) - 2000;
    std::vector<int64_t> stamps;
    for (int64_t i = 0; i < 1500; ++i) {
        // Row 599 lies at base + 2396 and row 600 at base + 4400, so the gap expected below is
        // 2004 ms: the 2000 added and the usual 4.
        stamps.push_back(base + 4 * i + (i >= 600 ? 2000 : 0));
    }
    const int32_t files = writeRun(ws, stamps);
    // The marks are out of order on purpose: the one at row 650 stands last in the file, but has
    // to come before "second" in the result. The line that is no event is passed over.
    std::ofstream(ws.work / "events.csv") << stamps[5] << ",\"first\"\n"
                                          << stamps[700] << ",\"second\"\nnot an event\n"
                                          << stamps[650] << ",\"made afterwards\"\n";
    // A left-over file of an earlier run past the last one is not read.
    std::ofstream(ws.rawFile(files + 1)) << lowBits(stamps[100]) << ",9,9,9,9,9,9,9,9\n";
    const HistorySource source{ws.raw.string(), files, (ws.work / "events.csv").string()};

    struct Case {
        const char* name;
        int64_t end;
        int64_t span;
        int first;  // the first row expected, -1 for none
        int last;
        std::vector<HistoryGap> gaps;
        std::vector<std::string> marks;
    };
    // A span leaves out its lower end and takes in its upper one. With 400 ms up to row 1499, row
    // 1399 lies exactly 400 before and is out, so 100 rows remain from 1400. A gap belongs to the
    // row after it: it is given when row 600 is in the span although row 599 is not, and left out
    // in "across files", which starts at 601.
    const std::vector<Case> cases = {
        {"the start", stamps[10], 20000, 0, 10, {}, {"first"}},
        {"one row", stamps[10], 1, 10, 10, {}, {}},
        {"across the gap", stamps[610], 2100, 586, 610, {{stamps[600], 2004}}, {}},
        {"the gap at the start", stamps[605], stamps[605] - stamps[599], 600, 605, {{stamps[600], 2004}}, {}},
        {"the end", stamps[1499], 400, 1400, 1499, {}, {}},
        {"across files", stamps[1100], 2000, 601, 1100, {}, {"made afterwards", "second"}},
        {"before the run", stamps[0] - 1, 20000, -1, -1, {}, {}},
        {"after the run", stamps[1499] + 30000, 20000, -1, -1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        History history;
        std::string failed;
        ASSERT_EQ(readHistory(source, c.end, c.span, history, failed), 0);
        std::vector<int64_t> got;
        for (const HistoryRow& r : history.rows) {
            got.push_back(r.ms);
            EXPECT_EQ(r.samples[1], 2);
            // Channel 1 holds the index of the row, so this ties each restored stamp to the row it
            // was written for.
            EXPECT_EQ(stamps[static_cast<size_t>(r.samples[0])], r.ms);
        }
        const std::vector<int64_t> want =
            c.first < 0 ? std::vector<int64_t>{}
                        : std::vector<int64_t>(stamps.begin() + c.first, stamps.begin() + c.last + 1);
        EXPECT_EQ(got, want);
        // The sizes must agree before the loop below uses the same index in both lists.
        ASSERT_EQ(history.gaps.size(), c.gaps.size());
        for (size_t i = 0; i < c.gaps.size(); ++i) {
            EXPECT_EQ(history.gaps[i].ms, c.gaps[i].ms);
            EXPECT_EQ(history.gaps[i].lengthMs, c.gaps[i].lengthMs);
        }
        std::vector<std::string> marks;
        for (const Event& e : history.marks) {
            marks.push_back(e.text);
        }
        EXPECT_EQ(marks, c.marks);
    }
}

TEST(MonitorHistory, TheNewestRowsOfASpanThatHoldsMore)
{
    const Workspace ws;
    std::vector<int64_t> stamps;
    // One row a millisecond, 8 seconds in 16 files. All of them lie within the span of 20 seconds,
    // so only the limit on the number of rows can cut the result.
    for (int64_t i = 0; i < 8000; ++i) {
        stamps.push_back(1766678400000 + i);
    }
    const int32_t files = writeRun(ws, stamps);
    History history;
    std::string failed;
    ASSERT_EQ(
        readHistory({ws.raw.string(), files, (ws.work / "events.csv").string()}, stamps.back(), 20000, history, failed),
        0);
    ASSERT_EQ(history.rows.size(), mostHistoryRows);
    // The oldest rows are the ones dropped. The first row of the document below is number 3000, so
    // the limit stands at 5000 of the 8000.
    EXPECT_EQ(history.rows.front().ms, stamps[8000 - mostHistoryRows]);
    EXPECT_EQ(history.rows.back().ms, stamps.back());
    EXPECT_TRUE(history.gaps.empty());

    const nlohmann::json document = historyDocument(stamps.back(), 20000, history);
    EXPECT_EQ(document["end"], stamps.back());
    EXPECT_EQ(document["span"], 20000);
    // A row is a flat array of the full stamp followed by the eight samples, not an object with
    // keys.
    EXPECT_EQ(document["rows"][0], nlohmann::json({stamps[3000], 3000, 2, 3, 4, 5, 6, 7, 8}));
    // There is no events.csv in this workspace. The lists are still present as empty arrays, so a
    // reader of the document need not handle a missing key.
    EXPECT_EQ(document["marks"], nlohmann::json::array());
    EXPECT_EQ(document["gaps"], nlohmann::json::array());
}

TEST(MonitorHistory, ALastFileNumberedAtTheTop)
{
    // Files at each number the halving looks at, so that it starts at the
    // one before the last possible number, which is missing: the reading
    // ends there rather than counting past it.
    const Workspace ws;
    const int32_t top = INT32_MAX;
    for (int32_t low = 1, high = top; low < high;) {
        // Rounds up, and adds half the distance to low so that the sum stays within 32 bits. The
        // numbers run 1073741824, 1610612736 and on to 2147483646. The next would be the top
        // itself, where the loop stops without making a file.
        const int32_t middle = low + (high - low + 1) / 2;
        if (middle == top) {
            break;
        }
        // The first row is older than the span asked for below and the second lies inside it.
        std::ofstream(ws.rawFile(middle)) << "1000,1,2,3,4,5,6,7,8\n25000,2,2,3,4,5,6,7,8\n";
        low = middle;
    }
    History history;
    std::string failed;
    ASSERT_EQ(readHistory({ws.raw.string(), top, (ws.work / "events.csv").string()}, 30000, 20000, history, failed), 0);
    // Every file made above holds a row at 25000, but only one comes back: the reading began at
    // the last of these files and did not go through the earlier ones.
    ASSERT_EQ(history.rows.size(), 1U);
    EXPECT_EQ(history.rows[0].ms, 25000);
}

TEST(MonitorHistory, BadRowsAndNoFilesArePassedOver)
{
    const Workspace ws;
    // The last row breaks off after three samples. Its stamp of 1008 is inside the span, so it is
    // left out for being incomplete and not for its time.
    std::ofstream(ws.rawFile(1)) << "1000,1,2,3,4,5,6,7,8\nnot a row\n1004,2,2,3,4,5,6,7,8\n1008,3,2,3";
    History history;
    std::string failed;
    // The last file is given as 3 while only file 1 exists. The missing ones are passed over
    // without an error.
    ASSERT_EQ(readHistory({ws.raw.string(), 3, (ws.work / "events.csv").string()}, 1008, 100, history, failed), 0);
    ASSERT_EQ(history.rows.size(), 2U);
    EXPECT_EQ(history.rows[1].samples[0], 2);
    // The history still holds the two rows from before. With no files the result must be empty, so
    // a reading starts by clearing what it was given.
    ASSERT_EQ(readHistory({ws.raw.string(), 0, (ws.work / "events.csv").string()}, 1008, 100, history, failed), 0);
    EXPECT_TRUE(history.rows.empty());
}

}  // namespace
