#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QWidget>

#include "ui/Appearance.h"

#include <optional>

class QPainter;

namespace ostrel::ui {

// Named symbols drawn from the symbol font. A name missing from the table draws nothing.
namespace Symbol {

// Whether the table knows the name.
bool exists(const QString& name);

// The symbol as a glyph mask of `pixels` logical pixels square, coloured `color`.
QImage image(const QString& name, qreal pixels, const QColor& color, qreal devicePixelRatio = 1);

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

QIcon icon(const QString& name, const QColor& color, int pixels = 24);

// The family of the symbol font, empty when the font cannot be loaded.
QString fontFamily();

} // namespace Symbol

// A symbol shown at a text style's size in a fixed or palette-following colour.
class SymbolView final : public QWidget
{
    Q_OBJECT
public:
    explicit SymbolView(const QString& name, int pixels = 20, QWidget* parent = nullptr);

    void setName(const QString& name);
    QString name() const { return m_name; }
    // No colour follows the palette's text colour; a dynamic colour follows the appearance.
    void setColor(std::optional<DynamicColor> color);
    void setFixedColor(const QColor& color);
    // Draws in the tint of the widget's palette.
    void setTinted(bool tinted);
    QColor effectiveColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    int m_pixels;
    std::optional<DynamicColor> m_color;
    std::optional<QColor> m_fixed;
    bool m_tinted = false;
};

} // namespace ostrel::ui

namespace ostrel::ui {

// A plain, borderless button showing one symbol (the field's eye, the banner's retry).
class SymbolButton final : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SymbolButton(const QString& name, int pixels = 20, QWidget* parent = nullptr);

    void setName(const QString& name);
    QString name() const { return m_name; }
    void setColor(std::optional<DynamicColor> color);
    QColor effectiveColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    int m_pixels;
    std::optional<DynamicColor> m_color;
};

} // namespace ostrel::ui
