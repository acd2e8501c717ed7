/*
 * Maps an item type code to its label key and symbol name; codes 2 to 4 have their own, and 1 or
 * any other code falls to the login entries.
 */
#include "screens/ItemTypes.h"

using namespace Qt::StringLiterals;

namespace ostrel {

QString typeLabelKey(qint64 type)
{
    switch (type) {
    case 2:
        return u"type_note"_s;
    case 3:
        return u"type_card"_s;
    case 4:
        return u"type_identity"_s;
    default:
        return u"type_login"_s;
    }
}

QString typeSymbol(qint64 type)
{
    switch (type) {
    case 2:
        return u"note.text"_s;
    case 3:
        return u"creditcard"_s;
    case 4:
        return u"person.text.rectangle"_s;
    default:
        return u"key"_s;
    }
}

} // namespace ostrel
