#include "core/storage/Store.h"
#include "session/HostOf.h"
#include "session/Vault.h"

#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <algorithm>
#include <vector>

namespace ostrel {

namespace {

// The queue as pairs when it is a list whose every element is a list of texts, else nothing.
std::optional<QList<QStringList>> pendingPairs(const QVariant& stored)
{
    if (stored.typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    QList<QStringList> pairs;
    for (const QVariant& element : stored.toList()) {
        if (element.typeId() != QMetaType::QVariantList) {
            return std::nullopt;
        }
        QStringList texts;
        for (const QVariant& text : element.toList()) {
            if (text.typeId() != QMetaType::QString) {
                return std::nullopt;
            }
            texts.append(text.toString());
        }
        pairs.append(std::move(texts));
    }
    return pairs;
}

} // namespace

// The provider appends and the app takes from another process. Both do it as one locked
// read-modify-write of the shared suite, so a pair appended while the app takes the queue is
// either taken with it or stays queued for the next time, never lost.
QCoro::Task<void> Vault::applyPendingLinks()
{
    if (!isUnlocked()) {
        co_return;
    }
    // A pair whose item this client cannot open stays queued: saving it would replace the
    // server's content with the placeholder. Another unlock (after an update, say) may open it.
    const auto isBroken = [this](const QStringList& pair) {
        if (pair.size() != 2) {
            return false;
        }
        const auto found = std::find_if(m_items.cbegin(), m_items.cend(),
                                        [&](const Item& item) { return item.id == pair.at(0); });
        return found != m_items.cend() && found->broken;
    };
    std::optional<QList<QStringList>> pairs;
    groupDefaults().update(Store::Key::pendingLinks,
                           [&](const QVariant& stored) -> std::optional<QVariant> {
                               pairs = pendingPairs(stored);
                               if (!pairs || pairs->isEmpty()) {
                                   pairs.reset();
                                   return std::nullopt; // left in place
                               }
                               // Taken before any link is applied: a failed link is not retried.
                               QVariantList kept;
                               QList<QStringList> taken;
                               for (QStringList& pair : *pairs) {
                                   if (isBroken(pair)) {
                                       kept.append(QVariant(pair));
                                   } else {
                                       taken.append(std::move(pair));
                                   }
                               }
                               *pairs = std::move(taken);
                               return kept.isEmpty() ? QVariant() : QVariant(kept);
                           });
    if (!pairs) {
        co_return;
    }
    for (const QStringList& pair : *pairs) {
        if (pair.size() != 2) {
            continue;
        }
        // Each link's save syncs, so look the item up in the list as it is now.
        const auto found = std::find_if(m_items.cbegin(), m_items.cend(),
                                        [&](const Item& item) { return item.id == pair.at(0); });
        if (found == m_items.cend()) {
            continue;
        }
        const Item item = *found;
        try {
            QCoro::Task<void> linking = linkTarget(item, pair.at(1));
            co_await linking;
        } catch (...) {
            // A link that cannot be saved is dropped; the next one follows.
        }
    }
}

std::optional<Item> Vault::withSite(const Item& item, const std::optional<QString>& domain)
{
    if (!domain) {
        return std::nullopt;
    }
    const std::optional<QString> host = hostOf(*domain);
    if (!host) {
        return std::nullopt;
    }
    const QString uri = QStringLiteral("https://") + *host;
    const QList<QString> uris = item.uris();
    if (uris.contains(uri)) {
        return std::nullopt;
    }
    std::vector<JSON> list;
    list.reserve(std::size_t(uris.size()) + 1);
    list.emplace_back(uri);
    for (const QString& old : uris) {
        list.emplace_back(old);
    }
    Item linked = item;
    // Every other member of the content stays; content that is not an object starts empty.
    linked.data.set(QStringLiteral("uris"), JSON(JSON::Array(std::move(list))));
    return linked;
}

QCoro::Task<void> Vault::linkTarget(Item item, std::optional<QString> domain)
{
    // The content of a broken item is a placeholder: there is nothing to add the site to.
    if (item.broken) {
        co_return;
    }
    const std::optional<Item> linked = withSite(item, domain);
    if (!linked || !canWrite(item)) {
        co_return;
    }
    // The save syncs; the new address reaches the list and the AutoFill identities that way.
    QCoro::Task<QString> saving = save(*linked);
    co_await saving;
}

void Vault::queueLink(const Item& item, const std::optional<QString>& domain)
{
    if (!item.id || !domain) {
        return;
    }
    const std::optional<QString> host = hostOf(*domain);
    if (!host) {
        return;
    }
    const QStringList pair{*item.id, *host};
    groupDefaults().update(
        Store::Key::pendingLinks, [&pair](const QVariant& stored) -> std::optional<QVariant> {
            // A malformed queue is replaced by one holding the new pair.
            QList<QStringList> pairs = pendingPairs(stored).value_or(QList<QStringList>{});
            if (!pairs.contains(pair)) {
                pairs.append(pair);
            }
            QVariantList list;
            for (const QStringList& queued : pairs) {
                list.append(QVariant(queued));
            }
            return QVariant(list);
        });
}

} // namespace ostrel
