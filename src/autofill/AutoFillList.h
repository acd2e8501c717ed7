#pragma once

#include "autofill/AutoFillLists.h"

#include <QWidget>

class QAbstractButton;
class QLineEdit;
class QListView;

namespace ostrel {

class AutoFillBar;
class AutoFillModel;

// The login chooser of an unlocked provider: the site's logins first, then those of its domain
// family, then every other one with a search field. Choosing a row fills it; a login chosen for
// a site that no login matches is queued for the app to remember the site, unless switched off.
class AutoFillList final : public QWidget
{
    Q_OBJECT
public:
    // The roles of the list's model.
    enum Role {
        KindRole = Qt::UserRole + 1, // Kind
        ItemIdRole,                  // the row's item id
        LinkRole,                    // whether choosing the row may remember the site
    };
    enum class Kind { header, row, note, rememberSwitch, empty };

    explicit AutoFillList(AutoFillModel& model, QWidget* parent = nullptr);

    // Chooses a row: remembers the site when it may, then fills the item.
    void choose(const Item& item, bool link);

    const AutoFillLists& lists() const { return m_lists; }
    bool remember() const { return m_remember; }
    QListView* listView() const { return m_view; }
    QLineEdit* searchField() const { return m_search; }
    AutoFillBar* bar() const { return m_bar; }
    // The switch of the no-match section, while it is shown.
    QAbstractButton* rememberSwitch() const;
    // The texts of the section headers shown, in order.
    QStringList headers() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Entries;
    class Delegate;

    void refresh();
    void retranslate();
    void activate(const QModelIndex& index);

    AutoFillModel& m_model;
    AutoFillLists m_lists;
    AutoFillLists::Cache m_prepared;
    bool m_remember = true;
    AutoFillBar* m_bar = nullptr;
    QLineEdit* m_search = nullptr;
    QListView* m_view = nullptr;
    Entries* m_entries = nullptr;
};

} // namespace ostrel
