/*
 * Stacks a symbol, a title and a wrapping description in one column, all built once in the
 * constructor.
 */
#include "ui/UnavailableView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/Theme.h"

namespace qn::ui {

UnavailableView::UnavailableView(Symbol symbol, const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("unavailable"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(px(8));
    // This stretch and the equal one at the end share the spare height, which keeps the block
    // centred vertically.
    column->addStretch(1);

    auto* image = new QLabel(this);
    // The pixmap is drawn once, with the palette's colour and the widget's pixel ratio as they are
    // now.
    image->setPixmap(pixmap(symbol, px(40), color(ColorRole::secondaryLabel, palette()), devicePixelRatioF()));
    image->setAlignment(Qt::AlignCenter);
    column->addWidget(image);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("unavailableTitle"));
    heading->setFont(styleFont(TextStyle::title2, QFont::Bold));
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);

    auto* text = new QLabel(description, this);
    text->setObjectName(QStringLiteral("unavailableDescription"));
    text->setFont(styleFont(TextStyle::body));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    setTextRole(text, ColorRole::secondaryLabel);
    column->addWidget(text);

    column->addStretch(1);
}

}  // namespace qn::ui
