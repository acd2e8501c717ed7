/*
 * Describes the sidebar's choice of items as a variant of six cases, built through the named
 * factories, compared by value, and read through value(), caseNumber() and as<Case>().
 */
#pragma once

#include <QHashFunctions>
#include <QString>

#include <variant>

namespace ostrel {

// The sidebar's choice of items. The cases keep their declaration order: hashing starts from a
// case's number.
class ListFilter final
{
public:
    struct All
    {
        bool operator==(const All&) const = default;
    };
    struct Favorites
    {
        bool operator==(const Favorites&) const = default;
    };
    struct Type
    {
        // Defaults to 1, the login type code, so a default-built Type filter shows logins.
        int code = 1;
        bool operator==(const Type&) const = default;
    };
    struct Folder
    {
        QString id;
        bool operator==(const Folder&) const = default;
    };
    struct NoFolder
    {
        bool operator==(const NoFolder&) const = default;
    };
    struct Collection
    {
        QString id;
        bool operator==(const Collection&) const = default;
    };
    using Value = std::variant<All, Favorites, Type, Folder, NoFolder, Collection>;

    // A default filter holds All, the variant's first alternative.
    ListFilter() = default;
    ListFilter(Value value) : m_value(std::move(value)) {}

    static ListFilter all() { return {All{}}; }
    static ListFilter favorites() { return {Favorites{}}; }
    static ListFilter type(int code) { return {Type{code}}; }
    static ListFilter folder(const QString& id) { return {Folder{id}}; }
    static ListFilter noFolder() { return {NoFolder{}}; }
    static ListFilter collection(const QString& id) { return {Collection{id}}; }

    const Value& value() const { return m_value; }
    // The case's number: 0 all, 1 favorites, 2 type, 3 folder, 4 noFolder, 5 collection.
    int caseNumber() const { return int(m_value.index()); }

    // Returns null when the filter holds any other case, so callers test the pointer before
    // reading the case's fields.
    template <typename Case> const Case* as() const { return std::get_if<Case>(&m_value); }

    // Equal only for the same case with equal data, so folder("a") and collection("a") differ.
    bool operator==(const ListFilter&) const = default;

private:
    Value m_value;
};

size_t qHash(const ListFilter& filter, size_t seed = 0) noexcept;

} // namespace ostrel
