#include "core/json/JSON.h"

#include "core/crypto/VaultCrypto.h"
#include "core/json/JSONReader.h"

#include <QHashFunctions>
#include <QLocale>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace ostrel {

namespace {

QString canonical(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool equivalent(const QByteArray& a, const QByteArray& b)
{
    return a == b || canonical(QString::fromUtf8(a)) == canonical(QString::fromUtf8(b));
}

bool isIntegral(double d)
{
    return std::round(d) == d;
}

// The serialized text, grown by hand: it is an item's whole decrypted content, and a buffer
// handed back to the heap by a reallocation would keep what was written into it so far. Each
// smaller buffer is wiped instead; so is the text itself when writing fails.
class Sink
{
public:
    Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() { VaultCrypto::wipe(m_out); }

    Sink& operator+=(char c) { return append(&c, 1); }
    Sink& operator+=(const char* text) { return append(text, qsizetype(std::strlen(text))); }
    Sink& operator+=(const QByteArray& bytes) { return append(bytes.constData(), bytes.size()); }

    QByteArray take() { return std::exchange(m_out, QByteArray()); }

private:
    Sink& append(const char* bytes, qsizetype size)
    {
        // One byte to spare for the terminating zero, so that appending never reallocates.
        if (m_out.size() + size >= m_out.capacity()) {
            QByteArray larger;
            larger.reserve(std::max<qsizetype>(2 * m_out.capacity(), m_out.size() + size + 256));
            larger.append(m_out);
            VaultCrypto::wipe(m_out);
            m_out = std::move(larger);
        }
        m_out.append(bytes, size);
        return *this;
    }

    QByteArray m_out;
};

void writeString(const QByteArray& utf8, Sink& out)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// False when the value holds a number JSON cannot express.
bool write(const JSON& value, Sink& out)
{
    switch (value.type()) {
    case JSON::Type::Bool:
        out += *value.boolValue() ? "true" : "false";
        return true;
    case JSON::Type::Number: {
        const double d = *value.numberValue();
        if (!std::isfinite(d)) {
            return false;
        }
        if (isIntegral(d) && std::fabs(d) < 1e15) {
            out += QByteArray::number(static_cast<qint64>(d));
        } else if (isIntegral(d)) {
            // Exponent form, so a reader cannot take it for an integer.
            out += QByteArray::number(d, 'e', QLocale::FloatingPointShortest);
        } else {
            out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
        }
        return true;
    }
    case JSON::Type::String:
        writeString(*value.utf8Value(), out);
        return true;
    case JSON::Type::Array: {
        out += '[';
        bool first = true;
        for (const JSON& element : *value.array()) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (!write(element, out)) {
                return false;
            }
        }
        out += ']';
        return true;
    }
    case JSON::Type::Object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : *value.object()) {
            if (!first) {
                out += ',';
            }
            first = false;
            writeString(key.toUtf8(), out);
            out += ':';
            if (!write(member, out)) {
                return false;
            }
        }
        out += '}';
        return true;
    }
    case JSON::Type::Null:
        out += "null";
        return true;
    }
    return false;
}

} // namespace

JSON JSON::array(std::initializer_list<JSON> elements)
{
    return JSON(Array(elements));
}

JSON JSON::object(std::initializer_list<std::pair<QString, JSON>> members)
{
    std::vector<Object::value_type> canonicalMembers;
    canonicalMembers.reserve(members.size());
    for (const auto& [key, value] : members) {
        canonicalMembers.emplace_back(canonical(key), value);
    }
    return JSON(Object::fromMembers(std::move(canonicalMembers)));
}

JSON JSON::parse(const QByteArray& utf8)
{
    return readJSON(utf8);
}

JSON JSON::parse(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    try {
        JSON value = parse(utf8);
        VaultCrypto::wipe(utf8);
        return value;
    } catch (...) {
        VaultCrypto::wipe(utf8);
        throw;
    }
}

QByteArray JSON::serialized() const
{
    Sink out;
    if (!write(*this, out)) {
        return QByteArrayLiteral("null");
    }
    return out.take();
}

std::optional<bool> JSON::boolValue() const
{
    if (const bool* value = std::get_if<bool>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<double> JSON::numberValue() const
{
    if (const double* value = std::get_if<double>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

JSON::JSON(const QString& value)
{
    // The conversion leaves room for three bytes a character; only what it wrote is kept, in a
    // buffer of its exact size, and the larger one is wiped (a text may be a typed password).
    QByteArray converted = value.toUtf8();
    m_value.emplace<2>(converted.constData(), converted.size());
    VaultCrypto::wipe(converted);
}

const QByteArray* JSON::utf8Value() const
{
    return std::get_if<QByteArray>(&m_value);
}

const JSON::Array* JSON::array() const
{
    return std::get_if<Array>(&m_value);
}

const JSON::Object* JSON::object() const
{
    return std::get_if<Object>(&m_value);
}

std::optional<QString> JSON::string() const
{
    switch (type()) {
    case Type::Bool:
        return *boolValue() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Number: {
        const double d = *numberValue();
        // 2^63 is exactly representable; comparing against it before the cast keeps the cast
        // defined.
        if (isIntegral(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            return QString::number(static_cast<qint64>(d));
        }
        // Qt's shortest form spells 2^63 as 9223372036854776000, which reads like an exact
        // integer; the exponent form does not.
        const char format = std::isfinite(d) && isIntegral(d) ? 'e' : 'g';
        return QString::number(d, format, QLocale::FloatingPointShortest);
    }
    case Type::String:
        return QString::fromUtf8(*utf8Value());
    case Type::Array:
    case Type::Object:
    case Type::Null:
        break;
    }
    return std::nullopt;
}

const JSON* JSON::find(const QString& key) const
{
    const Object* members = object();
    if (!members) {
        return nullptr;
    }
    const auto it = members->find(canonical(key));
    return it == members->end() ? nullptr : &it->second;
}

// The object's own changes copy its members first when another copy shares them.
void JSON::releaseText() noexcept
{
    if (QByteArray* text = std::get_if<2>(&m_value)) {
        VaultCrypto::wipeIfLast(*text);
    }
}

JSON::Object& JSON::mutableObject()
{
    if (Object* members = std::get_if<Object>(&m_value)) {
        return *members;
    }
    releaseText();
    return m_value.emplace<Object>();
}

void JSON::set(const QString& key, JSON value)
{
    mutableObject().insert_or_assign(canonical(key), std::move(value));
}

void JSON::remove(const QString& key)
{
    if (!find(key)) {
        return;
    }
    mutableObject().erase(canonical(key));
}

bool operator==(const JSON& a, const JSON& b)
{
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
    case JSON::Type::Bool:
        return *a.boolValue() == *b.boolValue();
    case JSON::Type::Number:
        return *a.numberValue() == *b.numberValue();
    case JSON::Type::String:
        return equivalent(*a.utf8Value(), *b.utf8Value());
    case JSON::Type::Array:
        return *a.array() == *b.array();
    case JSON::Type::Object:
        // Both objects hold canonical keys in the same order, so they compare in step.
        return *a.object() == *b.object();
    case JSON::Type::Null:
        return true;
    }
    return false;
}

namespace {

// Keys compare in QString's own order (by UTF-16 code unit, a prefix first), but inline:
// reading an object whose members come in no particular order compares its keys many times,
// and QString's comparison is a call into the library each time.
inline bool keyLess(const QString& a, const QString& b)
{
    const QChar* const x = a.constData();
    const QChar* const y = b.constData();
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (x[i] != y[i]) {
            return x[i].unicode() < y[i].unicode();
        }
    }
    return a.size() < b.size();
}

inline bool sameKey(const QString& a, const QString& b)
{
    return a.size() == b.size() &&
           std::equal(a.constData(), a.constData() + a.size(), b.constData());
}

bool keyBefore(const JSON::Object::value_type& member, const QString& key)
{
    return keyLess(member.first, key);
}

} // namespace

JSON::Object::Object(std::initializer_list<value_type> members)
{
    // As in JSON::object(...): of equal keys the later value wins.
    *this = fromMembers(std::vector<value_type>(members));
}

JSON::Object JSON::Object::fromMembers(std::vector<value_type> members)
{
    return fromMembers(std::span<value_type>(members));
}

JSON::Object JSON::Object::fromMembers(std::span<value_type> members)
{
    const size_t count = members.size();
    Object object;
    const bool ordered =
        std::adjacent_find(members.begin(), members.end(), [](const auto& a, const auto& b) {
            return !keyLess(a.first, b.first);
        }) == members.end();
    if (ordered) {
        object.m_members = SharedArray<value_type>::generate(
            count, [&](size_t i) -> value_type&& { return std::move(members[i]); });
        return object;
    }
    if (count > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("JSON object: too many members");
    }

    // Sort positions rather than members: each member then moves once, straight into its
    // place. Small objects, the usual case, need no buffer for them.
    std::array<uint32_t, 32> few;
    std::vector<uint32_t> many;
    if (count > few.size()) {
        many.resize(count);
    }
    const std::span<uint32_t> order =
        count > few.size() ? std::span<uint32_t>(many) : std::span<uint32_t>(few).first(count);
    std::iota(order.begin(), order.end(), 0u);
    const auto before = [&members](uint32_t a, uint32_t b) {
        return keyLess(members[a].first, members[b].first);
    };
    if (count <= 16) {
        // Stable insertion sort, with no buffer.
        for (size_t i = 1; i < count; ++i) {
            const uint32_t moving = order[i];
            size_t j = i;
            while (j > 0 && before(moving, order[j - 1])) {
                order[j] = order[j - 1];
                --j;
            }
            order[j] = moving;
        }
    } else {
        std::stable_sort(order.begin(), order.end(), before);
    }
    // Of a run of equal keys only the last, the one that came last, is kept.
    size_t unique = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i + 1 == count || !sameKey(members[order[i]].first, members[order[i + 1]].first)) {
            order[unique++] = order[i];
        }
    }
    object.m_members = SharedArray<value_type>::generate(
        unique, [&](size_t i) -> value_type&& { return std::move(members[order[i]]); });
    return object;
}

JSON::Object::const_iterator JSON::Object::find(const QString& key) const
{
    const auto at = std::lower_bound(begin(), end(), key, keyBefore);
    return at != end() && sameKey(at->first, key) ? at : end();
}

bool JSON::Object::insert_or_assign(QString key, JSON value)
{
    const auto at = std::lower_bound(begin(), end(), key, keyBefore);
    const auto index = size_t(at - begin());
    if (at != end() && sameKey(at->first, key)) {
        m_members.mutableAt(index).second = std::move(value);
        return false;
    }
    m_members.insert(index, value_type(std::move(key), std::move(value)));
    return true;
}

JSON::Object::size_type JSON::Object::erase(const QString& key)
{
    const auto at = find(key);
    if (at == end()) {
        return 0;
    }
    m_members.erase(size_t(at - begin()));
    return 1;
}

size_t qHash(const JSON& value, size_t seed) noexcept
{
    switch (value.type()) {
    case JSON::Type::Bool:
        return qHashMulti(seed, 1, *value.boolValue());
    case JSON::Type::Number: {
        const double d = *value.numberValue();
        return qHashMulti(seed, 2, d == 0 ? 0.0 : d);
    }
    case JSON::Type::String:
        return qHashMulti(seed, 3, canonical(QString::fromUtf8(*value.utf8Value())));
    case JSON::Type::Array: {
        size_t h = qHash(4, seed);
        for (const JSON& element : *value.array()) {
            h = qHashMulti(h, element);
        }
        return h;
    }
    case JSON::Type::Object: {
        // A sum does not depend on the order the members are visited in.
        size_t sum = 0;
        for (const auto& [key, member] : *value.object()) {
            sum += qHashMulti(0, key, member);
        }
        return qHashMulti(seed, 5, sum);
    }
    case JSON::Type::Null:
        return qHashMulti(seed, 0);
    }
    return seed;
}

} // namespace ostrel
