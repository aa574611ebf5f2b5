/*
 * Counts things of one kind and words those beyond toldOneByOne: after five seen, "2 more " and
 * `many`.
 */
#include "toldSome.hpp"

bool tellByName(ToldSome& told)
{
    return ++told.seen <= toldOneByOne;
}

std::string moreText(const ToldSome& told, const char* one, const char* many)
{
    if (told.seen <= toldOneByOne) {
        return "";
    }
    const size_t more = told.seen - toldOneByOne;
    return std::to_string(more) + " more " + (more == 1 ? one : many);
}
