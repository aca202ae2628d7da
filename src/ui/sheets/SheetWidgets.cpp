/*
 * Makes the label in which a sheet reports a failure; the caller sets its text and shows it.
 */
#include "ui/sheets/SheetWidgets.h"

#include <QLabel>
#include <QPalette>

#include "ui/Theme.h"
#include "ui/blocks/BlockWidgets.h"

namespace qn::ui {

QLabel* sheetErrorLine(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(styleFont(TextStyle::caption));
    label->setWordWrap(true);
    QPalette pal = label->palette();
    // WindowText is the role QLabel draws its text with.
    pal.setColor(QPalette::WindowText, tintColor(Tint::red));
    label->setPalette(pal);
    label->hide();
    return label;
}

}  // namespace qn::ui
