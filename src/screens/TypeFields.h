#pragma once

#include <QList>
#include <QString>

namespace ostrel {

// One typed field of an item type: where its value lives in the item's content, how it is
// labelled and whether it is a secret. The detail screen shows these, the editor builds its form
// from them.
struct FieldDef
{
    enum class Keyboard { Default, NumberPad, PhonePad, Email };

    QString key;   // key in the item's content object
    QString label; // localization key of the label
    bool hidden = false;
    bool multiline = false;
    Keyboard keyboard = Keyboard::Default;
};

// The typed fields of a type code, in display order: six for a card (3), nine for an identity
// (4), none for every other code.
const QList<FieldDef>& typeFields(qint64 type);

} // namespace ostrel
