/*
 * Drives the setup wizard's checks against a fake gws program and reads the labels and flags that
 * the wizard exposes. checkPrerequisites() looks for gws, npx and the client secret, and the
 * sign-in check follows once all three are there. Checks run child processes in the background, so
 * a test first sets up the fake, then starts a check, then calls settle() and only then reads the
 * results that depend on a child. The later tests repeat this on one model, or end a check early,
 * to see which state survives.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <memory>

#include "app/catalog/GwsWizardModel.h"
#include "support/FakeGws.h"

namespace qn {
namespace {

using test::FakeGws;
using test::waitUntil;

class GwsWizardModelTest : public ::testing::Test {
protected:
    FakeGws gws;

    // Builds a model on the fake's home folder. The lookup for npx is replaced, so the outcome
    // does not depend on what the machine has installed. The model comes back in a unique_ptr so
    // that a test can destroy it at a chosen moment.
    std::unique_ptr<GwsWizardModel> model(bool npx = true, int timeLimitMs = kSpawnTimeLimitMs) {
        GwsWizardModel::Options options;
        options.home = gws.home();
        options.programs.which = npx ? gws.whichFound() : gws.whichNone();
        options.timeLimitMs = timeLimitMs;
        return std::make_unique<GwsWizardModel>(options);
    }

    // Waits until no check is running. It returns false if the wait runs out, so callers assert it
    // before they read results.
    static bool settle(GwsWizardModel& m) {
        return waitUntil([&] { return m.runningChecks() == 0; });
    }
};

TEST_F(GwsWizardModelTest, NothingInstalledShowsEveryInstructionAndNoSignInCheck) {
    gws.setInstalled(false);
    auto m = model(/*npx=*/false);
    m->checkPrerequisites();
    ASSERT_TRUE(settle(*m));
    EXPECT_FALSE(m->gwsFound());
    EXPECT_EQ(m->gwsVersion(), std::nullopt);  // env's complaint is not a version
    EXPECT_EQ(m->gwsLabel(), "gws CLI not found");
    EXPECT_EQ(m->gwsDetail(), "The MCP server invokes the gws binary at runtime.");
    EXPECT_EQ(m->npxLabel(), QString::fromUtf8("Not found \u2014 install Node.js"));
    EXPECT_EQ(m->clientSecretLabel(), "File not found yet");
    EXPECT_EQ(m->signInContent(), GwsWizardModel::SignInContent::completeStepThreeFirst);
    // The sign-in check has not run here, so this is the text a new model starts with.
    EXPECT_EQ(m->authStatusDetail(), "Not signed in yet");
    EXPECT_FALSE(m->credentialsReady());
    // The secret's folder is made, owner-only.
    const QFileInfo folder(gws.home() + "/.config/gws");
    ASSERT_TRUE(folder.isDir());
    EXPECT_EQ(folder.permissions() & 0x0077, QFileDevice::Permissions());
}

TEST_F(GwsWizardModelTest, SignInCheckStartsOnlyWhenTheFirstThreePass) {
    auto m = model();
    m->checkPrerequisites();  // no client secret yet
    ASSERT_TRUE(settle(*m));
    EXPECT_TRUE(m->gwsFound());
    EXPECT_EQ(m->gwsLabel(), "gws CLI installed (gws 0.4.1)");  // trimmed
    EXPECT_EQ(m->gwsDetail(), QString());
    EXPECT_EQ(m->npxLabel(), "npx found");
    EXPECT_EQ(m->signInContent(), GwsWizardModel::SignInContent::completeStepThreeFirst);
    // Without the secret only the version call reaches gws; no auth status call is made.
    EXPECT_EQ(gws.calls(), QStringList{"--version"});

    gws.putClientSecret(true);
    m->checkPrerequisites();
    EXPECT_TRUE(m->clientSecretFound());  // the file test is immediate
    // The secret is there but the sign-in answer is still on its way, so the instructions show
    // until the check succeeds.
    EXPECT_EQ(m->signInContent(), GwsWizardModel::SignInContent::instructions);
    ASSERT_TRUE(settle(*m));
    // The fake records calls across both rounds: the first --version is from the earlier check,
    // and the last two entries are from this one.
    EXPECT_EQ(gws.calls(), (QStringList{"--version", "--version", "auth status"}));
    EXPECT_TRUE(m->authSucceeded());
    EXPECT_EQ(m->authStatusDetail(), "Signed in as ada@example.org");
    EXPECT_TRUE(m->credentialsReady());
    EXPECT_EQ(GwsWizardModel::installRecord(),
              (MCPServerConfig{"Google Workspace", "stdio", {"npx", "-y", "gws-mcp-server"}, {}}));
}

TEST_F(GwsWizardModelTest, StatusTextsDecideTheSignIn) {
    const QString notIn = gwsNotSignedInText();
    const struct {
        const char* name;
        QByteArray status;
        bool hang;
        bool signedIn;
        QString detail;
    } cases[] = {
        {"json after a warning", "warning: token refreshed\n{\n  \"auth_method\": \"oauth\",\n  \"user\": \"a@b.c\"\n}\n",
         false, true, "Signed in as a@b.c"},
        {"none", "{\"auth_method\": \"none\"}\n", false, false, notIn},
        {"no user", "{\"auth_method\": \"oauth\"}\n", false, true, "Signed in as signed in"},
        {"trailing text", "{\"auth_method\": \"oauth\", \"user\": \"a@b.c\"}\nrefreshed.\n", false, false, notIn},
        {"array", "[{\"auth_method\": \"oauth\"}]\n", false, false, notIn},
        {"hang", "", true, false, notIn},
    };
    gws.putClientSecret(true);
    for (const auto& c : cases) {
        gws.setStatus(c.status);
        gws.setHang(c.hang);
        // Each case gets a new model, so a success from the case before cannot carry over.
        auto m = model(true, /*timeLimitMs=*/2000);  // room for a loaded machine; only the hang waits it out
        m->checkPrerequisites();
        ASSERT_TRUE(settle(*m)) << c.name;
        EXPECT_FALSE(m->authChecking()) << c.name;
        EXPECT_EQ(m->authSucceeded(), c.signedIn) << c.name;
        EXPECT_EQ(m->authStatusDetail(), c.detail) << c.name;
        EXPECT_EQ(m->credentialsReady(), c.signedIn) << c.name;
        if (c.hang) {
            // The model is still alive at this point, so it is the time limit, not the destructor,
            // that has to have ended the child.
            EXPECT_TRUE(waitUntil([&] { return test::processEnded(gws.hangPid()); }, 3000)) << c.name;
        }
    }
}

TEST_F(GwsWizardModelTest, LaterChecksTakeTheReadyStateBack) {
    gws.putClientSecret(true);
    auto m = model();
    m->checkPrerequisites();
    ASSERT_TRUE(settle(*m));
    ASSERT_TRUE(m->credentialsReady());

    // The secret goes: Install turns off, the sign-in row stays.
    gws.putClientSecret(false);
    m->checkPrerequisites();
    ASSERT_TRUE(settle(*m));
    // Being ready needs the secret as well as the sign-in. With the secret gone no new sign-in
    // check starts, so the earlier success stays and the row still shows signedIn.
    EXPECT_FALSE(m->credentialsReady());
    EXPECT_EQ(m->signInContent(), GwsWizardModel::SignInContent::signedIn);

    // Back, but signed out: the sign-in check clears the success.
    gws.putClientSecret(true);
    // With the secret back, the sign-in check runs again, and its answer replaces the remembered
    // success.
    gws.setStatus("{\"auth_method\": \"none\"}");
    m->checkPrerequisites();
    ASSERT_TRUE(settle(*m));
    EXPECT_FALSE(m->authSucceeded());
    EXPECT_FALSE(m->credentialsReady());
    EXPECT_EQ(m->signInContent(), GwsWizardModel::SignInContent::instructions);
    EXPECT_EQ(m->authStatusDetail(), gwsNotSignedInText());
}

TEST_F(GwsWizardModelTest, EndingTheModelKillsARunningCheck) {
    gws.putClientSecret(true);
    gws.setHang(true);
    auto m = model();  // the full 15 s limit: only the end of the model can stop it in time
    // The sign-in check is started directly, without checkPrerequisites(), so it is the only child
    // running.
    m->checkAuthStatus();
    EXPECT_TRUE(m->authChecking());
    // The child must really have started, or there would be nothing to kill. Its process id is
    // copied before the model goes, and the wait afterwards is 3 s, well under the limit.
    ASSERT_TRUE(waitUntil([&] { return gws.hangPid() > 0; }));
    const qint64 pid = gws.hangPid();
    m.reset();
    EXPECT_TRUE(waitUntil([&] { return test::processEnded(pid); }, 3000));

    // cancelChecks() alone does the same, and drops the result.
    gws.forgetHangPid();
    // The old process id has to be cleared first, or the wait below would succeed at once on the
    // process that has already ended.
    auto again = model();
    again->checkAuthStatus();
    ASSERT_TRUE(waitUntil([&] { return gws.hangPid() > 0; }));
    const qint64 second = gws.hangPid();
    again->cancelChecks();
    // The flag drops as soon as cancelChecks() returns, before the child is known to have ended.
    EXPECT_FALSE(again->authChecking());
    EXPECT_TRUE(waitUntil([&] { return test::processEnded(second); }, 3000));
    ASSERT_TRUE(settle(*again));
    // The starting text is still there, so the cancelled check did not report a failed sign-in.
    EXPECT_EQ(again->authStatusDetail(), "Not signed in yet");
}

}  // namespace
}  // namespace qn
