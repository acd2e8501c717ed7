#include "screens/UnlockedView.h"

#include "core/L10n.h"
#include "session/Vault.h"
#include "ui/Text.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

UnlockedView::UnlockedView(Vault& vault, QWidget* parent)
    : QWidget(parent)
    , m_vault(vault)
{
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* placeholder = new ui::Text(L10n::string(u"nothing_selected"_s));
    placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(placeholder);
    layout->addStretch();
}

} // namespace ostrel
