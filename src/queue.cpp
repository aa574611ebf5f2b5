/*
 * Keeps a singly linked list of names that one thread can extend while another walks it.
 * queueAddLastQ builds a complete element, then links it at the end; the release store in
 * queueSetNextE and the acquire load in queueGetNextE carry its contents to the walker. Each
 * element owns a heap copy of its name, freed when the name is replaced or the element removed. A
 * failed check, running out of memory included, ends the whole process, so callers get no error to
 * handle.
 */
#include "queue.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// The checks hold in every build type, so they are not assert().
[[noreturn]] void checkFailed(const char* operation, const char* check)
{
    std::fprintf(stderr, "queue: %s: check failed: %s\n", operation, check);
    std::abort();
}

void check(bool condition, const char* operation, const char* text)
{
    if (!condition) {
        checkFailed(operation, text);
    }
}

QueueElement* allocateElement(const char* operation)
{
    auto* elem = new (std::nothrow) QueueElement;
    check(elem != nullptr, operation, "new");
    return elem;
}

}  // namespace

QueueElement* queueCreateEmpty()
{
    return allocateElement("queueCreateEmpty");
}

QueueElement* queueCreateE(int32_t length, const char* name)
{
    QueueElement* elem = allocateElement("queueCreateE");
    queueSetTabChar(elem, length, name);
    // Relaxed is enough: no other thread can reach the element until queueSetNextE links it.
    elem->next.store(nullptr, std::memory_order_relaxed);
    return elem;
}

void queueSetCharLen(QueueElement* elem, int32_t length)
{
    check(elem != nullptr, "queueSetCharLen", "elem");
    elem->charLen = length;
}

void queueSetTabChar(QueueElement* elem, int32_t length, const char* tabChar)
{
    check(elem != nullptr, "queueSetTabChar", "elem");
    check(tabChar != nullptr, "queueSetTabChar", "_tabChar");
    check(length >= 0, "queueSetTabChar", "length");
    // One byte beyond length, so a length of 0 still gives an empty string.
    auto* copy = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
    check(copy != nullptr, "queueSetTabChar", "new");
    // Counts bytes rather than stopping at a zero byte; the last byte of the
    // block stays zero, so the copy is always terminated.
    for (int32_t i = 0; i < length; ++i) {
        copy[i] = tabChar[i];
    }
    // Freed only after the copy, so tabChar may point into the element's current text.
    std::free(elem->tabChar);
    elem->charLen = length;
    elem->tabChar = copy;
}

void queueSetNextE(QueueElement* elem, QueueElement* next)
{
    check(elem != nullptr, "queueSetNextE", "elem");
    check(next != nullptr, "queueSetNextE", "next");
    // Publishes everything written to `next` before this store to a walker.
    elem->next.store(next, std::memory_order_release);
}

QueueElement* queueGetNextE(QueueElement* elem)
{
    check(elem != nullptr, "queueGetNextE", "elem");
    return elem->next.load(std::memory_order_acquire);
}

int32_t queueGetCharLen(QueueElement* elem)
{
    check(elem != nullptr, "queueGetCharLen", "elem");
    return elem->charLen;
}

const char* queueGetTabChar(QueueElement* elem)
{
    check(elem != nullptr, "queueGetTabChar", "elem");
    // The element keeps ownership: the pointer is good until the name is replaced or the element
    // removed.
    return elem->tabChar;
}

void queueAddLastQ(QueueElement* elem, const char* str, int32_t length)
{
    check(elem != nullptr, "queueAddLastQ", "elem");
    check(str != nullptr, "queueAddLastQ", "str");
    // The walk may start at any element of the queue. Only one thread may append at a time: two
    // that found the same last element would overwrite each other's link.
    QueueElement* last = elem;
    for (QueueElement* next = queueGetNextE(last); next != nullptr; next = queueGetNextE(last)) {
        last = next;
    }
    queueSetNextE(last, queueCreateE(length, str));
}

QueueElement* queueRmLastE(QueueElement* elem)
{
    check(elem != nullptr, "queueRmLastE", "elem");
    // Trails current by one: for A, B, C the loop ends with current at C and previous at B.
    QueueElement* previous = nullptr;
    QueueElement* current = elem;
    for (QueueElement* next = queueGetNextE(current); next != nullptr; next = queueGetNextE(current)) {
        previous = current;
        current = next;
    }
    // A queue of one element has nothing behind `elem` to remove.
    if (previous != nullptr) {
        std::free(current->tabChar);
        delete current;
        previous->next.store(nullptr, std::memory_order_release);
    }
    return elem;
}

// Later elements are untouched, so the next pointer must be taken first, as queueNextDelFrst does.
void queueRmFrstE(QueueElement* elem)
{
    check(elem != nullptr, "queueRmFrstE", "elem");
    std::free(elem->tabChar);
    delete elem;
}

QueueElement* queueNextDelFrst(QueueElement* elem)
{
    check(elem != nullptr, "queueNextDelFrst", "elem");
    QueueElement* next = queueGetNextE(elem);
    queueRmFrstE(elem);
    return next;
}

void queuePrintE(QueueElement* elem)
{
    // Called first because it also checks elem for null, before the fields are read.
    QueueElement* next = queueGetNextE(elem);
    const char* name = elem->tabChar;
    std::printf("\nFile Name : %s \n(size of the file name : %d)\n", name != nullptr ? name : "(null)", elem->charLen);
    if (next != nullptr) {
        std::printf("Next File : %s\n", next->tabChar != nullptr ? next->tabChar : "(null)");
    } else {
        std::printf("No nextFile existing (null)\n");
    }
}

void queuePrintWholeQ(QueueElement* elem)
{
    queuePrintE(elem);
    for (QueueElement* next = queueGetNextE(elem); next != nullptr; next = queueGetNextE(elem)) {
        elem = next;
        queuePrintE(elem);
    }
}
