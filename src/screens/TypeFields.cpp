/*
 * Maps an item type code to its ordered list of typed fields, which are static tables built once.
 */
#include "screens/TypeFields.h"

using namespace Qt::StringLiterals;

namespace ostrel {

// Returns references to function-local statics that are built on first call and live until exit,
// so callers may keep the reference. Any code other than 3 or 4 shares the one empty list.
const QList<FieldDef>& typeFields(qint64 type)
{
    using K = FieldDef::Keyboard;
    // Number and code are the hidden fields; number, both expiry parts and the code use the number
    // pad.
    static const QList<FieldDef> card{
        {u"cardholderName"_s, u"f_cardholder"_s, false, false, K::Default},
        {u"brand"_s, u"f_brand"_s, false, false, K::Default},
        {u"number"_s, u"f_number"_s, true, false, K::NumberPad},
        {u"expMonth"_s, u"f_exp_month"_s, false, false, K::NumberPad},
        {u"expYear"_s, u"f_exp_year"_s, false, false, K::NumberPad},
        {u"code"_s, u"f_code"_s, true, false, K::NumberPad},
    };
    // Only the address is multiline. The email field uses the general "email" label key instead of
    // an "f_" key.
    static const QList<FieldDef> identity{
        {u"firstName"_s, u"f_first_name"_s, false, false, K::Default},
        {u"lastName"_s, u"f_last_name"_s, false, false, K::Default},
        {u"email"_s, u"email"_s, false, false, K::Email},
        {u"phone"_s, u"f_phone"_s, false, false, K::PhonePad},
        {u"company"_s, u"f_company"_s, false, false, K::Default},
        {u"address"_s, u"f_address"_s, false, true, K::Default},
        {u"postalCode"_s, u"f_postal_code"_s, false, false, K::Default},
        {u"city"_s, u"f_city"_s, false, false, K::Default},
        {u"country"_s, u"f_country"_s, false, false, K::Default},
    };
    static const QList<FieldDef> none;
    switch (type) {
    case 3:
        return card;
    case 4:
        return identity;
    default:
        return none;
    }
}

} // namespace ostrel
