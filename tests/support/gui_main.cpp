#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

#include "support/TestEnv.h"
#include "ui/Theme.h"
#include "ui/editor/QNTextView.h"

// The main of widget tests: a QApplication on the offscreen platform (unless the run
// names another, as the screenshot run does), the Fusion style with the fixed light
// palette, and DejaVu Sans at 13 pixels, so that one layout point is one pixel and
// sizes do not depend on the machine's fonts.
int main(int argc, char** argv) {
    const QString home = qn::test::isolateEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("orvex-note-tests");
    QCoreApplication::setApplicationName("orvex-note-tests");
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    QApplication::setFont(f);
    qn::ui::applyAppearance(app, qn::ui::Appearance::light);
    // Every text a text view reports is checked against its document.
    qn::ui::QNTextView::checkFollowedText() = true;
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    QDir(home).removeRecursively();
    return rc;
}
