// The raw-file queue: a singly linked chain of file names through which the
// acquisition worker hands finished raw data files to the processing worker.
//
// A queue is referred to by its first element. Its head element, made by
// queueCreateEmpty, holds no name; every element behind it names one finished
// raw data file, in the order in which they were finished. Elements own their
// copy of the name; nothing owns the element that follows it.
//
// Every operation checks its arguments in all build types. A failed check
// writes "queue: <operation>: check failed: <check>" on standard error and
// aborts the process.
//
// One thread may append (queueAddLastQ) while another walks the chain with
// queueGetNextE and queueGetTabChar: an element is complete before the release
// store that links it, and queueGetNextE reads the link with acquire ordering.
// The setters, the removals and the printing operations are not safe while
// another thread uses the same queue.
#pragma once

#include <atomic>
#include <cstdint>

struct QueueElement {
    int32_t charLen = 0;                       // length of tabChar, terminator excluded
    char* tabChar = nullptr;                   // own zero-terminated copy; null in the head
    std::atomic<QueueElement*> next{nullptr};  // following element, null in the last one
};

// Makes a head element: no name, length 0, no following element.
// Checks: "new" (the element could be allocated).
QueueElement* queueCreateEmpty();

// Makes an unlinked element holding a copy of the first `length` bytes of
// `name`. Checks: "new", then "_tabChar" and "length" through queueSetTabChar.
QueueElement* queueCreateE(int32_t length, const char* name);

// Sets the stored length only; the name is not touched. Checks: "elem".
void queueSetCharLen(QueueElement* elem, int32_t length);

// Gives `elem` a new zero-terminated copy of the first `length` bytes of
// `tabChar` (zero bytes included) and sets its length; an earlier copy is
// released. Checks: "elem", "_tabChar", "length" (0 or more), "new".
void queueSetTabChar(QueueElement* elem, int32_t length, const char* tabChar);

// Links `next` behind `elem` with a release store. It never unlinks.
// Checks: "elem", "next".
void queueSetNextE(QueueElement* elem, QueueElement* next);

// The element following `elem` (acquire load), or null at the end.
// Checks: "elem".
QueueElement* queueGetNextE(QueueElement* elem);

// The stored length. Checks: "elem".
int32_t queueGetCharLen(QueueElement* elem);

// The element's own copy of the name, valid as long as the element; null for
// the head. The caller does not release it. Checks: "elem".
const char* queueGetTabChar(QueueElement* elem);

// Appends a new element holding a copy of `str` after the last element of the
// queue that `elem` belongs to; `elem` may be any element of it, and the walk
// to the end starts there. Checks: "elem", "str" (nothing is created when
// either fails).
void queueAddLastQ(QueueElement* elem, const char* str, int32_t length);

// Removes and releases the last element of the queue that starts at `elem`
// and returns `elem`. When `elem` has no following element nothing is
// removed. Checks: "elem".
QueueElement* queueRmLastE(QueueElement* elem);

// Releases `elem` and its copy of the name; no link is touched.
// Checks: "elem".
void queueRmFrstE(QueueElement* elem);

// Releases `elem` as queueRmFrstE does and returns the element that followed
// it (null for the last one). Checks: "elem".
QueueElement* queueNextDelFrst(QueueElement* elem);

// Writes one block about `elem` to standard output. Checks: "elem", through
// queueGetNextE.
void queuePrintE(QueueElement* elem);

// Writes the block of `elem` and of every element after it. Checks: as
// queuePrintE.
void queuePrintWholeQ(QueueElement* elem);
