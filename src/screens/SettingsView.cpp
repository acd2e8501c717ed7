/*
 * Builds and runs the settings sheet over one Vault: a grid of accent swatches, fixed tables of
 * picker choices, and rows that read their first values from the store. Device rows write to the
 * store's defaults in their change handlers, while appearance choices go through Busy to the
 * server via setPref, and the selections are only redrawn when Vault::stateChanged makes
 * showProfile read the returned profile again. Texts are set by retranslate, which runs again on
 * every language change. AutoFill status and biometry availability are read anew each time the
 * sheet is shown or the app becomes active. Biometric enabling runs as a Busy task that turns the
 * switch back off on any failure.
 */
#include "screens/SettingsView.h"

#include "components/Avatar.h"
#include "components/Busy.h"
#include "components/Confirmation.h"
#include "components/ErrorText.h"
#include "components/Palette.h"
#include "core/crypto/VaultCryptoError.h"
#include "core/l10n/L10n.h"
#include "core/storage/Biometric.h"
#include "core/storage/Store.h"
#include "platform/Bundle.h"
#include "platform/LocalAuth.h"
#include "platform/ProviderSettings.h"
#include "platform/ScenePhase.h"
#include "platform/ViewText.h"
#include "screens/Form.h"
#include "session/CredentialIdentities.h"
#include "session/Vault.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QComboBox>
#include <QGridLayout>
#include <QJsonObject>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QKeyEvent>

using namespace Qt::StringLiterals;

namespace ostrel {

// ---- AccentSwatch ---------------------------------------------------------------------------

namespace {
// Diameter of the circle in points; with the 40-point sizeHint this leaves 4 points on each side,
// exactly the room the selection ring needs.
constexpr qreal kSwatch = 32;
constexpr qreal kRingOutset = 4;
constexpr qreal kRingWidth = 2.5;

// Maps the default swatch's empty value to nullopt, so Palette::accent gets "no accent" rather
// than an empty colour name.
std::optional<QString> nonEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}
} // namespace

AccentSwatch::AccentSwatch(const QString& value, QWidget* parent)
    : QAbstractButton(parent), m_value(value)
{
    // Checkable so isChecked carries the selection; nextCheckState is empty, so only setSelected
    // ever changes it.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AccentSwatch::setSelected(bool selected)
{
    // The selection comes from the profile, so the ring is repainted explicitly whenever it is
    // set.
    setChecked(selected);
    update();
}

QColor AccentSwatch::fill() const
{
    // Always the light variant of the accent, whatever theme the sheet is drawn in.
    return Palette::accent(nonEmpty(m_value), /*dark=*/false);
}

void AccentSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The circle is centred in whatever rect the grid gives the widget, not pinned to its corner.
    const QPointF centre = QRectF(rect()).center();
    const QRectF circle(centre.x() - kSwatch / 2, centre.y() - kSwatch / 2, kSwatch, kSwatch);
    p.setPen(Qt::NoPen);
    p.setBrush(fill());
    p.drawEllipse(circle);
    // The default accent has no hex value of its own, so it is marked with a white bold "A".
    if (m_value.isEmpty()) {
        p.setPen(Qt::white);
        p.setFont(ui::font(ui::TextStyle::Caption, QFont::Bold));
        p.drawText(circle, Qt::AlignCenter, platform::viewText(u"A"_s));
    }
    if (selected()) {
        // The ring reaches 4 points beyond the swatch; its stroke lies inside that edge.
        const qreal r = kSwatch / 2 + kRingOutset - kRingWidth / 2;
        // With the constants, r = 16 + 4 − 1.25 = 18.75, so the 2.5 stroke spans 17.5 to 20 from
        // the centre and ends at the edge of a 40-point widget.
        p.setPen(QPen(Palette::text().in(this), kRingWidth));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, r, r);
    }
    // The dotted focus outline is inset by half its 1.5 pen so it is drawn wholly inside the
    // widget's bounds.
    if (showsFocusRing(this)) {
        QColor ring = ui::tintOf(this);
        ring.setAlphaF(0.55);
        p.setPen(QPen(ring, 1.5, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    }
}

// ---- Tables ---------------------------------------------------------------------------------

const QStringList& SettingsView::accents()
{
    // Index i lands at row i / 6, column i % 6 in the grid, so these 12 entries fill two rows of
    // six. Values are compared with the profile's lowercased accent, so they must stay lowercase.
    static const QStringList list{
        QString(),  u"#2f5bea"_s, u"#0ea5e9"_s, u"#14b8a6"_s, u"#10b981"_s, u"#84cc16"_s,
        u"#f59e0b"_s, u"#f97316"_s, u"#ef4444"_s, u"#ec4899"_s, u"#8b5cf6"_s, u"#64748b"_s,
    };
    return list;
}

const QList<SettingsView::Language>& SettingsView::languages()
{
    // The code is stored as item data and matched by findData against the profile's language; the
    // name is shown untranslated.
    static const QList<Language> list{
        {u"fr"_s, u"Français"_s},
        {u"en"_s, u"English"_s},
        {u"es"_s, u"Español"_s},
        {u"de"_s, u"Deutsch"_s},
    };
    return list;
}

const QList<SettingsView::Choice>& SettingsView::autoLockChoices()
{
    // Values are minutes, stored as they are under autoLockMinutes; 0 pairs with the immediate
    // label and -1 with never. Only the two non-literal labels are string-table keys.
    static const QList<Choice> list{
        {u"lock_immediately"_s, false, 0}, {u"1 min"_s, true, 1}, {u"5 min"_s, true, 5},
        {u"15 min"_s, true, 15},           {u"1 h"_s, true, 60},  {u"never"_s, false, -1},
    };
    return list;
}

const QList<SettingsView::Choice>& SettingsView::clipboardChoices()
{
    // Values are seconds, stored under clipboardSeconds; 0 pairs with never.
    static const QList<Choice> list{
        {u"15 s"_s, true, 15},   {u"30 s"_s, true, 30},  {u"1 min"_s, true, 60},
        {u"2 min"_s, true, 120}, {u"never"_s, false, 0},
    };
    return list;
}

const QList<SettingsView::Theme>& SettingsView::themes()
{
    // Value is what setPref sends as the theme; key names the segment's label in the string table;
    // symbol is its icon. The list order is the segment order used by retranslate and showProfile.
    static const QList<Theme> list{
        {u"system"_s, u"theme_system"_s, u"circle.lefthalf.filled"_s},
        {u"light"_s, u"theme_light"_s, u"sun.max"_s},
        {u"dark"_s, u"theme_dark"_s, u"moon"_s},
    };
    return list;
}

namespace {

// The label of a picker's choice: literal texts go through the platform's lookup.
QString labelOf(const SettingsView::Choice& choice)
{
    // Non-literal labels are string-table keys, so they follow the language each time retranslate
    // relabels the picker.
    return choice.literal ? platform::viewText(choice.label) : L10n::string(choice.label);
}

void fillPicker(QComboBox* picker, const QList<SettingsView::Choice>& choices, qint64 current)
{
    picker->clear();
    for (const SettingsView::Choice& choice : choices) {
        // The value is wrapped as a qint64 variant, the same type findData is given below, and the
        // row handlers write this variant back verbatim. For example, a stored 5 selects "5 min"
        // at index 2, and a stored 7 selects nothing.
        picker->addItem(labelOf(choice), QVariant::fromValue(choice.value));
    }
    // A stored value outside the choices selects none of them.
    picker->setCurrentIndex(picker->findData(QVariant::fromValue(current)));
}

void relabelPicker(QComboBox* picker, const QList<SettingsView::Choice>& choices)
{
    // Texts are replaced in place by index rather than refilling, so the current selection is kept
    // and currentIndexChanged does not fire. The loop is bounded by both counts.
    for (int i = 0; i < choices.size() && i < picker->count(); ++i) {
        picker->setItemText(i, labelOf(choices[i]));
    }
}

bool deviceCanUseBiometry()
{
    return !platform::AuthContext().canEvaluatePolicy(
        platform::AuthPolicy::deviceOwnerAuthenticationWithBiometrics);
}

// Starts a task that nobody waits for.
QCoro::Task<> logoutTask(Vault& vault)
{
    co_await vault.logout();
}

} // namespace

// ---- SettingsView ---------------------------------------------------------------------------

SettingsView::SettingsView(Vault& vault, QWidget* parent)
    : QWidget(parent)
    , m_vault(vault)
    , m_busy(new Busy(this))
    , m_biometric(groupDefaults().boolean(Store::Key::biometricEnabled, false))
{
    // Only the initial values are read here; the handlers write back through
    // m_vault.store().defaults().
    const Store& store = m_vault.store();
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* screen = ui::vstack(this, 0);

    // The bar's confirm button is also what closeButton returns; clicking it only asks to be
    // dismissed.
    m_bar = new SheetBar(this);
    connect(m_bar->confirmButton(), &QAbstractButton::clicked, this,
            &SettingsView::closeRequested);
    screen->addWidget(m_bar);
    auto* form = new Form(this);
    screen->addWidget(form, 1);

    // 1. The last failure.
    m_errorSection = form->addSection();
    // Hidden until Busy reports an error; a nullopt error hides the section again.
    m_errorText = new ErrorText;
    m_errorSection->addRow(m_errorText);
    m_errorSection->setVisible(false);
    connect(m_busy, &Busy::errorChanged, this, [this](const std::optional<QString>& error) {
        m_errorText->setError(error);
        m_errorSection->setVisible(error.has_value());
    });

    // 2. Who is signed in, and where.
    FormSection* profile = form->addSection();
    auto* who = ui::hstack(12);
    m_avatar = new Avatar(m_vault.profile(), 48);
    who->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto* lines = ui::vstack(2);
    // Name, email and server texts start empty and are filled by showProfile at the end of the
    // constructor.
    m_name = new ui::Text({}, ui::TextStyle::Body);
    m_name->setStyle(ui::TextStyle::Body, QFont::DemiBold);
    lines->addWidget(m_name);
    m_email = new ui::Text({}, ui::TextStyle::Subheadline);
    m_email->setColor(Palette::secondaryText());
    lines->addWidget(m_email);
    m_server = new ui::Text({}, ui::TextStyle::Caption);
    m_server->setColor(Palette::secondaryText());
    m_server->setWordWrap(true);
    lines->addWidget(m_server);
    who->addLayout(lines, 1);
    profile->addRow(who);

    // 3. AutoFill.
    m_autofillSection = form->addSection();
    auto* status = ui::hstack(10);
    // Symbol and label are set by showAutofill from m_autofillOn, which stays false until
    // refreshAutofill runs on show or activation.
    m_autofillSymbol = new ui::SymbolView({}, 20);
    status->addWidget(m_autofillSymbol, 0, Qt::AlignVCenter);
    m_autofillLabel = new ui::Text;
    m_autofillLabel->setWordWrap(true);
    status->addWidget(m_autofillLabel, 1, Qt::AlignVCenter);
    m_autofillSection->addRow(status);
    // Shown only while AutoFill is off; showAutofill hides it once the provider is on.
    m_autofillEnable = new RowButton;
    connect(m_autofillEnable, &QAbstractButton::clicked, this, [] {
        // The system's answer to opening its settings does not matter here.
        platform::SettingsHelper::openCredentialProviderAppSettings();
    });
    m_autofillSection->addRow(m_autofillEnable);

    // 4. Security of this device.
    m_securitySection = form->addSection();
    m_biometricRow = new ToggleRow;
    // The switch takes its state from the value read in the initialiser list, before the handler
    // is connected, so no toggled handler runs here.
    m_biometricRow->toggle()->setChecked(m_biometric);
    connect(m_biometricRow->toggle(), &QAbstractButton::toggled, this, [this](bool on) {
        // setBiometric records the new value and updates the caption and enablement;
        // toggleBiometric then makes the change on the device.
        setBiometric(on);
        toggleBiometric(on);
    });
    m_securitySection->addRow(m_biometricRow);

    m_autoLockRow = new PickerRow;
    // Filled before the handler is connected, so the initial selection writes nothing back.
    fillPicker(m_autoLockRow->picker(), autoLockChoices(), store.autoLockMinutes());
    connect(m_autoLockRow->picker(), &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means no selection, for example during clear(), and nothing is written
        // then.
        if (index >= 0) {
            m_vault.store().defaults().set(Store::Key::autoLockMinutes,
                                           m_autoLockRow->picker()->itemData(index));
        }
    });
    m_securitySection->addRow(m_autoLockRow);

    m_clipboardRow = new PickerRow;
    fillPicker(m_clipboardRow->picker(), clipboardChoices(), store.clipboardSeconds());
    connect(m_clipboardRow->picker(), &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) {
            m_vault.store().defaults().set(Store::Key::clipboardSeconds,
                                           m_clipboardRow->picker()->itemData(index));
        }
    });
    m_securitySection->addRow(m_clipboardRow);

    m_hideRow = new ToggleRow;
    // Set before connecting, so the initial state is not written back to the defaults.
    m_hideRow->toggle()->setChecked(store.hideInSwitcher());
    connect(m_hideRow->toggle(), &QAbstractButton::toggled, this, [this](bool on) {
        m_vault.store().defaults().set(Store::Key::hideInSwitcher, on);
    });
    m_securitySection->addRow(m_hideRow);

    m_openingRow = new ToggleRow;
    m_openingRow->toggle()->setChecked(store.openingAnimation());
    connect(m_openingRow->toggle(), &QAbstractButton::toggled, this, [this](bool on) {
        m_vault.store().defaults().set(Store::Key::openingAnimation, on);
    });
    m_securitySection->addRow(m_openingRow);

    // 5. The account's appearance.
    m_appearanceSection = form->addSection();
    m_themePicker = new SegmentedPicker;
    // The click only sends the preference; the highlighted segment changes when showProfile reads
    // the answer.
    connect(m_themePicker, &SegmentedPicker::activated, this, [this](int index) {
        setPref(u"theme"_s, themes().at(index).value);
    });
    auto* themeRow = ui::hstack(0);
    themeRow->addWidget(m_themePicker);
    m_appearanceSection->addRow(themeRow);

    auto* accent = ui::vstack(10, {}, Qt::AlignLeft);
    m_accentTitle = new ui::Text({}, ui::TextStyle::Subheadline);
    accent->addWidget(m_accentTitle);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    // For example, index 7 (#f97316) goes to row 1, column 1. Each column gets stretch 1 so the
    // six columns share the width evenly.
    for (int i = 0; i < accents().size(); ++i) {
        auto* swatch = new AccentSwatch(accents().at(i));
        connect(swatch, &QAbstractButton::clicked, this,
                [this, value = accents().at(i)] { setPref(u"accent"_s, value); });
        grid->addWidget(swatch, i / 6, i % 6, Qt::AlignCenter);
        grid->setColumnStretch(i % 6, 1);
        m_swatches.append(swatch);
    }
    accent->addLayout(grid);
    m_appearanceSection->addRow(accent);

    m_languageRow = new PickerRow;
    for (const Language& language : languages()) {
        m_languageRow->picker()->addItem(language.name, language.code);
    }
    // activated fires only on a user's choice, not on the setCurrentIndex calls in showProfile.
    connect(m_languageRow->picker(), &QComboBox::activated, this, [this](int index) {
        const QString code = languages().at(index).code;
        // The picker shows the profile's language until the server's answer brings the new one.
        showProfile();
        setPref(u"language"_s, code);
    });
    m_appearanceSection->addRow(m_languageRow);

    // 6. The account.
    m_accountSection = form->addSection();
    m_sync = new RowButton;
    connect(m_sync, &QAbstractButton::clicked, this,
            [this] { m_busy->run([&vault = m_vault] { return vault.sync(); }); });
    connect(m_busy, &Busy::busyChanged, m_sync, [this](bool busy) { m_sync->setEnabled(!busy); });
    m_accountSection->addRow(m_sync);
    m_lock = new RowButton;
    connect(m_lock, &QAbstractButton::clicked, this, [this] {
        // The vault is taken into a local before emitting, because m_vault belongs to an object
        // that may be gone after the emit.
        Vault& vault = m_vault;
        // Dismissing may destroy this screen: nothing of it is used afterwards.
        Q_EMIT closeRequested();
        vault.lock();
    });
    m_accountSection->addRow(m_lock);
    // The destructive button only opens a confirmation; the logout starts from the dialog's
    // action.
    m_logout = new RowButton(/*destructive=*/true);
    connect(m_logout, &QAbstractButton::clicked, this, &SettingsView::askLogout);
    m_accountSection->addRow(m_logout);

    // 7. The version.
    FormSection* version = form->addSection();
    auto* versionRow = ui::hstack(12);
    m_versionLabel = new ui::Text(platform::viewText(u"Ostrel iOS"_s));
    versionRow->addWidget(m_versionLabel, 1, Qt::AlignVCenter);
    // The version comes from the main bundle and can be selected with the mouse for copying.
    m_versionValue = new ui::Text(platform::Bundle::main().shortVersion());
    m_versionValue->setColor(Palette::secondaryText());
    m_versionValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    versionRow->addWidget(m_versionValue, 0, Qt::AlignVCenter);
    version->addRow(versionRow);


    // Computed before retranslate, because the showBiometric call inside it reads this flag.
    m_canUseBiometry = deviceCanUseBiometry();
    // retranslate must come first: it creates the theme segments that showProfile then selects.
    retranslate();
    showProfile();
    showAutofill();
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this,
            &SettingsView::retranslate);
    // Preference answers from the server arrive as a state change, which refreshes the rows and
    // the selections.
    connect(&m_vault, &Vault::stateChanged, this, &SettingsView::showProfile);
    // Coming back from the system's settings tells whether the provider was turned on.
    connect(&platform::ScenePhase::shared(), &platform::ScenePhase::changed, this,
            [this](platform::ScenePhase::Phase phase) {
                // Only the active phase matters; other phase changes are ignored.
                if (phase == platform::ScenePhase::Phase::active) {
                    refreshAutofill();
                }
            });
}

QAbstractButton* SettingsView::closeButton() const
{
    return m_bar->confirmButton();
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Availability can change while the sheet is hidden, so it is read again before the switch's
    // enablement is updated.
    m_canUseBiometry = deviceCanUseBiometry();
    showBiometric();
    refreshAutofill();
}

void SettingsView::retranslate()
{
    // One string serves as both the bar's title and the window title.
    const QString title = L10n::string(u"settings"_s);
    m_bar->setTitle(title);
    m_bar->setConfirmTitle(L10n::string(u"close"_s));
    setWindowTitle(title);

    m_autofillSection->setHeader(L10n::string(u"autofill"_s));
    m_autofillSection->setFooter(L10n::string(u"autofill_ios_hint"_s));
    m_autofillEnable->setTitle(L10n::string(u"autofill_enable"_s));
    // Re-run so the status label takes the new language.
    showAutofill();

    m_securitySection->setHeader(L10n::string(u"security"_s));
    m_biometricRow->setTitle(L10n::string(u"biometric_unlock"_s));
    showBiometric();
    m_autoLockRow->setTitle(L10n::string(u"auto_lock"_s));
    // Relabelled rather than refilled, so the chosen auto-lock and clipboard values stay selected.
    relabelPicker(m_autoLockRow->picker(), autoLockChoices());
    m_clipboardRow->setTitle(L10n::string(u"clipboard_clear"_s));
    relabelPicker(m_clipboardRow->picker(), clipboardChoices());
    m_hideRow->setTitle(L10n::string(u"hide_in_switcher"_s));
    m_hideRow->setCaption(L10n::string(u"hide_in_switcher_hint"_s));
    m_openingRow->setTitle(L10n::string(u"opening_animation"_s));
    m_openingRow->setCaption(L10n::string(u"opening_animation_hint"_s));

    m_appearanceSection->setHeader(L10n::string(u"appearance"_s));
    m_themePicker->setAccessibleName(L10n::string(u"appearance"_s));
    // The segments are rebuilt wholesale in themes() order, matching the index showProfile
    // selects.
    QList<SegmentedPicker::Segment> segments;
    for (const Theme& theme : themes()) {
        segments.append({L10n::string(theme.key), theme.symbol});
    }
    m_themePicker->setSegments(segments);
    m_accentTitle->setText(L10n::string(u"accent_color"_s));
    for (AccentSwatch* swatch : std::as_const(m_swatches)) {
        // The default swatch is announced by the theme_system text; the others by their hex value.
        swatch->setAccessibleName(swatch->value().isEmpty() ? L10n::string(u"theme_system"_s)
                                                            : swatch->value());
    }
    m_languageRow->setTitle(L10n::string(u"language"_s));

    m_accountSection->setHeader(L10n::string(u"account"_s));
    m_accountSection->setFooter(L10n::string(u"web_only_hint"_s));
    m_sync->setTitle(L10n::string(u"sync"_s));
    m_lock->setTitle(L10n::string(u"lock"_s));
    m_logout->setTitle(L10n::string(u"logout"_s));
    // The QPointer is null once the dialog is gone, so only an open confirmation is relabelled.
    if (m_confirmLogout) {
        m_confirmLogout->setWindowTitle(L10n::string(u"logout"_s));
        m_confirmLogout->setText(L10n::string(u"logout_confirm"_s));
    }
}

void SettingsView::showProfile()
{
    // With no profile, every row is blank, the theme falls back to system, the default swatch is
    // selected and the language falls back to L10n's.
    const std::optional<Profile>& profile = m_vault.profile();
    m_avatar->setProfile(profile);
    // The name line is hidden rather than left empty when the profile has no name.
    const bool named = profile && !profile->name.isEmpty();
    m_name->setText(named ? profile->name : QString());
    m_name->setVisible(named);
    m_email->setText(profile ? profile->email : QString());
    m_server->setText(m_vault.store().defaults().string(Store::Key::serverUrl).value_or(QString()));

    const std::optional<UserPreferences> preferences =
        profile ? std::optional(profile->preferences) : std::nullopt;
    // A theme missing from the profile reads as system; a value not found in themes() leaves
    // selected at -1, so no segment is highlighted.
    const QString theme = preferences ? preferences->theme.value_or(u"system"_s) : u"system"_s;
    int selected = -1;
    for (int i = 0; i < themes().size(); ++i) {
        if (themes().at(i).value == theme) {
            selected = i;
        }
    }
    m_themePicker->setSelected(selected);

    // Lowercased so that an accent such as "#2F5BEA" matches the table entry; a missing accent
    // gives the empty string, which selects the default swatch.
    const QString accent = preferences ? preferences->accent.value_or(QString()).toLower()
                                       : QString();
    for (AccentSwatch* swatch : std::as_const(m_swatches)) {
        swatch->setSelected(swatch->value() == accent);
    }

    // A language that is not in the list, for example "it", makes findData return -1, and the
    // picker shows no item.
    const QString language = preferences && preferences->language ? *preferences->language
                                                                   : L10n::language();
    m_languageRow->picker()->setCurrentIndex(m_languageRow->picker()->findData(language));
}

void SettingsView::showAutofill()
{
    // On: a checkmark drawn in the tint colour (setColor(nullopt) drops any fixed colour). Off: an
    // exclamation mark in fixed amber.
    if (m_autofillOn) {
        m_autofillSymbol->setName(u"checkmark.circle.fill"_s);
        m_autofillSymbol->setColor(std::nullopt);
        m_autofillSymbol->setTinted(true);
        m_autofillLabel->setText(L10n::string(u"autofill_enabled"_s));
    } else {
        m_autofillSymbol->setName(u"exclamationmark.circle"_s);
        m_autofillSymbol->setTinted(false);
        m_autofillSymbol->setFixedColor(Palette::amber());
        m_autofillLabel->setText(L10n::string(u"autofill_disabled"_s));
    }
    m_autofillEnable->setVisible(!m_autofillOn);
}

void SettingsView::showBiometric()
{
    m_biometricRow->setCaption(m_canUseBiometry ? L10n::string(u"biometric_ios_hint"_s)
                                                : L10n::string(u"biometric_unavailable"_s));
    // A switch that is on can always be turned off.
    m_biometricRow->toggle()->setEnabled(m_canUseBiometry || m_biometric);
}

void SettingsView::setBiometric(bool on)
{
    // Recorded before setChecked, so the re-entered change handler sees the new value already
    // stored.
    m_biometric = on;
    if (m_biometricRow->toggle()->isChecked() != on) {
        // The switch's change handler runs again, with the new value.
        m_biometricRow->toggle()->setChecked(on);
    }
    showBiometric();
}

void SettingsView::refreshAutofill()
{
    // The system's state decides; the vault's logins are re-registered only when the provider is
    // on.
    m_autofillOn = platform::CredentialIdentityStore::shared().state().isEnabled;
    showAutofill();
    if (m_autofillOn) {
        CredentialIdentities::update(m_vault.items());
    }
}

void SettingsView::setPref(const QString& key, const QString& value)
{
    // Each call is its own Busy run carrying a one-member object, for example {"theme": "dark"}.
    // It captures the vault rather than this.
    m_busy->run([&vault = m_vault, members = QJsonObject{{key, value}}] {
        return vault.updatePreferences(members);
    });
}

void SettingsView::toggleBiometric(bool on)
{
    // Compared with the stored value, not with m_biometric, which the switch handler has already
    // set to on.
    if (groupDefaults().boolean(Store::Key::biometricEnabled, false) == on) {
        // Also the case after a failed enabling switched it back off.
        return;
    }
    // Disabling needs no prompt and happens at once.
    if (!on) {
        Biometric::disable();
        return;
    }
    // The task may outlive the sheet: this is used only before the first co_await or behind the
    // self check.
    QPointer<SettingsView> self(this);
    m_busy->run([this, self]() -> QCoro::Task<> {
        std::optional<Biometric::Failure> refused;
        std::exception_ptr failure;
        try {
            // No user key counts as a failure: the catch-all below records it, and the switch is
            // turned back off.
            const std::optional<QByteArray> key = m_vault.userKey();
            if (!key) {
                throw VaultCryptoError(L10n::string(u"lock"_s));
            }
            // The key is stored before the prompt; a failed prompt is undone by the disable call
            // below.
            Biometric::enable(*key);
            // The user confirms once; the key that comes back is not needed.
            co_await Biometric::unlock(L10n::string(u"biometric_enable_subtitle"_s));
        } catch (const Biometric::Failure& error) {
            // Biometric failures are kept apart from other exceptions, because only some of their
            // kinds are shown.
            refused = error;
        } catch (...) {
            failure = std::current_exception();
        }
        // On success the switch stays on and nothing else happens.
        if (!refused && !failure) {
            co_return;
        }
        // Any failure leaves biometric unlock fully off.
        Biometric::disable();
        if (self) {
            setBiometric(false);
        }
        if (failure) {
            // Rethrown into the Busy run, which reports it through errorChanged.
            std::rethrow_exception(failure);
        }
        // Only failures of kind other surface, with their own message.
        if (refused->kind == Biometric::Failure::Kind::other) {
            throw VaultCryptoError(refused->message);
        }
        // A cancelled prompt or an unreadable key shows nothing.
    });
}

void SettingsView::askLogout()
{
    // At most one confirmation at a time; the QPointer clears itself once the dialog is deleted.
    if (m_confirmLogout) {
        return;
    }
    const Confirmation::Question question = Confirmation::ask(
        this, QMessageBox::Warning, L10n::string(u"logout"_s), L10n::string(u"logout_confirm"_s),
        {}, L10n::string(u"logout"_s), L10n::string(u"cancel"_s));
    // The action captures only the vault, and the logout task is started without being awaited.
    connect(question.action, &QAbstractButton::clicked, this,
            [&vault = m_vault] { logoutTask(vault); });
    m_confirmLogout = question.dialog;
    // open() returns at once; the dialog is window-modal, and the result arrives through the
    // action's clicked signal.
    question.dialog->open();
}

} // namespace ostrel

namespace ostrel {

void SettingsView::keyPressEvent(QKeyEvent* event)
{
    // Escape that no control of the sheet took dismisses it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Accepted so the key does not travel on to the parent; every other key goes to QWidget's
        // handling.
        event->accept();
        Q_EMIT closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace ostrel
