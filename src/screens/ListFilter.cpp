/*
 * Hashes a filter from its case number and then, for Type, Folder and Collection, their code or
 * id, so a folder and a collection with the same id hash apart.
 */
#include "screens/ListFilter.h"

namespace ostrel {

size_t qHash(const ListFilter& filter, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, filter.caseNumber());
    if (const auto* type = filter.as<ListFilter::Type>()) {
        seed = combine(seed, type->code);
    } else if (const auto* folder = filter.as<ListFilter::Folder>()) {
        seed = combine(seed, folder->id);
    } else if (const auto* collection = filter.as<ListFilter::Collection>()) {
        seed = combine(seed, collection->id);
    }
    return seed;
}

} // namespace ostrel
