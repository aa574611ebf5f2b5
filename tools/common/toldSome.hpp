// Things of one kind told one by one up to a bound, the rest counted: a
// report names the first few and says in one line how many more there were,
// so that a file full of them gives a few lines, not one line each.
#pragma once

#include <cstddef>
#include <string>

// Things of one kind are told one by one up to this many.
inline constexpr size_t toldOneByOne = 3;

// The things of one kind seen so far.
struct ToldSome {
    size_t seen = 0;
};

// Counts one more thing of the kind; true when it is among the first
// toldOneByOne, to be told by name.
bool tellByName(ToldSome& told);

// "N more " then `one` when N is 1, `many` otherwise, N being the things
// seen beyond those told by name; "" when there are none.
std::string moreText(const ToldSome& told, const char* one, const char* many);
