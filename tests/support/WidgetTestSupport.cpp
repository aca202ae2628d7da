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

#include <QDesktopServices>

namespace qn::test {

OpenedURLs::OpenedURLs(QStringList schemes) : schemes_(std::move(schemes)) {
    for (const QString& s : schemes_) QDesktopServices::setUrlHandler(s, this, "open");
}

OpenedURLs::~OpenedURLs() {
    for (const QString& s : schemes_) QDesktopServices::unsetUrlHandler(s);
}

}  // namespace qn::test
