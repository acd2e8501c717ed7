#include "autofill/PublicSuffix.h"

#include <QStringView>
#include <libpsl.h>

namespace ostrel::PublicSuffix {

namespace {

// The list the system keeps up to date, else the one built into the library. Loaded once per
// process and never freed: the provider's whole life matches against it.
const psl_ctx_t* context()
{
    static const psl_ctx_t* const loaded = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return loaded;
}

} // namespace

QString registrableDomain(const QString& host)
{
    const psl_ctx_t* psl = context();
    if (!psl) {
        // Without any list only the default rule is known: the last label is the suffix.
        const qsizetype last = host.lastIndexOf(u'.');
        if (last <= 0) {
            return {};
        }
        return host.mid(host.lastIndexOf(u'.', last - 1) + 1);
    }
    const QByteArray name = host.toUtf8();
    // A pointer into `name`: the registrable domain is always a tail of the name.
    const char* registrable = psl_registrable_domain(psl, name.constData());
    if (!registrable) {
        return {};
    }
    return QString::fromUtf8(registrable, name.constEnd() - registrable);
}

bool isIpAddress(const QString& host)
{
    if (host.startsWith(u'[')) {
        return true;
    }
    // No top-level domain is numeric: a host whose last label is a number ("10.0.0.1", "1.2",
    // "0x7f.1") is an address in one of the forms resolvers accept.
    const QStringView last = QStringView(host).mid(host.lastIndexOf(u'.') + 1);
    if (last.isEmpty()) {
        return false;
    }
    const bool hex = last.size() > 2 && last.startsWith(u"0x", Qt::CaseInsensitive);
    for (const QChar c : hex ? last.mid(2) : last) {
        const bool digit = c >= u'0' && c <= u'9';
        const bool hexDigit = (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!digit && !(hex && hexDigit)) {
            return false;
        }
    }
    return true;
}

} // namespace ostrel::PublicSuffix
