#include "core/json/JSONReader.h"

#include "core/crypto/VaultCrypto.h"
#include "core/json/Ascii.h"
#include "core/json/DecodingError.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <system_error>
#include <vector>

namespace ostrel {

namespace {

constexpr int kMaxDepth = 1024;

// Scratch space above this size is given back after a parse, so that one huge text does not
// keep its memory on the thread for good.
constexpr size_t kKeptScratch = 4096;

// ---- Shared member names ----------------------------------------------------------------------

// The member names that nearly every item and attachment carries. Each parsed object refers to
// the one copy here instead of holding its own: a vault of 100,000 items would otherwise keep
// about a million copies of "name", "password" and the like. The copies are literals, so sharing
// them costs no reference counting either.
class CommonNames
{
public:
    static constexpr qsizetype kLongest = 16;

    CommonNames()
    {
        for (const QString& name : {QStringLiteral("name"),
                                    QStringLiteral("username"),
                                    QStringLiteral("password"),
                                    QStringLiteral("uris"),
                                    QStringLiteral("totp"),
                                    QStringLiteral("notes"),
                                    QStringLiteral("fields"),
                                    QStringLiteral("value"),
                                    QStringLiteral("type"),
                                    QStringLiteral("icon"),
                                    QStringLiteral("color"),
                                    QStringLiteral("cardholderName"),
                                    QStringLiteral("brand"),
                                    QStringLiteral("number"),
                                    QStringLiteral("expMonth"),
                                    QStringLiteral("expYear"),
                                    QStringLiteral("code"),
                                    QStringLiteral("title"),
                                    QStringLiteral("firstName"),
                                    QStringLiteral("middleName"),
                                    QStringLiteral("lastName"),
                                    QStringLiteral("email"),
                                    QStringLiteral("phone"),
                                    QStringLiteral("company"),
                                    QStringLiteral("address1"),
                                    QStringLiteral("address2"),
                                    QStringLiteral("address3"),
                                    QStringLiteral("city"),
                                    QStringLiteral("state"),
                                    QStringLiteral("postalCode"),
                                    QStringLiteral("country"),
                                    QStringLiteral("ssn"),
                                    QStringLiteral("passportNumber"),
                                    QStringLiteral("licenseNumber"),
                                    QStringLiteral("uri"),
                                    QStringLiteral("match")}) {
            Q_ASSERT(name.size() > 0 && name.size() <= kLongest);
            m_byLength[size_t(name.size())].push_back(name);
        }
    }

    // The shared copy of the name spelled by these ASCII bytes, if it is one.
    const QString* find(const unsigned char* ascii, qsizetype size) const
    {
        if (size > kLongest) {
            return nullptr;
        }
        for (const QString& name : m_byLength[size_t(size)]) {
            const QChar* units = name.constData();
            qsizetype i = 0;
            while (i < size && units[i].unicode() == ascii[i]) {
                ++i;
            }
            if (i == size) {
                return &name;
            }
        }
        return nullptr;
    }

    const QString* find(const QString& text) const
    {
        if (text.size() > kLongest) {
            return nullptr;
        }
        for (const QString& name : m_byLength[size_t(text.size())]) {
            if (name == text) {
                return &name;
            }
        }
        return nullptr;
    }

private:
    std::array<std::vector<QString>, kLongest + 1> m_byLength;
};

const CommonNames& commonNames()
{
    static const CommonNames names;
    return names;
}

// ---- Character classes ------------------------------------------------------------------------

// Bytes that stand for themselves inside a string: printable ASCII other than '"' and '\'.
constexpr std::array<bool, 256> kPlainBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) {
        table[size_t(c)] = c != '"' && c != '\\';
    }
    return table;
}();

using ascii::hexValue;
using ascii::isDigit;

// ---- Scratch space ----------------------------------------------------------------------------

// Values on their way into a container, kept for the whole parse (and for the next parses on the
// same thread): each container collects its children on top of the stack, then moves them into
// a block of exactly their number.
struct Scratch
{
    std::vector<JSON> elements;
    std::vector<JSON::Object::value_type> members;
    // Decoded member names that hold escapes or non-ASCII characters.
    std::vector<char16_t> text;
    size_t textUsed = 0; // the most of `text` written since it was last wiped
    // Decoded UTF-8 of texts that hold escapes.
    std::vector<char> bytes;
    size_t bytesUsed = 0;
    bool busy = false;
};

template <class T> void release(std::vector<T>& v)
{
    v.clear();
    if (v.capacity() > kKeptScratch) {
        std::vector<T>().swap(v);
    }
}

// Leaves the scratch space empty however the parse ends, and wipes the decoded text: it may
// be a password.
class ScratchLease
{
public:
    explicit ScratchLease(Scratch& scratch) : m_scratch(scratch) { m_scratch.busy = true; }
    ~ScratchLease()
    {
        release(m_scratch.elements);
        release(m_scratch.members);
        std::fill_n(m_scratch.text.begin(), m_scratch.textUsed, u'\0');
        m_scratch.textUsed = 0;
        if (m_scratch.text.size() > kKeptScratch) {
            std::vector<char16_t>().swap(m_scratch.text);
        }
        std::fill_n(m_scratch.bytes.begin(), m_scratch.bytesUsed, '\0');
        m_scratch.bytesUsed = 0;
        if (m_scratch.bytes.size() > kKeptScratch) {
            std::vector<char>().swap(m_scratch.bytes);
        }
        m_scratch.busy = false;
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

private:
    Scratch& m_scratch;
};

// ---- The texts of a document ------------------------------------------------------------------

// The texts of one document, end to end in one block, each followed by a zero byte as every
// QByteArray is. Each text shares the block: an item holds a dozen texts, and one allocation
// for all of them costs far less time and memory than one each. The block lives while any of
// its texts does; a text changed later gets a buffer of its own, as any shared QByteArray does.
class TextBlock
{
public:
    TextBlock() = default;
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;
    // When the parse failed, the block may have no other holder left: it is wiped like the
    // texts' buffers are by their last holder.
    ~TextBlock()
    {
        QByteArray block(std::move(m_block));
        VaultCrypto::wipeIfLast(block);
    }

    // A text of `size` bytes, copied from `bytes` into the block. `from` and `end` bound the
    // input still to be read, from the text's opening quote: every text there, with its zero
    // byte, is at most as long as it was written (quotes included, escapes only shrink), so a
    // block of that size made at the first text holds them all.
    QByteArray add(const char* bytes, qsizetype size, const unsigned char* from,
                   const unsigned char* end)
    {
        if (!m_block.d_ptr()) {
            QByteArray block(end - from, Qt::Uninitialized);
            m_block = std::move(block.data_ptr());
            m_next = m_block.data();
        }
        char* const text = m_next;
        Q_ASSERT(text + size < m_block.data() + m_block.size + 1);
        std::memcpy(text, bytes, size_t(size));
        text[size] = '\0';
        m_next += size + 1;
        m_block.d_ptr()->ref();
        return QByteArray(QByteArray::DataPointer(m_block.d_ptr(), text, size));
    }

private:
    QByteArray::DataPointer m_block;
    char* m_next = nullptr;
};

// ---- The reader -------------------------------------------------------------------------------

class Reader
{
public:
    Reader(QByteArrayView utf8, Scratch& scratch)
        : m_begin(reinterpret_cast<const unsigned char*>(utf8.data())), m_p(m_begin),
          m_end(m_begin + utf8.size()), m_scratch(scratch)
    {}

    // A reader of the piece [from, to) of the document that starts at begin: offsets in its
    // messages are the document's.
    Reader(const unsigned char* begin, const unsigned char* from, const unsigned char* to,
           Scratch& scratch)
        : m_begin(begin), m_p(from), m_end(to), m_scratch(scratch)
    {}

    // The one value that fills the piece, at the given depth of the document.
    JSON piece(int depth)
    {
        JSON result = value(depth);
        if (m_p != m_end) {
            fail("unexpected text after the value", m_p);
        }
        return result;
    }

    // The member name that fills the piece, quotes included.
    QString pieceName()
    {
        ++m_p;
        QString name = memberName();
        if (m_p != m_end) {
            fail("unexpected text after the value", m_p);
        }
        return name;
    }

    [[noreturn]] static void fail(const unsigned char* begin, const char* what,
                                  const unsigned char* at)
    {
        throw DecodingError(QStringLiteral("invalid JSON (%1 at offset %2)")
                                .arg(QLatin1StringView(what))
                                .arg(at - begin));
    }

    JSON document()
    {
        // One leading byte order mark is not content. Anywhere else EF BB BF is U+FEFF: text
        // inside a string, a syntax error outside.
        if (m_end - m_p >= 3 && m_p[0] == 0xEF && m_p[1] == 0xBB && m_p[2] == 0xBF) {
            m_p += 3;
        }
        skipSpace();
        if (m_p == m_end) {
            fail("no value", m_p);
        }
        JSON result = value(0);
        skipSpace();
        if (m_p != m_end) {
            fail("unexpected text after the value", m_p);
        }
        return result;
    }

private:
    // After an element or a member: true past a ',' that announces another one, false past the
    // closing byte. `start` is where the array or object began.
    bool another(unsigned char close, const char* unterminated, const char* unexpected,
                 const unsigned char* start)
    {
        if (m_p == m_end) {
            fail(unterminated, start);
        }
        const unsigned char next = *m_p++;
        if (next == ',') {
            return true;
        }
        if (next != close) {
            fail(unexpected, m_p - 1);
        }
        return false;
    }

    [[noreturn]] void fail(const char* what, const unsigned char* at) const
    {
        fail(m_begin, what, at);
    }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) {
            ++m_p;
        }
    }

    JSON value(int depth)
    {
        if (m_p == m_end) {
            fail("unexpected end of text", m_p);
        }
        switch (*m_p) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            ++m_p;
            return JSON::fromUtf8(text());
        case 't':
            literal("true");
            return JSON(true);
        case 'f':
            literal("false");
            return JSON(false);
        case 'n':
            literal("null");
            return JSON();
        default:
            // A stray '.' or '+' is most likely a number written wrong: say so.
            if (*m_p == '-' || *m_p == '.' || *m_p == '+' || isDigit(*m_p)) {
                return JSON(number());
            }
            fail("unexpected character", m_p);
        }
    }

    void literal(const char* word)
    {
        const auto size = qsizetype(std::strlen(word));
        if (m_end - m_p < size || std::memcmp(m_p, word, size_t(size)) != 0) {
            fail("invalid literal", m_p);
        }
        m_p += size;
    }

    JSON array(int depth)
    {
        const unsigned char* const start = m_p;
        if (depth > kMaxDepth) {
            fail("too deeply nested", start);
        }
        ++m_p;
        skipSpace();
        std::vector<JSON>& stack = m_scratch.elements;
        const size_t base = stack.size();
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
            return JSON(JSON::Array());
        }
        do {
            skipSpace();
            stack.push_back(value(depth));
            skipSpace();
        } while (another(']', "unterminated array", "expected ',' or ']'", start));
        JSON::Array elements(std::make_move_iterator(stack.begin() + qsizetype(base)),
                             std::make_move_iterator(stack.end()));
        stack.resize(base);
        return JSON(std::move(elements));
    }

    JSON object(int depth)
    {
        const unsigned char* const start = m_p;
        if (depth > kMaxDepth) {
            fail("too deeply nested", start);
        }
        ++m_p;
        skipSpace();
        std::vector<JSON::Object::value_type>& stack = m_scratch.members;
        const size_t base = stack.size();
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            return JSON(JSON::Object());
        }
        do {
            skipSpace();
            if (m_p == m_end || *m_p != '"') {
                fail("expected a member name", m_p);
            }
            ++m_p;
            QString key = memberName();
            skipSpace();
            if (m_p == m_end || *m_p != ':') {
                fail("expected ':'", m_p);
            }
            ++m_p;
            skipSpace();
            JSON member = value(depth);
            stack.emplace_back(std::move(key), std::move(member));
            skipSpace();
        } while (another('}', "unterminated object", "expected ',' or '}'", start));
        // In key order, of equal keys the one that came last, in a block of exactly their
        // number; their places on the stack are left moved from.
        JSON result(JSON::Object::fromMembers(
            std::span<JSON::Object::value_type>(stack.data() + base, stack.size() - base)));
        stack.resize(base);
        return result;
    }

    // A text whose opening quote has been read, as its UTF-8 bytes; m_p ends after the closing
    // quote. Without escapes, the usual case, the bytes are checked and copied as they are.
    QByteArray text()
    {
        const unsigned char* const start = m_p;
        const unsigned char* p = m_p;
        for (;;) {
            while (p < m_end && kPlainBytes[*p]) {
                ++p;
            }
            if (p == m_end) {
                fail("unterminated string", start - 1);
            }
            if (*p == '"') {
                m_p = p + 1;
                return m_texts.add(reinterpret_cast<const char*>(start), p - start, start - 1,
                                   m_end);
            }
            if (*p < 0x80) {
                break;
            }
            char32_t code = 0;
            p = utf8Character(p, code);
        }
        if (*p != '\\') {
            fail("control character in a string", p);
        }
        return escapedText(start, p);
    }

    // The rest of a text from its first escape, decoded into the scratch buffer and copied
    // once into bytes of the exact size.
    QByteArray escapedText(const unsigned char* start, const unsigned char* p)
    {
        std::vector<char>& out = m_scratch.bytes;
        size_t size = 0;
        const auto reserve = [&](size_t more) {
            if (size + more > out.size()) {
                out.resize(std::max<size_t>(64, 2 * (size + more)));
            }
        };
        reserve(size_t(p - start) + 4);
        std::copy(start, p, out.begin());
        size = size_t(p - start);

        for (;;) {
            m_scratch.bytesUsed = std::max(m_scratch.bytesUsed, size);
            if (p == m_end) {
                fail("unterminated string", start - 1);
            }
            const unsigned char c = *p;
            reserve(4);
            if (kPlainBytes[c]) {
                out[size++] = char(c);
                ++p;
            } else if (c == '"') {
                ++p;
                break;
            } else if (c == '\\') {
                char32_t code = 0;
                p = escape(p, code);
                size += appendUtf8(code, out.data() + size);
            } else if (c < 0x20) {
                fail("control character in a string", p);
            } else {
                char32_t code = 0;
                const unsigned char* const next = utf8Character(p, code);
                std::copy(p, next, out.begin() + qsizetype(size));
                size += size_t(next - p);
                p = next;
            }
        }
        m_p = p;
        return m_texts.add(out.data(), qsizetype(size), start - 1, m_end);
    }

    static size_t appendUtf8(char32_t code, char* out)
    {
        if (code < 0x80) {
            out[0] = char(code);
            return 1;
        }
        if (code < 0x800) {
            out[0] = char(0xC0 | (code >> 6));
            out[1] = char(0x80 | (code & 0x3F));
            return 2;
        }
        if (code < 0x10000) {
            out[0] = char(0xE0 | (code >> 12));
            out[1] = char(0x80 | ((code >> 6) & 0x3F));
            out[2] = char(0x80 | (code & 0x3F));
            return 3;
        }
        out[0] = char(0xF0 | (code >> 18));
        out[1] = char(0x80 | ((code >> 12) & 0x3F));
        out[2] = char(0x80 | ((code >> 6) & 0x3F));
        out[3] = char(0x80 | (code & 0x3F));
        return 4;
    }

    // A member name whose opening quote has been read; m_p ends after its closing quote. Names
    // come out in normalisation form C, the common ones as the shared copy.
    QString memberName()
    {
        const unsigned char* const start = m_p;
        const unsigned char* p = m_p;
        while (p < m_end && kPlainBytes[*p]) {
            ++p;
        }
        if (p < m_end && *p == '"') {
            // Plain ASCII, the usual case: widened straight into a string of its exact size.
            m_p = p + 1;
            const qsizetype size = p - start;
            if (const QString* common = commonNames().find(start, size)) {
                return *common;
            }
            return QString::fromLatin1(reinterpret_cast<const char*>(start), size);
        }
        return decodedName(start, p);
    }

    // The rest of a member name from the first byte that is not plain ASCII, decoded into the
    // scratch buffer and copied once into a string of the exact size.
    QString decodedName(const unsigned char* start, const unsigned char* p)
    {
        std::vector<char16_t>& text = m_scratch.text;
        size_t size = 0;
        bool ascii = true;
        const auto reserve = [&](size_t more) {
            if (size + more > text.size()) {
                text.resize(std::max<size_t>(64, 2 * (size + more)));
            }
        };
        reserve(size_t(p - start) + 2);
        for (const unsigned char* c = start; c < p; ++c) {
            text[size++] = *c;
        }

        for (;;) {
            m_scratch.textUsed = std::max(m_scratch.textUsed, size);
            if (p == m_end) {
                fail("unterminated string", start - 1);
            }
            const unsigned char c = *p;
            reserve(2);
            if (kPlainBytes[c]) {
                text[size++] = c;
                ++p;
                continue;
            }
            if (c == '"') {
                ++p;
                break;
            }
            if (c < 0x20) {
                fail("control character in a string", p);
            }
            char32_t code = 0;
            p = c == '\\' ? escape(p, code) : utf8Character(p, code);
            if (code >= 0x10000) {
                text[size++] = char16_t(0xD800 + ((code - 0x10000) >> 10));
                text[size++] = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                text[size++] = char16_t(code);
            }
            ascii = ascii && code < 0x80;
        }
        m_p = p;

        QString result(reinterpret_cast<const QChar*>(text.data()), qsizetype(size));
        if (!ascii) {
            result = result.normalized(QString::NormalizationForm_C);
        }
        if (const QString* common = commonNames().find(result)) {
            return *common;
        }
        return result;
    }

    // The escape at p, one character (a surrogate pair is one); the position after it.
    const unsigned char* escape(const unsigned char* p, char32_t& code) const
    {
        const unsigned char* const at = p;
        if (m_end - p < 2) {
            fail("unterminated string", p);
        }
        switch (p[1]) {
        case '"':
        case '\\':
        case '/':
            code = p[1];
            return p + 2;
        case 'b':
            code = '\b';
            return p + 2;
        case 'f':
            code = '\f';
            return p + 2;
        case 'n':
            code = '\n';
            return p + 2;
        case 'r':
            code = '\r';
            return p + 2;
        case 't':
            code = '\t';
            return p + 2;
        case 'u':
            break;
        default:
            fail("invalid escape", at);
        }
        const int high = hexEscape(p);
        p += 6;
        if (high >= 0xDC00 && high <= 0xDFFF) {
            fail("unpaired surrogate in a string", at);
        }
        if (high < 0xD800 || high > 0xDBFF) {
            code = char32_t(high);
            return p;
        }
        if (m_end - p < 6 || p[0] != '\\' || p[1] != 'u') {
            fail("unpaired surrogate in a string", at);
        }
        const int low = hexEscape(p);
        if (low < 0xDC00 || low > 0xDFFF) {
            fail("unpaired surrogate in a string", at);
        }
        code = 0x10000 + (char32_t(high - 0xD800) << 10) + char32_t(low - 0xDC00);
        return p + 6;
    }

    // The value of the \uXXXX escape at p.
    int hexEscape(const unsigned char* p) const
    {
        if (m_end - p < 6) {
            fail("invalid escape", p);
        }
        int result = 0;
        for (int i = 2; i < 6; ++i) {
            const int digit = hexValue(p[i]);
            if (digit < 0) {
                fail("invalid escape", p);
            }
            result = result * 16 + digit;
        }
        return result;
    }

    // One UTF-8 sequence of two to four bytes, refusing what is not well-formed: a stray
    // continuation byte, an overlong form, a UTF-16 surrogate, anything above U+10FFFF, a
    // sequence cut short. The position after it.
    const unsigned char* utf8Character(const unsigned char* p, char32_t& code) const
    {
        const unsigned char lead = *p;
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // overlong
            high = lead == 0xED ? 0x9F : 0xBF; // surrogates
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;  // overlong
            high = lead == 0xF4 ? 0x8F : 0xBF; // above U+10FFFF
            code = lead & 0x07;
        } else {
            fail("invalid UTF-8", p);
        }
        if (m_end - p < length || p[1] < low || p[1] > high) {
            fail("invalid UTF-8", p);
        }
        code = (code << 6) | (p[1] & 0x3F);
        for (int i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) {
                fail("invalid UTF-8", p);
            }
            code = (code << 6) | (p[i] & 0x3F);
        }
        return p + length;
    }

    double number()
    {
        const unsigned char* const start = m_p;
        const unsigned char* p = m_p;
        const bool negative = *p == '-';
        if (negative) {
            ++p;
        }
        if (p == m_end || !isDigit(*p)) {
            fail("invalid number", start);
        }
        const unsigned char* const digits = p;
        if (*p == '0') {
            ++p;
        } else {
            while (p < m_end && isDigit(*p)) {
                ++p;
            }
        }
        bool integer = true;
        if (p < m_end && *p == '.') {
            ++p;
            if (p == m_end || !isDigit(*p)) {
                fail("invalid number", start);
            }
            while (p < m_end && isDigit(*p)) {
                ++p;
            }
            integer = false;
        }
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < m_end && (*p == '+' || *p == '-')) {
                ++p;
            }
            if (p == m_end || !isDigit(*p)) {
                fail("invalid number", start);
            }
            while (p < m_end && isDigit(*p)) {
                ++p;
            }
            integer = false;
        }
        m_p = p;

        // Integers of up to 15 digits are exact in a double. "-0" is plain 0, as an integer.
        if (integer && p - digits <= 15) {
            int64_t n = 0;
            for (const unsigned char* d = digits; d < p; ++d) {
                n = n * 10 + (*d - '0');
            }
            return double(negative ? -n : n);
        }
        double result = 0;
        const auto [end, error] = std::from_chars(reinterpret_cast<const char*>(start),
                                                  reinterpret_cast<const char*>(p), result);
        if (error == std::errc::result_out_of_range) {
            // Too large for a double, or so small that it would read as zero when it is not.
            fail("number out of range", start);
        }
        if (error != std::errc() || end != reinterpret_cast<const char*>(p)) {
            fail("invalid number", start);
        }
        return result;
    }

    const unsigned char* const m_begin;
    const unsigned char* m_p;
    const unsigned char* const m_end;
    Scratch& m_scratch;
    TextBlock m_texts;
};

Scratch& threadScratch()
{
    thread_local Scratch scratch;
    return scratch;
}

// Runs read with a reader's scratch space: the thread's, or one of its own when the thread's is
// in use (not expected, since nothing is called back during a parse, but cheap to stay correct).
template <class Read> auto withScratch(Read read)
{
    Scratch& scratch = threadScratch();
    if (scratch.busy) {
        Scratch own;
        const ScratchLease lease(own);
        return read(own);
    }
    const ScratchLease lease(scratch);
    return read(scratch);
}

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Where the string whose opening quote is at p ends (past its closing quote), or end. Only finds
// the bounds: the reader checks what lies between.
const unsigned char* stringEnd(const unsigned char* p, const unsigned char* end)
{
    for (++p; p < end; ++p) {
        if (*p == '"') {
            return p + 1;
        }
        if (*p == '\\' && ++p == end) {
            break;
        }
    }
    return end;
}

// Where the value that starts at p ends, by its brackets and quotes alone, or end. In a valid
// document that is the value's end; in any other the reader refuses the piece or what follows.
const unsigned char* valueEnd(const unsigned char* p, const unsigned char* end)
{
    if (p == end) {
        return end;
    }
    if (*p == '"') {
        return stringEnd(p, end);
    }
    if (*p != '{' && *p != '[') {
        // A scalar runs to the next delimiter; a delimiter in its place is the piece, so that
        // the reader names it.
        const unsigned char* q = p;
        while (q < end && !isSpace(*q) && *q != ',' && *q != ']' && *q != '}') {
            ++q;
        }
        return q == p ? p + 1 : q;
    }
    qsizetype depth = 0;
    while (p < end) {
        switch (*p) {
        case '"':
            p = stringEnd(p, end);
            continue;
        case '{':
        case '[':
            ++depth;
            break;
        case '}':
        case ']':
            if (--depth == 0) {
                return p + 1;
            }
            break;
        default:
            break;
        }
        ++p;
    }
    return end;
}

} // namespace

JSON readJSON(QByteArrayView utf8)
{
    return withScratch([utf8](Scratch& scratch) { return Reader(utf8, scratch).document(); });
}

JSONObjectReader::JSONObjectReader(QByteArrayView utf8)
    : m_begin(reinterpret_cast<const unsigned char*>(utf8.data())), m_p(m_begin),
      m_end(m_begin + utf8.size())
{
    if (m_end - m_p >= 3 && m_p[0] == 0xEF && m_p[1] == 0xBB && m_p[2] == 0xBF) {
        m_p += 3;
    }
    skipSpace();
    if (m_p == m_end || *m_p != '{') {
        // Whatever it is, it is no object: the reader says what is wrong with it, if anything.
        (void)readJSON(utf8);
        throw DecodingError(QStringLiteral("expected an object"));
    }
    m_objectStart = m_p++;
}

void JSONObjectReader::skipSpace()
{
    while (m_p < m_end && isSpace(*m_p)) {
        ++m_p;
    }
}

// After an element or a member: true past a ',' that announces another one, false past the
// closing byte.
bool JSONObjectReader::another(unsigned char close, qsizetype count, const char* unterminated,
                               const char* unexpected, const unsigned char* start)
{
    skipSpace();
    if (m_p == m_end) {
        Reader::fail(m_begin, unterminated, start);
    }
    if (*m_p == close) {
        ++m_p;
        return false;
    }
    if (count > 0) {
        if (*m_p != ',') {
            Reader::fail(m_begin, unexpected, m_p);
        }
        ++m_p;
        skipSpace();
    }
    return true;
}

std::optional<QString> JSONObjectReader::nextMember()
{
    Q_ASSERT(!m_inArray);
    if (m_closed) {
        return std::nullopt;
    }
    if (!another('}', m_members, "unterminated object", "expected ',' or '}'", m_objectStart)) {
        m_closed = true;
        skipSpace();
        if (m_p != m_end) {
            Reader::fail(m_begin, "unexpected text after the value", m_p);
        }
        return std::nullopt;
    }
    if (m_p == m_end || *m_p != '"') {
        Reader::fail(m_begin, "expected a member name", m_p);
    }
    const unsigned char* const nameEnd = stringEnd(m_p, m_end);
    QString name = withScratch(
        [&](Scratch& scratch) { return Reader(m_begin, m_p, nameEnd, scratch).pieceName(); });
    m_p = nameEnd;
    skipSpace();
    if (m_p == m_end || *m_p != ':') {
        Reader::fail(m_begin, "expected ':'", m_p);
    }
    ++m_p;
    skipSpace();
    ++m_members;
    return name;
}

JSON JSONObjectReader::piece(int depth)
{
    const unsigned char* const start = m_p;
    const unsigned char* const end = valueEnd(m_p, m_end);
    JSON value = withScratch(
        [&](Scratch& scratch) { return Reader(m_begin, start, end, scratch).piece(depth); });
    m_p = end;
    m_last = QByteArrayView(start, end);
    return value;
}

JSON JSONObjectReader::value()
{
    Q_ASSERT(!m_inArray);
    return piece(1);
}

bool JSONObjectReader::enterArray()
{
    Q_ASSERT(!m_inArray);
    if (m_p == m_end || *m_p != '[') {
        return false;
    }
    m_inArray = true;
    m_elements = 0;
    m_arrayStart = m_p++;
    skipSpace();
    return true;
}

std::optional<JSON> JSONObjectReader::nextElement()
{
    Q_ASSERT(m_inArray);
    if (!another(']', m_elements, "unterminated array", "expected ',' or ']'", m_arrayStart)) {
        m_inArray = false;
        return std::nullopt;
    }
    ++m_elements;
    return piece(2);
}

} // namespace ostrel
