/*
 * Builds small chains of queue elements, changes them through the queue functions and compares
 * links, lengths and stored strings with what is expected. A queue starts with a head that holds
 * no string; appended elements follow it, so the helpers walk from the element behind the head and
 * free the chain from the front. Elements are raw pointers that each test releases itself, and a
 * pointer is dead once its element was removed. The last test checks instead that bad arguments
 * end the process with a message naming a function and the failed check.
 */
#include "queue.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The walk begins behind `head`, whose own string is not collected. Each string is read up to its
// first zero byte.
std::vector<std::string> names(QueueElement* head)
{
    std::vector<std::string> found;
    for (QueueElement* e = queueGetNextE(head); e != nullptr; e = queueGetNextE(e)) {
        found.emplace_back(queueGetTabChar(e));
    }
    return found;
}

void release(QueueElement* head)
{
    // Each call frees the element it is given and returns the one behind it; null after the last
    // element ends the loop.
    while (head != nullptr) {
        head = queueNextDelFrst(head);
    }
}

TEST(Queue, NewQueueIsTheHeadAlone)
{
    QueueElement* head = queueCreateEmpty();
    EXPECT_EQ(queueGetNextE(head), nullptr);
    EXPECT_EQ(queueGetCharLen(head), 0);
    EXPECT_EQ(queueGetTabChar(head), nullptr);
    release(head);
}

TEST(Queue, AppendsInOrderFromAnyElementAndKeepsOwnCopies)
{
    QueueElement* head = queueCreateEmpty();
    char name[] = "../RawDataFiles/RawData1.csv";
    queueAddLastQ(head, name, static_cast<int32_t>(std::strlen(name)));
    QueueElement* first = queueGetNextE(head);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(queueGetTabChar(head), nullptr);

    // The caller's string may change afterwards: the element has its own copy.
    name[23] = '9';
    // Index 23 is the digit 1: 3 characters of "../", 12 of "RawDataFiles", the slash and 7 of
    // "RawData" come before it. A shared buffer would read RawData9.csv here.
    EXPECT_STREQ(queueGetTabChar(first), "../RawDataFiles/RawData1.csv");
    EXPECT_NE(queueGetTabChar(first), name);
    EXPECT_EQ(queueGetCharLen(first), 28);

    queueAddLastQ(head, "B", 1);
    queueAddLastQ(first, "C", 1);  // through an inner element: still at the end
    // Two steps from `first` lead over B to C, the last element at this point.
    queueAddLastQ(queueGetNextE(queueGetNextE(first)), "D", 1);
    EXPECT_EQ(names(head), (std::vector<std::string>{"../RawDataFiles/RawData1.csv", "B", "C", "D"}));
    release(head);
}

TEST(Queue, StoresExactlyLengthBytes)
{
    struct Case {
        const char* name;
        int32_t length;
        std::string stored;
    };
    const Case cases[] = {
        {"abcdef", 3, "abc"}, {"abc", 0, ""}, {"a\0b", 3, std::string("a\0b", 3)},  // zero bytes are copied too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        QueueElement* e = queueCreateE(c.length, c.name);
        EXPECT_EQ(queueGetCharLen(e), c.length);
        EXPECT_EQ(std::string(queueGetTabChar(e), static_cast<size_t>(c.length)), c.stored);
        // The terminator lies behind the counted bytes: for "abcdef" with length 3 it is at index
        // 3, where the source has a 'd'. Length 0 still gives a string, the empty one, and not
        // null.
        EXPECT_EQ(queueGetTabChar(e)[c.length], '\0');
        EXPECT_EQ(queueGetNextE(e), nullptr);
        queueRmFrstE(e);
    }
}

TEST(Queue, SettersChangeOnlyWhatTheyName)
{
    QueueElement* e = queueCreateE(3, "abc");
    // The length is a field of its own: setting it to 7 neither resizes nor cuts the three-byte
    // string.
    queueSetCharLen(e, 7);
    EXPECT_EQ(queueGetCharLen(e), 7);
    EXPECT_STREQ(queueGetTabChar(e), "abc");
    // This setter changes both fields: the length becomes 2 and two bytes of "xyz" are kept.
    queueSetTabChar(e, 2, "xyz");
    EXPECT_EQ(queueGetCharLen(e), 2);
    EXPECT_STREQ(queueGetTabChar(e), "xy");
    QueueElement* other = queueCreateE(1, "o");
    queueSetNextE(e, other);
    EXPECT_EQ(queueGetNextE(e), other);
    // `other` now hangs behind `e`, so this one call frees both.
    release(e);
}

TEST(Queue, RemovalsOfFirstAndLast)
{
    QueueElement* head = queueCreateEmpty();
    queueAddLastQ(head, "A", 1);
    queueAddLastQ(head, "B", 1);
    // The return value is the element passed in, also when there was nothing behind it to remove.
    EXPECT_EQ(queueRmLastE(head), head);
    EXPECT_EQ(names(head), std::vector<std::string>{"A"});
    EXPECT_EQ(queueGetNextE(queueGetNextE(head)), nullptr);
    EXPECT_EQ(queueRmLastE(head), head);
    EXPECT_EQ(queueGetNextE(head), nullptr);
    // A queue of one element: nothing behind it to remove.
    EXPECT_EQ(queueRmLastE(head), head);
    EXPECT_EQ(queueGetNextE(head), nullptr);

    queueAddLastQ(head, "A", 1);
    queueAddLastQ(head, "B", 1);
    QueueElement* first = queueNextDelFrst(head);  // releases the head
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(queueGetTabChar(first), "A");
    QueueElement* last = queueGetNextE(first);
    // Frees `first` alone, so `last` had to be fetched from it beforehand and stays usable
    // afterwards.
    queueRmFrstE(first);
    EXPECT_EQ(queueNextDelFrst(last), nullptr);
}

TEST(Queue, PrintsTheChainFromAnElement)
{
    QueueElement* head = queueCreateEmpty();
    queueAddLastQ(head, "../RawDataFiles/RawData1.csv", 28);
    // Only one capture of standard output can be open at a time; reading the captured text closes
    // it before the next one starts.
    testing::internal::CaptureStdout();
    queuePrintWholeQ(head);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nFile Name : (null) \n(size of the file name : 0)\n"
              "Next File : ../RawDataFiles/RawData1.csv\n"
              "\nFile Name : ../RawDataFiles/RawData1.csv \n(size of the file name : 28)\n"
              "No nextFile existing (null)\n");
    testing::internal::CaptureStdout();
    queuePrintWholeQ(queueGetNextE(head));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nFile Name : ../RawDataFiles/RawData1.csv \n(size of the file name : 28)\n"
              "No nextFile existing (null)\n");
    release(head);
}

// EXPECT_DEATH runs its statement in a child process, which has to die, and matches the pattern
// against the child's standard error.
TEST(QueueDeathTest, FailedChecksNameOperationAndCheck)
{
    QueueElement* e = queueCreateE(1, "a");
    EXPECT_DEATH(queueSetNextE(e, nullptr), "^queue: queueSetNextE: check failed: next\n");
    EXPECT_DEATH(queueSetNextE(nullptr, e), "queue: queueSetNextE: check failed: elem\n");
    EXPECT_DEATH(queueGetNextE(nullptr), "queue: queueGetNextE: check failed: elem\n");
    EXPECT_DEATH(queueGetCharLen(nullptr), "queue: queueGetCharLen: check failed: elem\n");
    EXPECT_DEATH(queueGetTabChar(nullptr), "queue: queueGetTabChar: check failed: elem\n");
    EXPECT_DEATH(queueSetCharLen(nullptr, 1), "queue: queueSetCharLen: check failed: elem\n");
    EXPECT_DEATH(queueSetTabChar(nullptr, 1, "a"), "queue: queueSetTabChar: check failed: elem\n");
    EXPECT_DEATH(queueSetTabChar(e, 1, nullptr), "queue: queueSetTabChar: check failed: _tabChar\n");
    EXPECT_DEATH(queueSetTabChar(e, -1, "a"), "queue: queueSetTabChar: check failed: length\n");
    // Creation hands its string to queueSetTabChar, so the message names that function.
    EXPECT_DEATH(queueCreateE(1, nullptr), "queue: queueSetTabChar: check failed: _tabChar\n");
    EXPECT_DEATH(queueAddLastQ(nullptr, "a", 1), "queue: queueAddLastQ: check failed: elem\n");
    EXPECT_DEATH(queueAddLastQ(e, nullptr, 1), "queue: queueAddLastQ: check failed: str\n");
    EXPECT_DEATH(queueRmLastE(nullptr), "queue: queueRmLastE: check failed: elem\n");
    EXPECT_DEATH(queueRmFrstE(nullptr), "queue: queueRmFrstE: check failed: elem\n");
    EXPECT_DEATH(queueNextDelFrst(nullptr), "queue: queueNextDelFrst: check failed: elem\n");
    // Both print functions reach queueGetNextE before any other check can fail, which is why its
    // name appears here.
    EXPECT_DEATH(queuePrintE(nullptr), "queue: queueGetNextE: check failed: elem\n");
    EXPECT_DEATH(queuePrintWholeQ(nullptr), "queue: queueGetNextE: check failed: elem\n");
    // A refused append creates and links nothing.
    EXPECT_EQ(queueGetNextE(e), nullptr);
    queueRmFrstE(e);
}

}  // namespace
