#include "support/WidgetTestSupport.h"

#include <QLabel>

namespace qn::test {

bool showsLabel(const QWidget* root, const QString& text) {
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text() == text && label->isVisibleTo(root)) return true;
    }
    return false;
}

}  // namespace qn::test
