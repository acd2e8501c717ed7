#pragma once

#include <QWidget>

namespace ostrel {

class Vault;

// The unlocked vault: sidebar of filters, the item list and the selected item's detail.
class UnlockedView final : public QWidget
{
    Q_OBJECT
public:
    explicit UnlockedView(Vault& vault, QWidget* parent = nullptr);

private:
    Vault& m_vault;
};

} // namespace ostrel
