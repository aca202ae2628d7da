/*
 * Runs the GoogleTest cases under a QCoreApplication, without widgets, in a temporary home.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include "support/TestEnv.h"

int main(int argc, char** argv) {
    const QString home = qn::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("orvex-note-tests");
    QCoreApplication::setApplicationName("orvex-note-tests");
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // Not reached when a test aborts the process; the folder then stays.
    QDir(home).removeRecursively();
    return rc;
}
