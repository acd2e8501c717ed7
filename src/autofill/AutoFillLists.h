#pragma once

#include "autofill/AutoFillModel.h"
#include "core/Item.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

class Vault;

// What the chooser shows for one request and search text, derived anew at every redraw from the
// vault's items: the logins it may offer, those of the site first, then those of its domain
// family, then the rest narrowed by the search.
struct AutoFillLists
{
    QList<Item> candidates;  // logins (with a one-time-code secret in that mode), vault order
    QList<Item> suggestions; // the best matches of the site that are candidates
    QList<Item> sameDomain;  // the lower matches that are candidates
    QList<Item> remaining;   // the other candidates that the search keeps, vault order
    bool noMatch = true;     // no login of the whole vault matches the site

    static AutoFillLists of(const Vault& vault, AutoFillModel::Mode mode,
                            const std::optional<QString>& host, const QString& query);
    // The search key: the query without spaces and tabs at its ends, in lower case.
    static QString searchKey(const QString& query);
    // Whether a search key keeps the item: its name, user name or one of its addresses holds it.
    static bool matchesSearch(const Item& item, const QString& key);
};

} // namespace ostrel
