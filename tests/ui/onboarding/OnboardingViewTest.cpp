// The first-run flow's widgets, driven with mouse and keys on the offscreen platform,
// its checks against a replay server and its keys in the real keyring.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include "agent/providers/AllowedModels.h"
#include "app/update/UpdateChecker.h"
#include "core/SettingsKeys.h"
#include "platform/RelaunchHelper.h"
#include "support/WidgetTestSupport.h"
#include "ui/MainWindow.h"
#include "ui/MonospaceFont.h"
#include "ui/TerminalPalette.h"
#include "ui/onboarding/AllowedModelsStep.h"
#include "ui/onboarding/OnboardingTestKit.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/PermissionsStep.h"
#include "ui/onboarding/ProviderKeyRow.h"
#include "ui/onboarding/ProviderKeysStep.h"
#include "ui/onboarding/VerifyCard.h"
#include "ui/onboarding/VerifyStep.h"

namespace qn::test {

// Receives the addresses the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Addresses are kept in order of arrival and compared as a whole list, so a link that opened
    // twice would fail the test as surely as one that opened nothing.
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by its name, "open", through the meta-object. It must stay a
    // slot with this name and a single QUrl argument, and the class needs Q_OBJECT and the moc
    // include at the end.
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

using ui::OnboardingState;
using ui::OnboardingView;

// The view makes its own OnboardingState from the options, and the tests reach it through
// v.state(). The base's state_ stays null here, so keychainIdle(), which reads state_, can't be
// used; settled() takes its place.
class OnboardingViewTest : public OnboardingFixture {
protected:
    // Starts the store on first use and takes the one already running after that. The returned
    // reference is good until the next show() or TearDown(), since view_ owns the widget.
    OnboardingView& show(OnboardingState::Options o) {
        view_ = std::make_unique<OnboardingView>(store_ ? *store_ : start(), std::move(o));
        EXPECT_TRUE(showAndExpose(view_.get()));
        return *view_;
    }
    OnboardingView& show() { return show(stateOptions()); }
    // The view goes first: it works on the store and on the verifier inside replay_, and the base
    // then clears the keyring and takes the store down.
    void TearDown() override {
        view_.reset();
        OnboardingFixture::TearDown();
    }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    // From the welcome to the keys step, `keys` typed into their opened rows.
    void typeKeys(OnboardingView& v, const QList<QPair<QString, QString>>& keys) {
        // The view must stand on the welcome step, as this click is what moves it to the keys
        // step. An ASSERT below leaves this helper alone and not the calling test, which runs on.
        click(v.primaryButton());
        auto* step = qobject_cast<ui::ProviderKeysStep*>(v.steps()->currentWidget());
        ASSERT_NE(step, nullptr);
        for (const auto& [id, key] : keys) {
            ui::ProviderKeyRow* row = childNamed<ui::ProviderKeyRow>(step, "providerRow-" + id);
            ASSERT_NE(row, nullptr);
            // A click on the header toggles the row, so the row has to be closed when this runs.
            // An empty key opens the row and types nothing, which the huge paste test uses.
            click(row->header());
            ASSERT_TRUE(row->keyField()->isVisible());
            QTest::keyClicks(row->keyField(), key);
        }
    }
    // Two conditions, because Continue can be enabled while a keyring call is still running. It is
    // disabled while the verify step is checking, so on that step this also waits for the checks,
    // whether they succeed or fail.
    bool settled(OnboardingView& v, int timeoutMs = 10000) {
        return waitUntil([&] { return v.primaryButton()->isEnabled() && v.state().keychainCallsInFlight() == 0; },
                         timeoutMs);
    }
    // Goes through the flow to `step` with one good Anthropic key.
    void walkTo(OnboardingView& v, int step) {
        // The view must be at step 0. typeKeys() makes the move from 0 to 1 and the loop makes the
        // remaining step - 1 moves: for step 5 it clicks at s = 1, 2, 3 and 4. Step 0 does nothing
        // at all.
        if (step >= 1) typeKeys(v, {{"anthropic", "good-a"}});
        for (int s = 1; s < step; ++s) {
            // A click on a disabled button is ignored, so without this wait the walk would stop
            // short of its step.
            ASSERT_TRUE(settled(v)) << "step " << s;
            click(v.primaryButton());
        }
        // Also catches a failure inside typeKeys(), whose own ASSERT doesn't stop this function.
        ASSERT_EQ(v.state().step(), step);
    }

    std::unique_ptr<OnboardingView> view_;
};

TEST_F(OnboardingViewTest, TheFrameShowsDotsStepsAndButtons) {
    OnboardingView& v = show();
    EXPECT_EQ(v.size(), QSize(480, 380));
    auto* dots = childNamed<ui::ProgressDots>(&v, "progressDots");
    EXPECT_EQ(dots->current(), 0);
    EXPECT_FALSE(v.backButton()->isVisible());
    EXPECT_EQ(v.primaryButton()->text(), "Continue");
    EXPECT_TRUE(v.primaryButton()->isEnabled());
    EXPECT_TRUE(showsLabel(&v, "Welcome to Orvex Razi"));
    EXPECT_TRUE(showsLabel(&v, "A local-first LLM notebook for Linux.\nLet's get you set up in a few steps."));

    // The accent dot follows the step.
    const QImage before = picture(dots);
    click(v.primaryButton());
    EXPECT_EQ(dots->current(), 1);
    EXPECT_NE(picture(dots), before);
    EXPECT_TRUE(v.backButton()->isVisible());
    EXPECT_FALSE(v.primaryButton()->isEnabled()) << "no key yet";
    // Back to the welcome step, where walkTo() has to begin.
    click(v.backButton());
    EXPECT_EQ(v.state().step(), 0);

    walkTo(v, 5);
    EXPECT_EQ(v.primaryButton()->text(), "Get Started");
    EXPECT_TRUE(showsLabel(&v, "You're all set!"));
    click(v.primaryButton());
    // The last button closes the dialog as accepted and records the finished setup in the
    // settings.
    EXPECT_EQ(v.result(), QDialog::Accepted);
    EXPECT_FALSE(v.isVisible());
    EXPECT_TRUE(QSettings().value("onboarding_complete").toBool());
}

// No step names a settings tab or a feature this build does not have.
TEST_F(OnboardingViewTest, NoStepSendsTheUserToALocalAITabThatIsNotThere) {
    OnboardingView& v = show();
    // Collects the texts of labels not hidden within the view, so those on a hidden page don't
    // count. Joining them makes a failed check print the offending text itself.
    const auto offending = [&] {
        QStringList out;
        for (QLabel* label : v.findChildren<QLabel*>()) {
            if (label->isVisibleTo(&v) && label->text().contains("Local AI", Qt::CaseInsensitive)) out << label->text();
        }
        return out.join(" | ").toStdString();
    };
    EXPECT_EQ(offending(), "") << "step 0";
    click(v.primaryButton());
    // Proves that the keys page is the one on screen before its labels are searched.
    EXPECT_TRUE(showsLabel(&v, QString::fromUtf8("Continue is enabled as soon as one of the above is configured. You "
                                                 "can add more later in Settings → API Keys.")));
    EXPECT_EQ(offending(), "") << "step 1";
}

TEST_F(OnboardingViewTest, AClickAnywhereOnAHeaderOrSpaceOpensTheRow) {
    OnboardingView& v = show();
    click(v.primaryButton());
    auto* step = qobject_cast<ui::ProviderKeysStep*>(v.steps()->currentWidget());
    ASSERT_NE(step, nullptr);
    ASSERT_EQ(step->rows().size(), 5);
    ui::ProviderKeyRow* openai = step->rows().at(1);
    EXPECT_TRUE(openai->findChildren<QCheckBox*>().isEmpty()) << "the checkbox is a picture, not a control";
    EXPECT_FALSE(openai->keyField()->isVisible());

    // The empty stretch of the header is part of the target.
    QWidget* header = openai->header();
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, header->height() / 2));
    EXPECT_TRUE(v.state().expandedProviders().contains("openai"));
    EXPECT_TRUE(openai->keyField()->isVisible());
    EXPECT_EQ(openai->keyField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(openai->keyField()->placeholderText(), QString::fromUtf8("sk-\u2026"));

    // A second row opens beside it; Space on a focused header closes it again.
    ui::ProviderKeyRow* xai = step->rows().at(2);
    click(xai->header());
    // The state holds a set of ids, so the order in which rows were opened plays no part.
    EXPECT_EQ(v.state().expandedProviders(), QSet<QString>({"openai", "xai"}));
    xai->header()->setFocus();
    QTest::keyClick(xai->header(), Qt::Key_Space);
    EXPECT_EQ(v.state().expandedProviders(), QSet<QString>({"openai"}));

    // Typing enables Continue; Return in the field moves nothing on.
    QTest::keyClicks(openai->keyField(), "sk-typed");
    EXPECT_EQ(v.state().currentKey("openai"), "sk-typed");
    EXPECT_TRUE(v.primaryButton()->isEnabled());
    // Continue is enabled by now, so a Return passed on to the dialog could press it. The step
    // staying at 1 shows that it doesn't.
    QTest::keyClick(openai->keyField(), Qt::Key_Return);
    EXPECT_EQ(v.state().step(), 1);

    // The link opens the vendor's page through the desktop.
    UrlCatcher catcher;
    // The handler is set for the whole process and points at a local object, so it is removed
    // again before catcher goes out of scope.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QLabel* link = openai->link();
    // Half the width of "Where" from the left edge lands on the first word of the link. The middle
    // of the label could lie beside the text.
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(link->fontMetrics().horizontalAdvance("Where") / 2, link->height() / 2));
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(catcher.opened, QList<QUrl>({QUrl("https://platform.openai.com/api-keys")}));
}

TEST_F(OnboardingViewTest, VerificationCardsShowLiveStatusAndTakeACorrectedKey) {
    OnboardingView& v = show();
    // "slow" in the first key holds its answer back by 400 ms, which leaves time to see the card
    // verifying. The second key doesn't start with "good", so it gets the 401.
    typeKeys(v, {{"anthropic", "good-slow-a"}, {"xai", "bad-x"}});
    click(v.primaryButton());
    auto* step = qobject_cast<ui::VerifyStep*>(v.steps()->currentWidget());
    ASSERT_NE(step, nullptr);
    const QList<ui::VerifyCard*> cards = step->cards();
    ASSERT_EQ(cards.size(), 2);
    ui::VerifyCard* anthropic = childNamed<ui::VerifyCard>(step, "verifyCard-anthropic");
    ui::VerifyCard* xai = childNamed<ui::VerifyCard>(step, "verifyCard-xai");
    EXPECT_LT(anthropic->y(), xai->y()) << "table order";
    EXPECT_EQ(anthropic->statusLine()->text(), QString::fromUtf8("Verifying\u2026"));
    EXPECT_FALSE(v.primaryButton()->isEnabled());

    ASSERT_TRUE(settled(v));
    EXPECT_EQ(anthropic->statusLine()->text(), "Working");
    EXPECT_FALSE(anthropic->correctedKey()->isVisible());
    EXPECT_TRUE(xai->statusLine()->text().startsWith("HTTP 401"));
    // The reason is set in the program's monospaced font, whose characters share one width.
    EXPECT_EQ(QFontInfo(xai->statusLine()->font()).family(), QFontInfo(ui::monoFont(ui::TextStyle::caption2)).family());
    EXPECT_TRUE(ui::hasEqualAdvances(xai->statusLine()->font())) << "the reason is monospaced";
    EXPECT_TRUE(xai->statusLine()->wordWrap());
    EXPECT_EQ(xai->statusLine()->palette().color(QPalette::WindowText), ui::onboardingRed());
    ASSERT_TRUE(xai->correctedKey()->isVisible());
    EXPECT_EQ(xai->correctedKey()->placeholderText(), "Paste corrected key");
    EXPECT_EQ(xai->correctedKey()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(xai->verifyButton()->isEnabled()) << "the field shows the key as typed";

    // Spaces only: Verify is disabled, Return still runs the action (stored as nothing).
    xai->correctedKey()->selectAll();
    QTest::keyClicks(xai->correctedKey(), "   ");
    EXPECT_EQ(v.state().currentKey("xai"), "   ");
    EXPECT_FALSE(xai->verifyButton()->isEnabled());
    // The count before Return. One more request afterwards shows that the action ran although its
    // button is disabled.
    const qsizetype asked = replay_.server.requests().size();
    QTest::keyClick(xai->correctedKey(), Qt::Key_Return);
    ASSERT_TRUE(settled(v));
    EXPECT_EQ(replay_.server.requests().size(), asked + 1);
    // The xai provider's key is kept under the account name "grok".
    EXPECT_EQ(Keyring::lookup("grok"), std::nullopt);

    // A good key through the button: that card alone checks again.
    xai->correctedKey()->selectAll();
    QTest::keyClicks(xai->correctedKey(), "good-x");
    click(xai->verifyButton());
    // "good-x" has no delay, so the text is read straight after the click, before settled() runs
    // the events that bring the answer.
    EXPECT_EQ(xai->statusLine()->text(), QString::fromUtf8("Verifying\u2026"));
    EXPECT_EQ(anthropic->statusLine()->text(), "Working");
    ASSERT_TRUE(settled(v));
    EXPECT_EQ(xai->statusLine()->text(), "Working");
    EXPECT_EQ(Keyring::lookup("grok"), "good-x");
    // The corrected key shows on the keys step too.
    click(v.backButton());
    EXPECT_EQ(childNamed<ui::ProviderKeyRow>(&v, "providerRow-xai")->keyField()->text(), "good-x");
}

TEST_F(OnboardingViewTest, TheModelsStepTicksAndPicksTheDefault) {
    OnboardingView& v = show();
    typeKeys(v, {{"anthropic", "good-a"}, {"openai", "bad-o"}});
    // This first wait is on the keys step; the one after the click is for the two checks. The
    // refused openai key doesn't keep Continue off.
    ASSERT_TRUE(settled(v));
    click(v.primaryButton());
    ASSERT_TRUE(settled(v));
    click(v.primaryButton());
    auto* step = qobject_cast<ui::AllowedModelsStep*>(v.steps()->currentWidget());
    ASSERT_NE(step, nullptr);
    EXPECT_NE(step->findChild<QWidget*>("group-anthropic"), nullptr);
    EXPECT_EQ(step->findChild<QWidget*>("group-openai"), nullptr) << "its key failed";
    QComboBox* picker = step->defaultPicker();
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->currentText(), QString::fromUtf8("Claude (Anthropic) \u2014 Claude Haiku 4.5"));
    picker->setCurrentIndex(1);
    EXPECT_EQ(v.state().pickedDefault(), "anthropic/claude-opus-4-7");

    const QList<QCheckBox*> ticks = step->findChildren<QCheckBox*>();
    ASSERT_EQ(ticks.size(), 3);
    // Clicks 4 pixels from the left edge, on the box itself, since the middle of a wide check box
    // can lie outside its box and label.
    auto tickClick = [](QCheckBox* tick) { QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(4, tick->height() / 2)); };
    // The models start ticked, so one click on each of the three clears the whole set.
    for (QCheckBox* tick : ticks) tickClick(tick);
    EXPECT_TRUE(v.state().allowedSet().isEmpty());
    EXPECT_TRUE(childNamed<QLabel>(step, "nothingAllowed")->isVisible());
    EXPECT_FALSE(childNamed<QLabel>(step, "noModelsHint")->isVisible()) << "models are there to tick again";
    EXPECT_FALSE(picker->isVisible());
    EXPECT_FALSE(v.primaryButton()->isEnabled());
    tickClick(ticks.at(1));
    EXPECT_TRUE(picker->isVisible());
    // With one model allowed the picker has one entry, and the default moves to it whatever was
    // picked before. The "qualified" property holds the same provider/model form as
    // pickedDefault().
    EXPECT_EQ(picker->count(), 1);
    EXPECT_EQ(v.state().pickedDefault(), ticks.at(1)->property("qualified").toString());
    // Leaving the step is what writes both the allowed models and the default.
    click(v.primaryButton());
    EXPECT_EQ(currentAllowedModels(), QStringList({v.state().pickedDefault()}));
    EXPECT_EQ(QSettings().value("default_model").toString(), v.state().pickedDefault());
}

// Every check failed (offline, say): the models step has nothing to allow and Continue
// stays off, so it says how to go on, and Esc does.
TEST_F(OnboardingViewTest, WithNoConfirmedKeyTheModelsStepSaysHowToGoOn) {
    OnboardingView& v = show();
    typeKeys(v, {{"anthropic", "bad-a"}});
    ASSERT_TRUE(settled(v));
    click(v.primaryButton());
    // A refused key still settles: Continue comes back on, so the flow can reach the models step
    // with nothing confirmed.
    ASSERT_TRUE(settled(v));
    click(v.primaryButton());
    auto* step = qobject_cast<ui::AllowedModelsStep*>(v.steps()->currentWidget());
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->findChildren<QCheckBox*>().isEmpty());
    EXPECT_FALSE(v.primaryButton()->isEnabled());
    auto* hint = childNamed<QLabel>(step, "noModelsHint");
    ASSERT_NE(hint, nullptr);
    ASSERT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->text().contains("Press Esc to finish the setup")) << hint->text().toStdString();
    EXPECT_TRUE(hint->text().contains(QString::fromUtf8("custom endpoint"))) << hint->text().toStdString();
    EXPECT_TRUE(hint->text().contains(QString::fromUtf8("Settings \u2192 API Keys"))) << hint->text().toStdString();
    EXPECT_TRUE(hint->wordWrap());
    // The spy has to be connected before Esc is pressed, or the signal would be missed.
    QSignalSpy finished(&v, &QDialog::finished);
    QTest::keyClick(&v, Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1) << "Esc leaves the flow";
}

TEST_F(OnboardingViewTest, PermissionRowsRequestAndTheRestartAlertRelaunches) {
    PulseDaemon server(true);
    ASSERT_TRUE(server.running());
    PulseDaemon::useNone();
    QTemporaryDir dir;
    const QString marker = dir.filePath("relaunched");
    // In place of a second copy of the program, the relaunch runs a shell command that writes the
    // marker file, which the test can wait for.
    RelaunchHelper::setProgramForTesting("/bin/sh", {"-c", "echo started > '" + marker + "'"});
    // An hour, 3,600,000 ms, so the quit that follows a relaunch doesn't fall within the test.
    RelaunchHelper::setQuitDelayMsForTesting(3600 * 1000);  // the test binary stays
    OnboardingState::Options o = stateOptions();
    // Emptying the callback drops the fixture's counter, so the restart goes through
    // RelaunchHelper and its marker.
    o.relaunch = {};  // the shell's own relaunch
    OnboardingView& v = show(o);
    // Made before the walk, so that signals sent on arriving at the permissions step are counted
    // too.
    QSignalSpy changes(&v.state(), &OnboardingState::permissionsChanged);
    walkTo(v, 4);
    ASSERT_TRUE(waitUntil([&] { return changes.count() >= 2; })) << "the sound server was asked";
    auto* step = qobject_cast<ui::PermissionsStep*>(v.steps()->currentWidget());
    ASSERT_NE(step, nullptr);
    QWidget* mic = childNamed<QWidget>(step, "permission-microphone");
    QWidget* speech = childNamed<QWidget>(step, "permission-speech");
    QWidget* screen = childNamed<QWidget>(step, "permission-screenRecording");
    EXPECT_TRUE(childNamed<QPushButton>(mic, "request")->isVisible());
    EXPECT_FALSE(childNamed<QPushButton>(speech, "request")->isVisible());
    EXPECT_TRUE(childNamed<QLabel>(speech, "mark")->isVisible());
    EXPECT_TRUE(v.primaryButton()->isEnabled()) << "nothing here holds the user back";

    server.use();
    click(childNamed<QPushButton>(screen, "request"));
    // The request went to the fixture's callback, which just counts; no real screen capture is
    // asked for.
    EXPECT_EQ(screenRequests_, 1);
    ASSERT_TRUE(waitUntil([&] { return step->restartAlert() != nullptr; }, 8000));
    QMessageBox* alert = step->restartAlert();
    EXPECT_EQ(alert->text(), "Restart required");
    EXPECT_TRUE(childNamed<QLabel>(screen, "mark")->isVisible());
    click(childNamed<QPushButton>(alert, "restartNow"));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(marker); }, 8000)) << "a new instance was started";
    EXPECT_FALSE(v.state().showRestartPrompt());
    // Both settings are static and would carry over into later tests of this process.
    RelaunchHelper::setProgramForTesting(QString());
    RelaunchHelper::setQuitDelayMsForTesting(500);
}

TEST_F(OnboardingViewTest, AHugePasteIsKeptWhole) {
    OnboardingView& v = show();
    // The empty key goes through the welcome step and opens the row without typing.
    typeKeys(v, {{"openrouter", ""}});
    ui::ProviderKeyRow* row = childNamed<ui::ProviderKeyRow>(&v, "providerRow-openrouter");
    // 3 + 1,048,576 = 1,048,579 characters. A QLineEdit left at its default limit of 32,767 would
    // cut this. The "bad" start has the key refused, yet it is still stored.
    const QString huge = "bad" + QString(1 << 20, QLatin1Char('k'));
    QGuiApplication::clipboard()->setText(huge);
    row->keyField()->setFocus();
    QTest::keyClick(row->keyField(), Qt::Key_V, Qt::ControlModifier);
    // Comparing sizes keeps a failure from printing a megabyte of text.
    EXPECT_EQ(v.state().currentKey("openrouter").size(), huge.size());
    click(v.primaryButton());
    // A megabyte through the Secret Service takes seconds on a loaded machine.
    ASSERT_TRUE(settled(v, 60000));
    EXPECT_EQ(Keyring::lookup("openrouter")->size(), huge.size());
}

// The flow in the main window: shown on a fresh profile, and however it is closed,
// onboarding is done with what the passed steps saved.
TEST_F(OnboardingViewTest, DismissingAtAnyStepEndsOnboardingWithWhatWasSaved) {
    UpdateChecker updater{UpdateChecker::Options{}};
    AppStore& store = start();
    ASSERT_FALSE(store.hasCompletedOnboarding());
    // One round for each step the flow can be closed at, all over the same store.
    for (int at = 0; at <= 5; ++at) {
        SCOPED_TRACE(at);
        // Each round starts clean. Otherwise the key saved in round 2 would satisfy round 3, and
        // the models saved in round 4 would satisfy round 5. The cleared flag makes the new window
        // show the flow again.
        Keyring::clearAll();
        QSettings().remove(settingskeys::allowedModels);
        store.setHasCompletedOnboarding(false);
        ui::ViewSlots slots_;
        // The slot returns a plain pointer; the parent passed in owns the view. stateOptions()
        // keeps the checks on the replay server and the keys under the test's own service.
        slots_.onboarding = [this](AppStore& s, QWidget* parent) { return new OnboardingView(s, stateOptions(), parent); };
        ui::MainWindow window(store, updater, slots_);
        ASSERT_TRUE(showAndExpose(&window));
        ASSERT_TRUE(waitUntil([&] { return window.onboarding() != nullptr; }));
        auto* view = qobject_cast<OnboardingView*>(window.onboarding());
        ASSERT_NE(view, nullptr);
        walkTo(*view, at);
        QTest::keyClick(view, Qt::Key_Escape);
        // The window drops the dialog after Esc, so view must not be used past this point.
        ASSERT_TRUE(waitUntil([&] { return window.onboarding() == nullptr; }));
        EXPECT_TRUE(store.hasCompletedOnboarding());
        // A passed keys step saved the key (the save ends after the dialog is gone).
        if (at >= 2) {
            EXPECT_TRUE(waitUntil([] { return Keyring::lookup("anthropic") == "good-a"; }));
        } else {
            // At step 1 "good-a" has been typed but Continue not pressed, so nothing may be
            // stored.
            EXPECT_EQ(Keyring::lookup("anthropic"), std::nullopt);
        }
        // The models step is step 3 and saves when it is passed: closed at 3 the list is still
        // empty, closed at 4 it is filled.
        EXPECT_EQ(currentAllowedModels().isEmpty(), at < 4);
    }
}

TEST_F(OnboardingViewTest, TheProgramsSlotHoldsTheFlow) {
    AppStore& store = start();
    QWidget parent;
    // Declared after parent and so destroyed before it. The dialog then leaves its parent's
    // children, and the parent doesn't delete it a second time.
    std::unique_ptr<QDialog> dialog(ui::ViewSlots::standard().onboarding(store, &parent));
    EXPECT_NE(qobject_cast<OnboardingView*>(dialog.get()), nullptr);
}

}  // namespace
}  // namespace qn::test

#include "OnboardingViewTest.moc"
