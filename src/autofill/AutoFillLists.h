#pragma once

#include "autofill/AutoFillModel.h"
#include "core/records/Item.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class Vault;

// What the chooser shows for one request and search text, derived anew at every redraw from the
// vault's items: the logins it may offer, those of the site first, then those of its domain
// family, then the rest narrowed by the search.
struct AutoFillLists
{
    // How many logins the request may offer (those with a one-time-code secret in that mode).
    qsizetype candidates = 0;
    QList<Item> suggestions; // the best matches of the site that are candidates
    QList<Item> sameDomain;  // the lower matches that are candidates
    QList<Item> remaining;   // the other candidates that the search keeps, vault order
    bool noMatch = true;     // no login of the whole vault matches the site

    // What every redraw reads of each item, prepared once per list of items: whether it is a
    // login, whether it has a one-time-code secret, and its searched texts in lower case.
    struct Prepared;
    using Cache = std::shared_ptr<const Prepared>;

    // `cache` is kept by the caller between redraws; a new list of items renews it.
    static AutoFillLists of(const Vault& vault, AutoFillModel::Mode mode,
                            const std::optional<QString>& host, const QString& query,
                            Cache& cache);
    static AutoFillLists of(const Vault& vault, AutoFillModel::Mode mode,
                            const std::optional<QString>& host, const QString& query);
    // The search key: the query without spaces and tabs at its ends, in lower case.
    static QString searchKey(const QString& query);
};

} // namespace ostrel
