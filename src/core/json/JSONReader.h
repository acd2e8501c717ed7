#pragma once

#include "core/json/JSON.h"

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace ostrel {

// The reader behind JSON::parse: one pass from UTF-8 bytes straight into JSON values, with no
// intermediate tree. Throws DecodingError naming what went wrong and the byte offset, never any
// of the text.
JSON readJSON(QByteArrayView utf8);

// Reads a document that holds an object one member at a time, and a member that is an array one
// element at a time, each parsed on its own with its texts in a block of their own: a large
// document (the sync answer of a large vault) never exists as one tree, and what is kept of one
// element holds no memory of the others. Same rules and errors as readJSON, found as the reading
// goes: what was returned before an error is no sign that the document is valid. The text must
// outlive the reader.
class JSONObjectReader
{
public:
    // Throws DecodingError when the document holds no object.
    explicit JSONObjectReader(QByteArrayView utf8);

    // The next member's name, or nothing once the object has closed and the text ended.
    std::optional<QString> nextMember();
    // The value of the member just named, whole.
    JSON value();
    // When the value of the member just named is an array, enters it and returns true: its
    // elements then come from nextElement(). Otherwise returns false, and value() reads it.
    bool enterArray();
    // The next element of the array entered, or nothing once the array has closed.
    std::optional<JSON> nextElement();

    // The text of the value or element last returned, as it stands in the document.
    QByteArrayView lastText() const { return m_last; }

private:
    void skipSpace();
    bool another(unsigned char close, qsizetype count, const char* unterminated,
                 const char* unexpected, const unsigned char* start);
    JSON piece(int depth);

    const unsigned char* const m_begin;
    const unsigned char* m_p;
    const unsigned char* const m_end;
    const unsigned char* m_objectStart = nullptr;
    const unsigned char* m_arrayStart = nullptr;
    qsizetype m_members = 0;
    qsizetype m_elements = 0;
    bool m_inArray = false;
    bool m_closed = false;
    QByteArrayView m_last;
};

} // namespace ostrel
