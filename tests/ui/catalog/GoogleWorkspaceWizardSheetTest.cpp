// The Google Workspace setup sheet against a fake "gws" on PATH and a fresh HOME.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QPushButton>
#include <QToolButton>
#include <memory>

#include "config/Config.h"
#include "support/FakeGws.h"
#include "support/WidgetTestSupport.h"
#include "ui/UiFixture.h"
#include "ui/ViewSlots.h"
#include "ui/catalog/GoogleWorkspaceWizardSheet.h"
#include "ui/catalog/MCPServersSettingsTab.h"

namespace qn::test {
namespace {

using ui::GoogleWorkspaceWizardSheet;
using ui::GwsStatusRow;

// Shared state for the sheet tests. The callback given to the sheet appends to installed and
// answers with refusal, and openLink appends to opened, so a test reads what the sheet handed out
// from these members and no browser starts. The fake tool is a member, so it outlives a sheet held
// by the test body.
class GoogleWorkspaceWizardSheetTest : public ::testing::Test {
protected:
    FakeGws gws;
    QList<MCPServerConfig> installed;
    // The answer to an install attempt: nullopt accepts it, and a text is the reason the sheet has
    // to show. It is read when the callback runs, so a test may set it before or after building
    // the sheet.
    std::optional<QString> refusal;
    QList<QUrl> opened;

    // The default programs and home (HOME and PATH come from the fake).
    std::unique_ptr<GoogleWorkspaceWizardSheet> sheet(int timeLimitMs = kSpawnTimeLimitMs) {
        GoogleWorkspaceWizardSheet::Options options;
        options.checks.timeLimitMs = timeLimitMs;
        options.openLink = [this](const QUrl& url) { opened.append(url); };
        // The sheet's callback and link opener both capture this, so the sheet must not outlive
        // the fixture; returning a unique_ptr ends it with the test body.
        return std::make_unique<GoogleWorkspaceWizardSheet>(
            [this](const MCPServerConfig& server) {
                installed.append(server);
                return refusal;
            },
            options);
    }

    // Waits until the model counts no running check. Call it after showing the sheet or pressing a
    // check button; status texts read earlier may belong to a check that is still going.
    static bool settle(GoogleWorkspaceWizardSheet& s) {
        return waitUntil([&] { return s.model().runningChecks() == 0; });
    }
    // A missing row gives an empty string, so the comparison in the test fails with a readable
    // text instead of dereferencing null.
    static QString statusText(QWidget* root, const char* row) {
        auto* r = childNamed<GwsStatusRow>(root, row);
        return r ? r->label()->text() : QString();
    }
};

TEST_F(GoogleWorkspaceWizardSheetTest, ReachesInstallWithTheFakeToolAndHandsTheRecordOver) {
    // The fake is prepared before the sheet exists, so the first round of checks already finds the
    // secret file and the signed-in account.
    gws.putClientSecret(true);
    auto s = sheet();
    ASSERT_TRUE(showAndExpose(s.get()));
    EXPECT_EQ(s->size(), QSize(520, 480));
    ASSERT_TRUE(settle(*s));
    EXPECT_EQ(statusText(s.get(), "gwsStatus"), "gws CLI installed (gws 0.4.1)");
    EXPECT_FALSE(childNamed(s.get(), "gwsHelp")->isVisible());
    EXPECT_EQ(statusText(s.get(), "npxStatus"), "npx found");
    EXPECT_FALSE(childNamed<GwsStatusRow>(s.get(), "npxStatus")->link()->isVisible());
    EXPECT_EQ(statusText(s.get(), "clientSecretStatus"), "client_secret.json found");
    EXPECT_EQ(childNamed<QLabel>(s.get(), "clientSecretPath")->text(), gws.clientSecret());
    EXPECT_TRUE(childNamed(s.get(), "signedInStatus")->isVisible());
    EXPECT_EQ(statusText(s.get(), "signedInStatus"), "Signed in as ada@example.org");
    // With an account already signed in, the instructions for signing in have nothing to add and
    // stay hidden.
    EXPECT_FALSE(childNamed(s.get(), "signInSteps")->isVisible());

    QPushButton* install = s->installButton();
    ASSERT_TRUE(install->isEnabled());
    QTest::mouseClick(install, Qt::LeftButton);
    ASSERT_EQ(installed.size(), 1);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas of the initializer would otherwise split it into several macro arguments.
    EXPECT_EQ(installed.front(), (MCPServerConfig{"Google Workspace", "stdio", {"npx", "-y", "gws-mcp-server"}, {}}));
    // refusal was left at nullopt, so the install counts as accepted and the sheet closes itself
    // with Accepted.
    EXPECT_FALSE(s->isVisible());
    EXPECT_EQ(s->result(), QDialog::Accepted);
}

TEST_F(GoogleWorkspaceWizardSheetTest, NothingInstalledShowsInstructionsLinksAndCopyButtons) {
    // Neither the tool nor the client secret is present here, so the first steps show their help
    // and the later ones stay closed.
    gws.setInstalled(false);
    auto s = sheet();
    ASSERT_TRUE(showAndExpose(s.get()));
    ASSERT_TRUE(settle(*s));
    auto* tool = childNamed<GwsStatusRow>(s.get(), "gwsStatus");
    EXPECT_FALSE(tool->ok());
    EXPECT_EQ(tool->label()->text(), "gws CLI not found");
    EXPECT_EQ(tool->detail()->text(), "The MCP server invokes the gws binary at runtime.");
    EXPECT_TRUE(childNamed(s.get(), "gwsHelp")->isVisible());
    EXPECT_EQ(statusText(s.get(), "clientSecretStatus"), "File not found yet");
    // Sign-in depends on the secret file of Step 3, so its place is taken by a hint while that
    // file is missing.
    EXPECT_TRUE(childNamed(s.get(), "completeStepThreeFirst")->isVisible());
    EXPECT_FALSE(childNamed(s.get(), "signInSteps")->isVisible());
    EXPECT_FALSE(s->installButton()->isEnabled());

    // The clipboard is seeded with other text first, so the comparison after the click can only
    // pass if the button really wrote the command.
    QGuiApplication::clipboard()->setText("something else");
    QTest::mouseClick(childNamed(s.get(), "installCommand")->findChild<QToolButton*>("copyButton"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "npm install -g @googleworkspace/cli");
    EXPECT_EQ(childNamed(s.get(), "installCommand")->findChild<QToolButton*>("copyButton")->toolTip(),
              "Copy to clipboard");

    QTest::mouseClick(childNamed<QToolButton>(s.get(), "openConsole"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front(), GoogleWorkspaceWizardSheet::cloudConsoleURL());

    // Installing the tool and pressing Step 1's "Check again" moves the card on.
    gws.setInstalled(true);
    QTest::mouseClick(childNamed<QPushButton>(s.get(), "checkAgainTool"), Qt::LeftButton);
    ASSERT_TRUE(settle(*s));
    // tool was looked up before the second check and still shows the new result: the row is
    // updated in place, not replaced.
    EXPECT_EQ(tool->label()->text(), "gws CLI installed (gws 0.4.1)");
    EXPECT_FALSE(tool->detail()->isVisible());
}

TEST_F(GoogleWorkspaceWizardSheetTest, SignInStepChecksCopiesAndShowsProgress) {
    gws.putClientSecret(true);
    // The secret file is there but the status reports no sign-in method, which leaves the sign-in
    // step as the one thing that holds Install back.
    gws.setStatus("{\"auth_method\": \"none\"}");
    auto s = sheet();
    ASSERT_TRUE(showAndExpose(s.get()));
    ASSERT_TRUE(settle(*s));
    EXPECT_TRUE(childNamed(s.get(), "signInSteps")->isVisible());
    EXPECT_EQ(statusText(s.get(), "signInStatus"), gwsNotSignedInText());
    EXPECT_FALSE(s->installButton()->isEnabled());
    QTest::mouseClick(childNamed(s.get(), "signInCommand")->findChild<QToolButton*>("copyButton"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "gws auth login");

    // A check that hangs shows "Checking…" in place of the button until the sheet closes,
    // which ends the child.
    gws.setHang(true);
    // The hang is switched on only after the opening checks have settled, so the check started by
    // this button is the one that gets stuck.
    auto* check = childNamed<QPushButton>(s.get(), "checkSignIn");
    QTest::mouseClick(check, Qt::LeftButton);
    // Read straight after the click without waiting: the button has to give way to the progress
    // display at once, not when the child process is up.
    EXPECT_TRUE(childNamed(s.get(), "checking")->isVisible());
    EXPECT_FALSE(check->isVisible());
    // Waits for a real process id before cancelling. Without it the sheet could close before the
    // child had started, and the check for its end would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return gws.hangPid() > 0; }));
    QTest::mouseClick(childNamed<QToolButton>(s.get(), "cancelButton"), Qt::LeftButton);
    EXPECT_FALSE(s->isVisible());
    EXPECT_EQ(s->result(), QDialog::Rejected);
    // The unique_ptr still holds the sheet here, so it is the closing that ends the child, not the
    // sheet's destructor. The end is asynchronous and gets up to 3000 ms.
    EXPECT_TRUE(waitUntil([&] { return processEnded(gws.hangPid()); }, 3000));
    EXPECT_TRUE(installed.isEmpty());
}

TEST_F(GoogleWorkspaceWizardSheetTest, ARefusedInstallIsShownAndTheSheetStays) {
    gws.putClientSecret(true);
    refusal = QStringLiteral("A server named \"Google Workspace\" is already installed.");
    auto s = sheet();
    ASSERT_TRUE(showAndExpose(s.get()));
    ASSERT_TRUE(settle(*s));
    ASSERT_TRUE(s->installButton()->isEnabled());
    QTest::mouseClick(s->installButton(), Qt::LeftButton);
    // The fixture's callback records the server before it answers, so a refused attempt is counted
    // as well. One entry means that the click asked once.
    EXPECT_EQ(installed.size(), 1);
    EXPECT_TRUE(s->isVisible());
    auto* shown = childNamed<QLabel>(s.get(), "refusal");
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->text(), *refusal);
}

TEST_F(GoogleWorkspaceWizardSheetTest, MissingNpxOffersTheDownloadLink) {
    gws.putClientSecret(true);
    GoogleWorkspaceWizardSheet::Options options;
    // Built by hand because sheet() has no parameter for the program lookup. Only that lookup is
    // replaced; the gws tool itself still runs, as the list of calls below shows.
    options.checks.programs.which = gws.whichNone();
    options.openLink = [this](const QUrl& url) { opened.append(url); };
    GoogleWorkspaceWizardSheet s([this](const MCPServerConfig& c) { installed.append(c); return std::optional<QString>(); },
                                 options);
    ASSERT_TRUE(showAndExpose(&s));
    ASSERT_TRUE(settle(s));
    auto* npx = childNamed<GwsStatusRow>(&s, "npxStatus");
    EXPECT_EQ(npx->label()->text(), QString::fromUtf8("Not found \u2014 install Node.js"));
    ASSERT_TRUE(npx->link()->isVisible());
    QTest::mouseClick(npx->link(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front(), GoogleWorkspaceWizardSheet::nodeDownloadURL());
    // No sign-in check without npx: Step 4 waits for its button.
    EXPECT_EQ(gws.calls(), QStringList{"--version"});
    // A missing npx alone keeps Install off, even though the tool and the client secret are both
    // in place.
    EXPECT_FALSE(s.installButton()->isEnabled());
}


// The standard views give the Servers tab this sheet: its Google Workspace card opens
// it, and once the fake tool passes every check, Install stores the server.
class GoogleWorkspaceWizardInTheTab : public UiFixture {
protected:
    // The factory is static and outlives the test. It is cleared so that a later test in the same
    // process does not get this sheet from the card by accident.
    void TearDown() override {
        ui::MCPServersSettingsTab::googleWorkspaceWizardFactory() = nullptr;
        UiFixture::TearDown();
    }
};

TEST_F(GoogleWorkspaceWizardInTheTab, TheCardOpensTheSheetAndInstallStoresTheServer) {
    // The fake has to be in place before the card is clicked, since the sheet starts looking for
    // the tool once it is open.
    FakeGws gws;
    gws.putClientSecret(true);
    (void)ui::ViewSlots::standard();
    AppStore& store = startQuiet({card(QStringLiteral("A"))});
    const QString configDir = dir_.filePath(QStringLiteral("config"));
    auto* tab = own(new ui::MCPServersSettingsTab(store, {configDir}));
    tab->resize(520, 480);
    // Both spies are attached before the tab is shown, so a load or write that ends early is still
    // recorded.
    QSignalSpy loaded(tab, &ui::MCPServersSettingsTab::listLoaded);
    QSignalSpy written(tab, &ui::MCPServersSettingsTab::listWritten);
    ASSERT_TRUE(showAndExpose(tab));
    // QSignalSpy::wait() only notices signals that arrive after it is called, so the count is
    // looked at first. The same pattern guards the write below.
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(10000));

    QTest::mouseClick(childNamed(tab, QStringLiteral("catalogCard_google-workspace")), Qt::LeftButton);
    const QList<GoogleWorkspaceWizardSheet*> sheets = tab->findChildren<GoogleWorkspaceWizardSheet*>();
    ASSERT_EQ(sheets.size(), 1);
    // A QPointer turns null when its object is deleted, which lets the last check of this test see
    // that the sheet is gone.
    QPointer<GoogleWorkspaceWizardSheet> sheet = sheets.front();
    ASSERT_TRUE(waitUntil([&] { return sheet->installButton()->isEnabled(); }));
    QTest::mouseClick(sheet->installButton(), Qt::LeftButton);
    ASSERT_TRUE(written.count() > 0 || written.wait(10000));
    // The signal carries the error text of the write; an empty one means it succeeded.
    EXPECT_EQ(written.first().first().toString(), QString());
    EXPECT_EQ(Config::loadMCPServers(configDir),
              QList<MCPServerConfig>{(MCPServerConfig{"Google Workspace", "stdio", {"npx", "-y", "gws-mcp-server"}, {}})});
    EXPECT_TRUE(waitUntil([&] { return sheet.isNull(); }));  // closed and deleted
}

}  // namespace
}  // namespace qn::test
