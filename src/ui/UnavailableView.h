#pragma once

#include <QString>
#include <QWidget>

#include "ui/Icons.h"

namespace qn::ui {

// The placeholder for content that is not there: a large dim symbol, a bold title and
// a description under it, centred.
class UnavailableView : public QWidget {
    Q_OBJECT
public:
    UnavailableView(Symbol symbol, const QString& title, const QString& description, QWidget* parent = nullptr);
};

}  // namespace qn::ui
