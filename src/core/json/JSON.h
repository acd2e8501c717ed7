#pragma once

#include "core/json/SharedArray.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel {

// A JSON value: the decrypted content of an item and the small JSON texts of the vault. It keeps
// every key it was given, known to us or not, so an edited item goes back without losing any.
// A value type: copies are independent (arrays and objects are shared until one copy changes).
class JSON
{
public:
    // In this order; the order is part of the hash.
    enum class Type { Bool, Number, String, Array, Object, Null };

    // The elements of an array, in one block with its reference count (see SharedArray).
    using Array = SharedArray<JSON>;
    // Keys are kept in Unicode normalisation form C, so that two canonically equivalent keys are
    // one key, as they are one text.
    class Object;

    JSON() : m_value(std::monostate{}) {}
    JSON(const JSON&) = default;
    JSON(JSON&&) noexcept = default;
    // The text a value held is wiped when it goes with it (see the destructor).
    JSON& operator=(const JSON& other)
    {
        if (this != &other) {
            releaseText();
            m_value = other.m_value;
        }
        return *this;
    }
    JSON& operator=(JSON&& other) noexcept
    {
        if (this != &other) {
            releaseText();
            m_value = std::move(other.m_value);
        }
        return *this;
    }
    // Texts are the decrypted content of the vault. The last value to hold a text's buffer
    // overwrites it with zeros before it is freed; the texts of one parsed document share one
    // buffer, so that is one bulk wipe per document, by whichever of its texts goes last.
    ~JSON()
    {
        if (m_value.index() == 2) {
            releaseText();
        }
    }
    JSON(std::nullptr_t) : m_value(std::monostate{}) {}
    JSON(bool value) : m_value(std::in_place_index<0>, value) {}
    template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) JSON(T value)
        : m_value(std::in_place_index<1>, static_cast<double>(value))
    {}
    JSON(const QString& value);
    JSON(const char* utf8) : m_value(std::in_place_index<2>, QByteArray(utf8)) {}
    // A text given as its UTF-8 bytes, which must be well-formed (the parser checks them).
    static JSON fromUtf8(QByteArray utf8)
    {
        JSON text;
        text.m_value.emplace<2>(std::move(utf8));
        return text;
    }
    template <class T> JSON(T*) = delete; // no pointer silently becoming a Boolean
    JSON(Array value) : m_value(std::in_place_index<3>, std::move(value)) {}
    JSON(Object value) : m_value(std::in_place_index<4>, std::move(value)) {}

    // Literal forms. In an object literal a repeated key keeps its later value.
    static JSON array(std::initializer_list<JSON> elements);
    static JSON object(std::initializer_list<std::pair<QString, JSON>> members);

    // Decodes exactly one JSON value (any of the six kinds at top level) from UTF-8 bytes. Throws
    // DecodingError on a syntax error, invalid UTF-8, an unpaired surrogate escape, a number out
    // of range or nesting deeper than 1024 levels. The texts of the value share one block of
    // memory, which lives while any of them does.
    static JSON parse(const QByteArray& utf8);
    static JSON parse(const QString& text);

    // Compact JSON text in UTF-8, forward slashes left as they are, object keys in no fixed
    // order. An integral number below 10^15 in magnitude is written as an integer, any other in
    // floating-point form. When the value cannot be encoded (a NaN or an infinity anywhere in
    // it) the result is "null".
    QByteArray serialized() const;

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isNumber() const { return type() == Type::Number; }
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isObject() const { return type() == Type::Object; }

    // The payload of one case, or nothing (a null pointer) for the other cases.
    std::optional<bool> boolValue() const;
    std::optional<double> numberValue() const;
    // A text is held as UTF-8: a vault holds hundreds of thousands of them, mostly ASCII.
    const QByteArray* utf8Value() const;
    const Array* array() const;
    const Object* object() const;

    // The text form of a scalar: "true"/"false"; an integral number in the 64-bit signed range
    // as a decimal integer (-0 gives "0"), any other number as its shortest round-trip text
    // ("1.5", "1e+20", "inf"); a text as it is. Arrays, objects and null have none.
    std::optional<QString> string() const;

    // The member under key when this is an object holding it, else a null pointer.
    const JSON* find(const QString& key) const;

    // Sets or replaces a member; a value that is not an object becomes an empty object first.
    void set(const QString& key, JSON value);
    // Removes a member when this is an object holding it.
    void remove(const QString& key);

    // Equal cases with equal payloads: numbers by floating-point comparison (0 equals -0, NaN
    // equals nothing), texts by Unicode canonical equivalence, arrays in order, objects by key
    // set and value per key.
    friend bool operator==(const JSON& a, const JSON& b);

    // The members of an object, one per key, in key order (the order they are visited and
    // written in). They sit side by side in one block with its reference count (see
    // SharedArray): items hold many small objects, and one allocation per object costs far less
    // time and memory than one per member, or two per object. Copies share the block until one
    // of them changes.
    class Object
    {
    public:
        using value_type = std::pair<QString, JSON>;
        using const_iterator = const value_type*;
        using size_type = std::size_t;

        Object() = default;
        // A repeated key keeps its later value.
        Object(std::initializer_list<value_type> members);

        // Members in any order; of those with equal keys the last one is kept. Members that
        // arrive in key order already (the usual case) are taken as they are. The span form
        // moves the members out of the given ones.
        static Object fromMembers(std::vector<value_type> members);
        static Object fromMembers(std::span<value_type> members);

        const_iterator begin() const { return m_members.begin(); }
        const_iterator end() const { return m_members.end(); }
        size_type size() const { return m_members.size(); }
        bool empty() const { return m_members.empty(); }

        // The member under key, or end().
        const_iterator find(const QString& key) const;
        // Sets or replaces the member under key; true when it was added.
        bool insert_or_assign(QString key, JSON value);
        // Removes the member under key; the number of members removed.
        size_type erase(const QString& key);

        // Same keys in the same order with equal values.
        friend bool operator==(const Object& a, const Object& b)
        {
            return a.m_members == b.m_members;
        }

    private:
        // Sorted by key, no key twice.
        SharedArray<value_type> m_members;
    };

private:
    Object& mutableObject();
    // Wipes the text's buffer when this value is its last holder; the value is about to change
    // or go.
    void releaseText() noexcept;

    std::variant<bool, double, QByteArray, Array, Object, std::monostate> m_value;
};

// Consistent with equality: a case marker followed by the payload's hash; -0 hashes like 0,
// texts by their canonical form, objects independently of key order.
size_t qHash(const JSON& value, size_t seed = 0) noexcept;

} // namespace ostrel
