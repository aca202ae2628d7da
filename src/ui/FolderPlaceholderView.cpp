/*
 * Builds a static, vertically centred column: a tinted folder symbol, the folder's name and two
 * lines of help. Only the name changes after construction, through setName(), and the label name_
 * is its sole storage, so name() reads it back from there.
 */
#include "ui/FolderPlaceholderView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/Icons.h"
#include "ui/Theme.h"

namespace qn::ui {

FolderPlaceholderView::FolderPlaceholderView(const QString& name, QWidget* parent)
    : QWidget(parent), name_(new QLabel(this)) {
    setObjectName(QStringLiteral("folderPlaceholder"));
    setBackground(this, color(ColorRole::textBackground, palette()));

    auto* column = new QVBoxLayout(this);
    column->setSpacing(px(12));
    column->setContentsMargins(px(16), px(16), px(16), px(16));
    // This stretch and the equal one at the end share the spare height, which keeps the column in
    // the middle.
    column->addStretch(1);

    auto* symbol = new QLabel(this);
    // Tint and pixel ratio are read once, here, and the label keeps the finished pixmap.
    symbol->setPixmap(pixmap(Symbol::folderFill, px(48), withOpacity(color(ColorRole::accent, palette()), 0.7),
                             devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);

    name_->setObjectName(QStringLiteral("folderName"));
    name_->setFont(styleFont(TextStyle::title, QFont::Bold));
    // A folder name is shown literally, so one such as "<b>x</b>" is not taken for markup.
    name_->setTextFormat(Qt::PlainText);
    name_->setAlignment(Qt::AlignCenter);
    setTextRole(name_, ColorRole::label);
    column->addWidget(name_);

    auto* context = new QLabel(QStringLiteral("Folder context \u2014 no card open"), this);
    context->setFont(styleFont(TextStyle::subheadline));
    context->setAlignment(Qt::AlignCenter);
    setTextRole(context, ColorRole::secondaryLabel);
    column->addWidget(context);

    auto* hint = new QLabel(QStringLiteral("Use the dialog below to work in this folder.\nSelect a card to edit it."), this);
    hint->setFont(styleFont(TextStyle::caption));
    hint->setAlignment(Qt::AlignCenter);
    setTextRole(hint, ColorRole::tertiaryLabel);
    column->addWidget(hint);

    column->addStretch(1);
    setName(name);
}

void FolderPlaceholderView::setName(const QString& name) { name_->setText(name); }

QString FolderPlaceholderView::name() const { return name_->text(); }

}  // namespace qn::ui
