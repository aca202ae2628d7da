/*
 * Drives the Servers settings tab through its widgets and compares what the rows show, what
 * servers() answers and what the list file holds. A test usually writes the file first, then
 * openTab() builds the tab, attaches its spies, shows it and waits for the list to load. Clicks
 * and typed text then start writes that end asynchronously, so a test takes their results in order
 * from nextWrite() before it reads the file. The store is shared by the tabs of one test and also
 * receives the demo cards. Animation timings and the wizard factory are process-wide, so SetUp
 * puts them into a known state for each test.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>

#include "app/catalog/DemoCards.h"
#include "app/catalog/GwsSetup.h"
#include "app/catalog/ServerListRules.h"
#include "app/catalog/ShellCommand.h"
#include "blocks/Block.h"
#include "config/McpServerList.h"
#include "store/AppDatabase.h"
#include "ui/UiFixture.h"
#include "ui/catalog/CatalogCard.h"
#include "ui/catalog/CatalogEntrySetupSheet.h"
#include "ui/catalog/InstalledServerRow.h"
#include "ui/catalog/MCPServerFormSheet.h"
#include "ui/catalog/MCPServersSettingsTab.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/ViewSlots.h"
#include "app/store/AppStoreOptions.h"
#include "support/StoreDatabase.h"

namespace qn {
// Readable failures.
void PrintTo(const MCPServerConfig& s, std::ostream* os) {
    *os << "{" << s.name.toStdString() << ", " << s.transport.toStdString() << ", [";
    // Arguments are quoted one by one so that a failure tells one argument with a space, "a b",
    // from two arguments "a" and "b".
    for (const QString& a : s.command) *os << '"' << a.toStdString() << "\" ";
    *os << "], env:";
    // The environment is a QMap, which iterates in key order, so equal servers print the same
    // text.
    for (auto it = s.env.begin(); it != s.env.end(); ++it)
        *os << " " << it.key().toStdString() << "=" << it.value().toStdString();
    *os << "}";
}
}  // namespace qn

namespace qn::test {
namespace {

using namespace qn::ui;

// Shorthand for a stdio server, the transport used by the expected values in this file.
MCPServerConfig server(const QString& name, const QStringList& command, const QMap<QString, QString>& env = {}) {
    return MCPServerConfig{name, QStringLiteral("stdio"), command, env};
}

// The Servers tab over a fresh notebook and a configuration directory of its own.
class ServersTab : public UiFixture {
protected:
    // Short timings keep the tests quick: the mark goes after 150 ms and list changes have no
    // animation. The factory is cleared because a test here relies on the Google Workspace card
    // opening nothing at first.
    void SetUp() override {
        UiFixture::SetUp();
        timings().savedMarkMs = 150;
        timings().listChangeMs = 0;  // rows and the "Saved" mark change at once
        configDir_ = dir_.filePath(QStringLiteral("config"));
        MCPServersSettingsTab::googleWorkspaceWizardFactory() = nullptr;
    }
    // A factory set by a test may capture that test's locals by reference, so it must not survive
    // it. The spy watches the tab and goes before the base class cleans up.
    void TearDown() override {
        MCPServersSettingsTab::googleWorkspaceWizardFactory() = nullptr;
        writes_.reset();
        UiFixture::TearDown();
    }

    // A tab shown and done reading its list.
    MCPServersSettingsTab* openTab(const QString& configDir = {}) {
        // Uses the store a test has already started and starts one only if there is none. That
        // lets a test prepare its own store, or open several tabs over the same one.
        AppStore& store = store_ ? *store_ : startQuiet({card(QStringLiteral("A"))});
        auto* tab = own(new MCPServersSettingsTab(store, {configDir.isEmpty() ? configDir_ : configDir}));
        tab->resize(520, 480);
        QSignalSpy loaded(tab, &MCPServersSettingsTab::listLoaded);
        // The spy, writesSeen_ and markShownAtWrites_ describe one tab together. They are renewed
        // as a group, or the indexes of the previous tab would be applied to the new one.
        writes_ = std::make_unique<QSignalSpy>(tab, &MCPServersSettingsTab::listWritten);
        writesSeen_ = 0;
        // The "Saved" mark as each write ended: it goes again after a short time, which a
        // busy machine may let pass before a test looks.
        markShownAtWrites_.clear();
        auto* mark = childNamed<QWidget>(tab, QStringLiteral("savedMark"));
        // Connected after the spy, and adding one entry for each write, so entry i belongs to the
        // spy's record i. The tab is the context object, which ends the connection with it.
        QObject::connect(tab, &MCPServersSettingsTab::listWritten, tab,
                         [this, mark] { markShownAtWrites_.append(mark->isVisible()); });
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns a pointer.
        EXPECT_TRUE(showAndExpose(tab));
        EXPECT_TRUE(loaded.count() > 0 || loaded.wait(10000));
        EXPECT_FALSE(tab->isBusy());
        return tab;
    }

    // Waits for the next write of the list (of the tab opened last) and answers its
    // error text (empty when it succeeded). A write may end before this is called.
    QString nextWrite() {
        // Waits only when every recorded write has been handed out. With two writes finished and
        // writesSeen_ at 0, two calls return records 0 and 1 without waiting.
        if (writes_->count() <= writesSeen_) {
            EXPECT_TRUE(writes_->wait(10000));
        }
        // After a timeout the answer is a text, not an empty string, so a missing write cannot
        // pass for a successful one.
        if (writes_->count() <= writesSeen_) return QStringLiteral("(no write)");
        return writes_->at(writesSeen_++).first().toString();
    }
    // For the usual case that the next write has to succeed. The tab is not looked at: the result
    // comes from the spy, which follows the tab opened last.
    void awaitWrite(MCPServersSettingsTab*) { EXPECT_EQ(nextWrite(), QString()); }
    // Whether the "Saved" mark showed when the write nextWrite() answered last ended.
    bool markShownWithLastWrite() const { return writesSeen_ > 0 && markShownAtWrites_.value(writesSeen_ - 1); }

    // Goes to the file behind the tab's back. An open tab learns of it only when it reads the list
    // again, by reloadList() or by being shown.
    void writeList(const QList<MCPServerConfig>& servers) { saveMCPServers(servers, configDir_); }
    QList<MCPServerConfig> fileList() const { return loadMCPServers(configDir_); }

    // The sheet the tab opened last.
    template <typename T>
    static T* openSheet(MCPServersSettingsTab* tab) {
        // A newly created child is appended to its parent's children, so the last match is the
        // newest sheet. The answer is null when no sheet of that type exists.
        const QList<T*> sheets = tab->findChildren<T*>();
        return sheets.isEmpty() ? nullptr : sheets.last();
    }

    static CatalogCard* cardOf(MCPServersSettingsTab* tab, const QString& id) {
        return childNamed<CatalogCard>(tab, QStringLiteral("catalogCard_") + id);
    }

    // Rows in child order, leaving out those hidden themselves. Fetch them again after a change of
    // the list instead of keeping the pointers.
    static QList<InstalledServerRow*> rows(MCPServersSettingsTab* tab) {
        QList<InstalledServerRow*> shown;
        for (InstalledServerRow* row : tab->findChildren<InstalledServerRow*>())
            if (!row->isHidden()) shown << row;
        return shown;
    }

    // Types `text` into a field in place of what it holds. Tabs and non-ASCII text cannot
    // be typed as key clicks (a tab moves the focus): the text is then set as an edit.
    static void typeInto(QLineEdit* field, const QString& text) {
        // A fatal assertion leaves only this helper. The calling test goes on, which is why tests
        // check the sheet or form before they type into it.
        ASSERT_NE(field, nullptr);
        // Clearing comes first and is enough for an empty text, for which there are no keys to
        // click.
        field->selectAll();
        field->del();
        bool typeable = true;
        // Printable ASCII runs from 0x20 to 0x7e. "tok" is typed key by key, while " \t " and
        // "Café" take the other branch.
        for (QChar c : text) typeable = typeable && c.unicode() >= 0x20 && c.unicode() < 0x7f;
        if (typeable) {
            QTest::keyClicks(field, text);
        } else {
            field->setText(text);
            // setText() raises textChanged but not textEdited, so the latter is sent by hand for
            // code that listens only to user edits.
            Q_EMIT field->textEdited(text);
        }
    }

    // The cards of the root folder whose title is `title`.
    QList<CardRecord> cardsTitled(const QString& title) {
        // Reads the database rather than the list on screen, so a card counts only once it is
        // stored.
        QList<CardRecord> found;
        for (const CardRecord& c : test::storeDb(*store_)->fetchCards(QStringLiteral("root")))
            if (c.title == title) found << c;
        return found;
    }

    QString configDir_;
    // Records the writes of the tab opened last; replaced by each openTab().
    std::unique_ptr<QSignalSpy> writes_;
    // How many records nextWrite() has handed out. The last one answered is therefore at
    // writesSeen_ - 1, which is where markShownWithLastWrite() looks.
    qsizetype writesSeen_ = 0;
    // Whether the mark was visible as each write ended, in the order of the spy's records.
    QList<bool> markShownAtWrites_;
};

TEST_F(ServersTab, EmptyListShowsThePanelAndTheWholeCatalog) {
    MCPServersSettingsTab* tab = openTab();
    EXPECT_TRUE(tab->servers().isEmpty());
    EXPECT_TRUE(tab->problem().isEmpty());
    EXPECT_TRUE(childNamed<QWidget>(tab, QStringLiteral("emptyServers"))->isVisible());
    EXPECT_FALSE(childNamed<QWidget>(tab, QStringLiteral("serverList"))->isVisible());
    EXPECT_FALSE(childNamed<QWidget>(tab, QStringLiteral("restartHint"))->isVisible());
    EXPECT_TRUE(showsLabel(tab, QStringLiteral("No servers installed — add one from the catalog below")));
    EXPECT_TRUE(childNamed<QPushButton>(tab, QStringLiteral("reloadButton"))->isEnabled());
    EXPECT_TRUE(childNamed<QPushButton>(tab, QStringLiteral("customButton"))->isEnabled());
    // Listed in the order of the grid, which the position checks below build on: index 3,
    // brave-search, is the first entry of the second row.
    const QStringList ids{"google-workspace", "github", "filesystem", "brave-search", "slack", "postgres", "open-meteo"};
    for (const QString& id : ids) {
        CatalogCard* card = cardOf(tab, id);
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(card->isEnabled()) << id.toStdString();
        EXPECT_FALSE(card->isInstalled());
    }
    EXPECT_EQ(cardOf(tab, "open-meteo")->toolTip(), QStringLiteral("Set up Open-Meteo"));
    // Three columns: the fourth entry starts the second row under the first.
    EXPECT_EQ(cardOf(tab, "brave-search")->x(), cardOf(tab, "google-workspace")->x());
    EXPECT_GT(cardOf(tab, "brave-search")->y(), cardOf(tab, "google-workspace")->y());
    // The third entry still shares the first row, which together with the two checks above fixes
    // the grid at three columns.
    EXPECT_EQ(cardOf(tab, "filesystem")->y(), cardOf(tab, "google-workspace")->y());
}

TEST_F(ServersTab, RowsShowCommandsUnquotedWithEnvBadgesAndInstalledCardsIgnoreCase) {
    writeList({server("github", {"npx", "-y", "@modelcontextprotocol/server-github"}, {{"GITHUB_PERSONAL_ACCESS_TOKEN", "t"}}),
               server("files", {"npx", "-y", "server-filesystem", "/home/a b"})});
    MCPServersSettingsTab* tab = openTab();
    const QList<InstalledServerRow*> shown = rows(tab);
    ASSERT_EQ(shown.size(), 2);
    // The row shows the arguments joined by plain spaces, so the last one reads like two. This
    // text is for display only; the edit form quotes such an argument.
    EXPECT_EQ(shown[1]->commandLabel()->fullText(), QStringLiteral("npx -y server-filesystem /home/a b"));
    EXPECT_NE(shown[0]->findChild<QWidget*>(QStringLiteral("envBadge")), nullptr);
    EXPECT_EQ(childNamed<QLabel>(shown[0], QStringLiteral("envBadgeText"))->text(), QStringLiteral("1 env"));
    // A server without variables has no badge at all, not a hidden one.
    EXPECT_EQ(shown[1]->findChild<QWidget*>(QStringLiteral("envBadge")), nullptr);
    EXPECT_EQ(shown[0]->editButton()->toolTip(), QStringLiteral("Edit"));
    EXPECT_EQ(shown[0]->removeButton()->toolTip(), QStringLiteral("Remove"));
    EXPECT_TRUE(childNamed<QWidget>(tab, QStringLiteral("restartHint"))->isVisible());
    EXPECT_FALSE(childNamed<QWidget>(tab, QStringLiteral("emptyServers"))->isVisible());

    // "github" marks the GitHub card installed: disabled, with its tick and tooltip.
    CatalogCard* github = cardOf(tab, "github");
    EXPECT_TRUE(github->isInstalled());
    EXPECT_FALSE(github->isEnabled());
    EXPECT_EQ(github->toolTip(), QStringLiteral("GitHub is installed"));
    EXPECT_TRUE(childNamed<QWidget>(github, QStringLiteral("installedTick"))->isVisible());
    // A click on the disabled card must not get through. Asking for QDialog covers whatever kind
    // of sheet might have opened.
    QTest::mouseClick(github, Qt::LeftButton);
    EXPECT_EQ(openSheet<QDialog>(tab), nullptr);

    // A long command is shortened in the middle, never at an end.
    writeList({server("long", {"npx", "-y", QString(300, QLatin1Char('x')) + QStringLiteral("/end")})});
    // The text is 311 characters long, 7 for "npx -y ", 300 for the filler and 4 for "/end", far
    // more than a tab 520 pixels wide can show.
    QSignalSpy loaded(tab, &MCPServersSettingsTab::listLoaded);
    tab->reloadList();
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(10000));
    // The shortened text depends on the width of the label, so pending layout events are handled
    // before it is read.
    QApplication::processEvents();
    const QString shownText = rows(tab).first()->commandLabel()->shownText();
    EXPECT_TRUE(shownText.startsWith(QStringLiteral("npx -y"))) << shownText.toStdString();
    EXPECT_TRUE(shownText.endsWith(QStringLiteral("/end"))) << shownText.toStdString();
    EXPECT_TRUE(shownText.contains(QChar(0x2026)));
}

TEST_F(ServersTab, TheSettingsWindowShowsTheTabAndEachShowingReadsTheFileAgain) {
    AppStore& store = startQuiet({card(QStringLiteral("A"))});
    // The settings window is built through the standard views, which proves that the tab is wired
    // in there and not just usable by itself.
    std::unique_ptr<QWidget> settings(ViewSlots::standard().settings(store));
    auto* view = qobject_cast<SettingsView*>(settings.get());
    ASSERT_NE(view, nullptr);
    const int index = view->tabIndex(QStringLiteral("servers"));
    ASSERT_GE(index, 0);
    EXPECT_EQ(view->tabs()->tabText(index), QStringLiteral("Servers"));
    EXPECT_NE(qobject_cast<MCPServersSettingsTab*>(view->tabs()->widget(index)), nullptr);
    // The window goes before openTab(), so the tab opened next is the only one reading the list.
    settings.reset();

    MCPServersSettingsTab* tab = openTab();
    EXPECT_TRUE(tab->servers().isEmpty());
    writeList({server("later", {"later"})});
    tab->hide();
    // The file changed while the tab was visible, and it is the next showing that has to pick this
    // up. The spy is attached between hiding and showing so that the first load is not counted.
    QSignalSpy loaded(tab, &MCPServersSettingsTab::listLoaded);
    tab->show();
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(10000));
    EXPECT_EQ(tab->servers(), QList<MCPServerConfig>{server("later", {"later"})});
    EXPECT_EQ(rows(tab).size(), 1);
}

TEST_F(ServersTab, CardsTakeTheAccentUnderThePointerUnlessInstalled) {
    writeList({server("GitHub", {"npx"})});
    MCPServersSettingsTab* tab = openTab();
    // Each pair holds a card and whether the pointer should change its picture. The installed
    // GitHub card notes the pointer but must look the same.
    for (const auto& [id, changes] : {std::pair{"open-meteo", true}, std::pair{"github", false}}) {
        CatalogCard* card = cardOf(tab, QString::fromLatin1(id));
        const QImage before = picture(card);
        // The event is sent straight to the card, so the result does not depend on where the real
        // pointer is.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), card->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(card, &enter);
        EXPECT_TRUE(card->isHovered()) << id;
        EXPECT_EQ(picture(card) != before, changes) << id;
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(card, &leave);
        EXPECT_FALSE(card->isHovered()) << id;
        // Leaving has to restore the exact picture, so no trace of the highlight may remain.
        EXPECT_EQ(picture(card), before) << id;
    }
    // The tagline keeps to two lines and ends in an ellipsis when it is cut.
    const QFont font = QApplication::font();
    const QString tagline = CatalogEntry::all().last().tagline;
    const QString cut = elideToLines(tagline, font, 120, 2);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    // The limit lies between two lines and three. With a line spacing of 16 pixels it is 44: two
    // lines take about 32 and pass, three would take about 48 and fail.
    EXPECT_LT(QFontMetrics(font).boundingRect(QRect(0, 0, 120, 1000), Qt::TextWordWrap, cut).height(),
              3 * QFontMetrics(font).lineSpacing() - 4);
    // With room for the whole text it comes back unchanged, without an ellipsis.
    EXPECT_EQ(elideToLines(tagline, font, 5000, 2), tagline);
}

TEST_F(ServersTab, InstallFromACardWritesTheFileAndMakesTheDemoCard) {
    MCPServersSettingsTab* tab = openTab();
    QTest::mouseClick(cardOf(tab, "github"), Qt::LeftButton);
    auto* sheet = openSheet<CatalogEntrySetupSheet>(tab);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->size(), QSize(500, 360));
    EXPECT_EQ(childNamed<QLabel>(sheet, QStringLiteral("publishedBy"))->text(), QStringLiteral("Published by Anthropic"));
    EXPECT_EQ(sheet->commandField()->text(), QStringLiteral("npx -y @modelcontextprotocol/server-github"));
    // The token is required: blank (or spaces and tabs only) keeps Install off.
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    typeInto(sheet->credentialField(QStringLiteral("GITHUB_PERSONAL_ACCESS_TOKEN")), QStringLiteral(" \t "));
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    // Spaces around a token are accepted in the field but trimmed on install: the file below holds
    // "tok-1".
    typeInto(sheet->credentialField(QStringLiteral("GITHUB_PERSONAL_ACCESS_TOKEN")), QStringLiteral("  tok-1 "));
    EXPECT_EQ(sheet->credentialField(QStringLiteral("GITHUB_PERSONAL_ACCESS_TOKEN"))->echoMode(), QLineEdit::Normal);
    ASSERT_TRUE(sheet->actionButton()->isEnabled());
    // Closing may delete the sheet, so it is watched through a QPointer; the check after the write
    // accepts a sheet that is gone as well as one that is hidden.
    QPointer<CatalogEntrySetupSheet> guard(sheet);
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    // The file is written asynchronously. Reading it before this returns could still find the old,
    // empty list.
    awaitWrite(tab);
    QApplication::processEvents();
    EXPECT_TRUE(!guard || !guard->isVisible());

    const QList<MCPServerConfig> expected{server("GitHub", {"npx", "-y", "@modelcontextprotocol/server-github"},
                                                 {{"GITHUB_PERSONAL_ACCESS_TOKEN", "tok-1"}})};
    EXPECT_EQ(fileList(), expected);
    EXPECT_EQ(tab->servers(), expected);
    // Uses the state noted when the write ended, because the mark lasts only 150 ms here and may
    // be gone by now.
    EXPECT_TRUE(markShownWithLastWrite());
    EXPECT_FALSE(childNamed<QWidget>(tab, QStringLiteral("saveError"))->isVisible());
    EXPECT_TRUE(cardOf(tab, "github")->isInstalled());
    EXPECT_EQ(rows(tab).size(), 1);

    // The demo card, byte for byte, in the root folder.
    const QList<CardRecord> demo = cardsTitled(QStringLiteral("🐙 GitHub — Try These"));
    ASSERT_EQ(demo.size(), 1);
    const std::optional<DemoCard> body = demoCardFor(QStringLiteral("GitHub"));
    ASSERT_TRUE(body);
    // The text is stored twice, as a block in the JSON body and as plain bodyText, and both have
    // to match the demo text.
    const QList<Block> blocks = qn::blocks(demo.first().bodyJSON);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks.first().type, BlockType::Text);
    EXPECT_EQ(blocks.first().data.textValue().toUtf8(), body->body.toUtf8());
    EXPECT_EQ(demo.first().bodyText, body->body);
    EXPECT_EQ(demo.first().folderID, QStringLiteral("root"));

    // The "Saved" mark goes again.
    EXPECT_TRUE(waitUntil([&] { return !childNamed<QWidget>(tab, QStringLiteral("savedMark"))->isVisible(); }, 5000));
}

// A disabled "Install" looks disabled (not filled with the accent) and the sheet says
// what it waits for; once it can run it is filled and the line goes.
TEST_F(ServersTab, ADisabledActionLooksDisabledAndSaysWhatIsMissing) {
    MCPServersSettingsTab* tab = openTab();
    QTest::mouseClick(cardOf(tab, "github"), Qt::LeftButton);
    auto* sheet = openSheet<CatalogEntrySetupSheet>(tab);
    ASSERT_NE(sheet, nullptr);
    QPushButton* install = sheet->actionButton();
    ASSERT_FALSE(install->isEnabled());
    EXPECT_EQ(sheet->missingText(), "Fill in GITHUB_PERSONAL_ACCESS_TOKEN to install.");
    EXPECT_TRUE(childNamed<QLabel>(sheet, QStringLiteral("missing"))->isVisible());
    // A reference to the button's palette, not a copy. The comparison after the token is typed
    // therefore reads the current accent on both sides.
    const QPalette& look = install->palette();
    EXPECT_NE(look.color(QPalette::Disabled, QPalette::Button), look.color(QPalette::Disabled, QPalette::Highlight));
    // The label has to differ from its enabled colour too, so that more than the fill tells the
    // two states apart.
    EXPECT_NE(look.color(QPalette::Disabled, QPalette::ButtonText), look.color(QPalette::Active, QPalette::ButtonText));

    typeInto(sheet->credentialField(QStringLiteral("GITHUB_PERSONAL_ACCESS_TOKEN")), QStringLiteral("tok"));
    ASSERT_TRUE(install->isEnabled());
    EXPECT_EQ(sheet->missingText(), QString());
    EXPECT_EQ(install->palette().color(QPalette::Active, QPalette::Button), look.color(QPalette::Active, QPalette::Highlight));

    // The custom form follows the same rule with two fields to wait for, and its message names
    // only those still blank.
    auto* form = qobject_cast<MCPServerFormSheet*>(tab->openCustomForm());
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->actionButton()->isEnabled());
    EXPECT_EQ(form->missingText(), "Enter a name and a command to save.");
    typeInto(form->nameField(), QStringLiteral("fs"));
    EXPECT_EQ(form->missingText(), "Enter a command to save.");
}

TEST_F(ServersTab, CatalogEntriesWithoutDemoCardsAndEditedCommands) {
    MCPServersSettingsTab* tab = openTab();
    // The notebook is not empty, so the number of cards is taken before and compared after instead
    // of being expected as zero.
    const int before = test::storeDb(*store_)->fetchCards(QStringLiteral("root")).size();
    QTest::mouseClick(cardOf(tab, "open-meteo"), Qt::LeftButton);
    auto* sheet = openSheet<CatalogEntrySetupSheet>(tab);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("credentialsSection")), nullptr);
    // An empty command line (or one that parses to nothing) is never installed.
    for (const QString& line : {QString(), QStringLiteral("   "), QStringLiteral("\"\"")}) {
        // The last case is a pair of quotes with nothing inside. The field is not blank then, but
        // it yields no command word, so the parsed command decides and not the text.
        typeInto(sheet->commandField(), line);
        EXPECT_FALSE(sheet->actionButton()->isEnabled()) << line.toStdString();
    }
    // An unclosed quote keeps the rest of the line, spaces included; a tab is ordinary.
    typeInto(sheet->commandField(), QStringLiteral("npx -y\topen \"meteo  server"));
    ASSERT_TRUE(sheet->actionButton()->isEnabled());
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    awaitWrite(tab);
    // Only spaces outside quotes separate words. The line gives "npx", then "-y\topen" with the
    // tab kept inside, then "meteo  server" with both spaces, although its quote is never closed.
    EXPECT_EQ(fileList(), QList<MCPServerConfig>{server("Open-Meteo", {"npx", "-y\topen", "meteo  server"})});
    EXPECT_EQ(test::storeDb(*store_)->fetchCards(QStringLiteral("root")).size(), before);
}

TEST_F(ServersTab, SlackInstallsWithTheTeamIdMarkedRequired) {
    MCPServersSettingsTab* tab = openTab();
    QTest::mouseClick(cardOf(tab, "slack"), Qt::LeftButton);
    auto* sheet = openSheet<CatalogEntrySetupSheet>(tab);
    ASSERT_NE(sheet, nullptr);
    // One mark for the bot token and one for the team id; filling in only the first must leave
    // Install off.
    EXPECT_EQ(sheet->findChildren<QLabel*>(QStringLiteral("requiredMark")).size(), 2);
    typeInto(sheet->credentialField(QStringLiteral("SLACK_BOT_TOKEN")), QStringLiteral("xoxb-1"));
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    typeInto(sheet->credentialField(QStringLiteral("SLACK_TEAM_ID")), QStringLiteral("T1"));
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    awaitWrite(tab);
    ASSERT_EQ(fileList().size(), 1);
    // The outer parentheses keep the commas of the initializer from being read as separate macro
    // arguments.
    EXPECT_EQ(fileList().first().env, (QMap<QString, QString>{{"SLACK_BOT_TOKEN", "xoxb-1"}, {"SLACK_TEAM_ID", "T1"}}));
    EXPECT_EQ(cardsTitled(QStringLiteral("💬 Slack — Try These")).size(), 1);
}

TEST_F(ServersTab, DuplicateNamesAreRefusedAndTheFormStaysOpen) {
    // "Café" stored decomposed; the form types it composed.
    const QString nfd = QStringLiteral("Cafe\u0301");
    // The existing list goes to the file before the tab opens, so both names are known when the
    // first form is submitted.
    writeList({server("Slack", {"npx", "slack"}), server(nfd, {"cafe"})});
    MCPServersSettingsTab* tab = openTab();
    const int cardsBefore = test::storeDb(*store_)->fetchCards(QStringLiteral("root")).size();

    struct Case {
        QString name;
        bool refused;
    };
    // Names are compared after trimming, and composed and decomposed spellings count as equal, but
    // case matters. "slack" therefore passes beside "Slack", although a catalog card counts as
    // installed without regard to case.
    const QList<Case> cases{{QStringLiteral("Slack"), true},
                            {QStringLiteral(" Slack\t"), true},
                            {QStringLiteral("Caf\u00e9"), true},
                            {QStringLiteral("slack"), false}};
    for (const Case& c : cases) {
        QDialog* opened = tab->openCustomForm();
        auto* form = qobject_cast<MCPServerFormSheet*>(opened);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->size(), QSize(500, 420));
        typeInto(form->nameField(), c.name);
        typeInto(form->commandField(), QStringLiteral("npx other"));
        QTest::mouseClick(form->actionButton(), Qt::LeftButton);
        if (c.refused) {
            EXPECT_TRUE(form->isVisible()) << c.name.toStdString();
            // The message quotes the trimmed name, so " Slack\t" is reported as "Slack".
            EXPECT_EQ(form->refusalText(),
                      QStringLiteral("A server named \"%1\" is already installed.").arg(trimSpaces(c.name)));
            EXPECT_TRUE(showsLabel(form, form->refusalText()));
            // Editing clears the refusal.
            QTest::keyClick(form->nameField(), Qt::Key_X);
            EXPECT_TRUE(form->refusalText().isEmpty());
            // Closes the refused form so that the next case starts with a new one.
            form->reject();
        } else {
            awaitWrite(tab);
        }
    }
    const QList<MCPServerConfig> stored = fileList();
    // Two servers from the start plus the one accepted case. New servers go to the end, so "slack"
    // is at index 2 and the original entry keeps its command.
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0].command, (QStringList{"npx", "slack"}));
    EXPECT_EQ(stored[2].name, QStringLiteral("slack"));
    // Lower-case "slack" is not a demo-card name.
    EXPECT_EQ(test::storeDb(*store_)->fetchCards(QStringLiteral("root")).size(), cardsBefore);
}

TEST_F(ServersTab, EditByOriginalNameAndRemove) {
    // The three keys test order and odd characters: "b" and "B" are different variables, and "A=x"
    // holds an equals sign inside the key.
    writeList({server("alpha", {"node", "/srv/a b/server.js"}, {{"b", "2"}, {"B", "1"}, {"A=x", "eq"}}),
               server("beta", {"beta"}), server("gamma", {"gamma"})});
    MCPServersSettingsTab* tab = openTab();
    QTest::mouseClick(rows(tab)[0]->editButton(), Qt::LeftButton);
    auto* form = openSheet<MCPServerFormSheet>(tab);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(childNamed<QLabel>(form, QStringLiteral("sheetTitle"))->text(), QStringLiteral("Edit alpha"));
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("alpha"));
    // The argument with a space is put in quotes, so saving the untouched line parses back into
    // the same two words.
    EXPECT_EQ(form->commandField()->text(), QStringLiteral("node \"/srv/a b/server.js\""));
    ASSERT_EQ(form->rows().size(), 3);
    // Variables appear in code point order, capitals before small letters: A is 65, B is 66 and b
    // is 98.
    EXPECT_EQ(form->keyField(0)->text(), QStringLiteral("A=x"));
    EXPECT_EQ(form->keyField(1)->text(), QStringLiteral("B"));
    EXPECT_EQ(form->keyField(2)->text(), QStringLiteral("b"));

    // Taking another server's name is refused; the list stays as it was.
    typeInto(form->nameField(), QStringLiteral("beta"));
    QTest::mouseClick(form->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->refusalText(), QStringLiteral("A server named \"beta\" is already installed."));

    // A new name, the middle variable removed, one value with spaces kept as typed.
    typeInto(form->nameField(), QStringLiteral("  alpha2 "));
    // Row 1 is "B". Once it is removed, "b" moves up from 2 to 1, which is why its value is edited
    // at index 1 below.
    QTest::mouseClick(form->removeRowButton(1), Qt::LeftButton);
    ASSERT_EQ(form->rows().size(), 2);
    typeInto(form->valueField(1), QStringLiteral(" two "));
    QTest::mouseClick(form->actionButton(), Qt::LeftButton);
    awaitWrite(tab);
    const QList<MCPServerConfig> stored = fileList();
    ASSERT_EQ(stored.size(), 3);
    // The entry is found by the name it had when the form opened and keeps its place. The new name
    // is trimmed, while the value keeps its spaces.
    EXPECT_EQ(stored[0], server("alpha2", {"node", "/srv/a b/server.js"}, {{"A=x", "eq"}, {"b", " two "}}));
    EXPECT_EQ(stored[1].name, QStringLiteral("beta"));

    // Remove the middle row: no confirmation.
    QTest::mouseClick(rows(tab)[1]->removeButton(), Qt::LeftButton);
    awaitWrite(tab);
    QApplication::processEvents();
    ASSERT_EQ(fileList().size(), 2);
    EXPECT_EQ(fileList()[1].name, QStringLiteral("gamma"));
    EXPECT_EQ(rows(tab).size(), 2);

    // An edit whose server went meanwhile changes nothing.
    EXPECT_EQ(tab->replaceServer(QStringLiteral("gone"), server("x", {"x"})), std::nullopt);
    EXPECT_EQ(tab->servers().size(), 2);
    // Leaves a moment for an unwanted write to turn up; the count must then equal the writes
    // already handed out.
    QTest::qWait(50);
    EXPECT_EQ(writes_->count(), writesSeen_);
}

TEST_F(ServersTab, QuickChangesAreWrittenInTheOrderMade) {
    MCPServersSettingsTab* tab = openTab();
    // Twenty changes with no wait between them, so most of them are made while an earlier write
    // may still be running.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(tab->appendServer(server(QStringLiteral("s%1").arg(i), {"x"})), std::nullopt);
    tab->removeServer(0);
    EXPECT_EQ(tab->replaceServer(QStringLiteral("s5"), server("five", {"5"})), std::nullopt);
    // Changes made while a write runs go out together after it; the last write holds the last list.
    QElapsedTimer t;
    t.start();
    while (tab->isBusy() && t.elapsed() < 10000) QTest::qWait(10);
    EXPECT_FALSE(tab->isBusy());
    // How many writes it takes depends on timing, since waiting changes are joined. Only the
    // absence of errors and the final list are fixed.
    EXPECT_GE(writes_->count(), 1);
    for (const QList<QVariant>& w : *writes_) EXPECT_EQ(w.first().toString(), QString());
    EXPECT_EQ(fileList(), tab->servers());
    // s0 to s19 are 20 servers, and removing the first leaves 19. s1 is then at index 0 and the
    // former s5 at index 4, where its replacement stays.
    ASSERT_EQ(fileList().size(), 19);
    EXPECT_EQ(fileList().first().name, QStringLiteral("s1"));
    EXPECT_EQ(fileList()[4], server("five", {"5"}));
}

TEST_F(ServersTab, FormWithManyVariablesKeysHoldingEqualsAndTabs) {
    MCPServersSettingsTab* tab = openTab();
    auto* form = qobject_cast<MCPServerFormSheet*>(tab->openCustomForm());
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->actionButton()->isEnabled());
    typeInto(form->nameField(), QStringLiteral("\tmany "));
    // A command of only a tab and a space counts as blank, yet a tab between other characters
    // belongs to the word, as the next command shows.
    typeInto(form->commandField(), QStringLiteral("\t "));
    EXPECT_FALSE(form->actionButton()->isEnabled());
    typeInto(form->commandField(), QStringLiteral("run\tit --flag"));
    EXPECT_TRUE(form->actionButton()->isEnabled());
    // Zero-padded keys K000 to K299. Rows are appended at the end, so the row just added has index
    // i.
    for (int i = 0; i < 300; ++i) {
        form->addRow();
        form->keyField(i)->setText(QStringLiteral("K%1").arg(i, 3, 10, QLatin1Char('0')));
        form->valueField(i)->setText(QStringLiteral("v%1").arg(i));
    }
    // The button adds a row just as addRow() does; after 300 rows the new one has index 300.
    QTest::mouseClick(form->addVariableButton(), Qt::LeftButton);
    form->keyField(300)->setText(QStringLiteral(" A=B "));
    form->valueField(300)->setText(QStringLiteral("c=d"));
    form->addRow();  // blank key: dropped
    form->valueField(301)->setText(QStringLiteral("lost"));
    form->addRow();  // duplicate of an earlier key: the last wins
    form->keyField(302)->setText(QStringLiteral("K000"));
    form->valueField(302)->setText(QStringLiteral("later"));
    QTest::mouseClick(form->actionButton(), Qt::LeftButton);
    awaitWrite(tab);
    const QList<MCPServerConfig> stored = fileList();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].name, QStringLiteral("many"));
    EXPECT_EQ(stored[0].transport, QStringLiteral("stdio"));
    EXPECT_EQ(stored[0].command, (QStringList{"run\tit", "--flag"}));
    // 300 numbered keys and "A=B" make 301. The row with the blank key is dropped, and the second
    // K000 replaces a value without adding an entry.
    EXPECT_EQ(stored[0].env.size(), 301);
    EXPECT_EQ(stored[0].env.value("A=B"), QStringLiteral("c=d"));
    EXPECT_EQ(stored[0].env.value("K000"), QStringLiteral("later"));
    EXPECT_EQ(stored[0].env.value("K299"), QStringLiteral("v299"));
    EXPECT_EQ(childNamed<QLabel>(rows(tab)[0], QStringLiteral("envBadgeText"))->text(), QStringLiteral("301 env"));
}

TEST_F(ServersTab, AFailedWriteShowsTheErrorInRed) {
    // The configuration "directory" is a file: it can be neither created nor written.
    const QString blocked = dir_.filePath(QStringLiteral("blocked"));
    {
        // The inner block closes the file before the tab uses the path.
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    MCPServersSettingsTab* tab = openTab(blocked);
    // A file in place of the directory reads as an empty list and not as a problem, so the tab
    // accepts changes and the failure comes only with the write.
    ASSERT_TRUE(tab->canWrite());
    EXPECT_EQ(tab->appendServer(server("x", {"x"})), std::nullopt);
    const QString failure = nextWrite();
    EXPECT_FALSE(failure.isEmpty());
    auto* error = childNamed<QLabel>(tab, QStringLiteral("saveError"));
    EXPECT_TRUE(error->isVisible());
    // The label adds "Error: " to the text the signal carried, so the user sees the actual reason.
    EXPECT_EQ(error->text(), QStringLiteral("Error: ") + failure);
    EXPECT_EQ(error->palette().color(QPalette::WindowText), toneColor(Tone::red, QApplication::palette()));
    EXPECT_FALSE(childNamed<QWidget>(tab, QStringLiteral("savedMark"))->isVisible());
    // The list on screen keeps the server; the next good write clears the error.
    EXPECT_EQ(tab->servers().size(), 1);
    // With the file out of the way the configuration directory can be created, so the same tab can
    // write again without being reopened.
    ASSERT_TRUE(QFile::remove(blocked));
    EXPECT_EQ(tab->appendServer(server("y", {"y"})), std::nullopt);
    EXPECT_EQ(nextWrite(), QString());
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(markShownWithLastWrite());
    // A write stores the whole list and not just the latest change, so x, whose own write failed,
    // reaches the file together with y.
    EXPECT_EQ(loadMCPServers(blocked).size(), 2);
}

TEST_F(ServersTab, AFileThatCannotBeReadInFullIsSaidAndNeverWritten) {
    // A name for the failure message and a function that leaves an mcp.toml in the given directory
    // which cannot be read in full.
    struct Case {
        const char* what;
        std::function<void(const QString& dir)> make;
    };
    const QList<Case> cases{
        {"not TOML",
         [](const QString& d) {
             QFile f(d + "/mcp.toml");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // The table header lacks its second closing bracket, so the text does not parse at
             // all.
             f.write("[[server]\nname = \"a\"\n");
         }},
        {"entries skipped",
         [](const QString& d) {
             QFile f(d + "/mcp.toml");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // Valid TOML in which the second entry has a string where an array is needed. Only
             // "ok" can be read, so writing the list back would lose "bad".
             f.write("[[server]]\nname = \"ok\"\ntransport = \"stdio\"\ncommand = [\"ok\"]\n\n"
                     "[[server]]\nname = \"bad\"\ncommand = \"not an array\"\n");
         }},
        {"unreadable", [](const QString& d) { ASSERT_TRUE(QDir().mkpath(d + "/mcp.toml/inner")); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a directory of its own, case0 to case2, so one damaged file cannot affect
        // the next.
        const QString d = dir_.filePath(QStringLiteral("case%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(d));
        c.make(d);
        QFile before(d + "/mcp.toml");
        // In the last case mcp.toml is a directory, which cannot be opened as a file. The bytes
        // are then empty before and after, and the other checks carry that case.
        const QByteArray bytes = before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();
        MCPServersSettingsTab* tab = openTab(d);
        EXPECT_FALSE(tab->problem().isEmpty());
        EXPECT_FALSE(tab->canWrite());
        auto* problem = childNamed<QLabel>(tab, QStringLiteral("listProblem"));
        EXPECT_TRUE(problem->isVisible());
        EXPECT_EQ(problem->text(), tab->problem());
        EXPECT_FALSE(childNamed<QWidget>(tab, QStringLiteral("emptyServers"))->isVisible());
        EXPECT_FALSE(childNamed<QPushButton>(tab, QStringLiteral("customButton"))->isEnabled());
        EXPECT_FALSE(cardOf(tab, "open-meteo")->isEnabled());
        // Entries that could be read may still be listed, but they can be neither edited nor
        // removed. With nothing read the loop has no rows to check.
        for (InstalledServerRow* row : rows(tab)) {
            EXPECT_FALSE(row->editButton()->isEnabled());
            EXPECT_FALSE(row->removeButton()->isEnabled());
        }
        // The tab's own entry points are called directly, past the disabled buttons: adding
        // answers with the problem text, removing does nothing and the form does not open.
        EXPECT_EQ(tab->appendServer(server("new", {"new"})), tab->problem());
        tab->removeServer(0);
        EXPECT_EQ(tab->openCustomForm(), nullptr);
        QApplication::processEvents();
        EXPECT_FALSE(tab->isBusy());
        QFile after(d + "/mcp.toml");
        // The file must be the same byte for byte, so even rewriting equal content in another
        // layout would fail here.
        EXPECT_EQ(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray(), bytes);
    }
}

TEST_F(ServersTab, TheGoogleWorkspaceCardOpensTheInstalledWizard) {
    MCPServersSettingsTab* tab = openTab();
    // Without a factory the card opens nothing.
    QTest::mouseClick(cardOf(tab, "google-workspace"), Qt::LeftButton);
    EXPECT_EQ(openSheet<QDialog>(tab), nullptr);

    // Keeps the action the tab hands to the wizard, so the test can install at a moment of its
    // choosing without the real sheet.
    InstallAction captured;
    MCPServersSettingsTab::googleWorkspaceWizardFactory() = [&captured](InstallAction onInstall, QWidget* parent) {
        captured = std::move(onInstall);
        // The given parent becomes the dialog's parent; that is how childNamed() finds it under
        // the tab.
        auto* wizard = new QDialog(parent);
        wizard->setObjectName(QStringLiteral("fakeWizard"));
        return wizard;
    };
    QTest::mouseClick(cardOf(tab, "google-workspace"), Qt::LeftButton);
    auto* wizard = childNamed<QDialog>(tab, QStringLiteral("fakeWizard"));
    ASSERT_NE(wizard, nullptr);
    EXPECT_TRUE(wizard->isVisible());
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured(googleWorkspaceServer()), std::nullopt);
    awaitWrite(tab);
    // The same action called again meets the name it stored before and returns the refusal, so the
    // list and the demo cards below still hold one entry each.
    EXPECT_EQ(captured(googleWorkspaceServer()),
              std::optional<QString>(QStringLiteral("A server named \"Google Workspace\" is already installed.")));
    EXPECT_EQ(fileList(), QList<MCPServerConfig>{googleWorkspaceServer()});
    EXPECT_EQ(cardsTitled(QStringLiteral("🔷 Google Workspace — Try These")).size(), 1);
    EXPECT_TRUE(cardOf(tab, "google-workspace")->isInstalled());
    wizard->close();
}

TEST_F(ServersTab, ReloadReconnectsTheHostAndIsOffWhileItLoads) {
    // The host reads the same list; its one server cannot start, so the load ends at once.
    writeList({server("missing", {dir_.filePath(QStringLiteral("no-such-program"))})});
    startQuiet({card(QStringLiteral("A"))});
    // The first start provides the notebook. Its store is then replaced, because the host's
    // configuration directory is part of the options given at construction.
    store_.reset();
    AppStore::Options o = options();
    o.externalHost->configDir = configDir_;
    store_ = std::make_unique<AppStore>(o);
    waitForCardList(*store_);
    MCPServersSettingsTab* tab = openTab();
    auto* reload = childNamed<QPushButton>(tab, QStringLiteral("reloadButton"));
    ExternalMCPHost* host = store_->externalMCPHost();
    QList<bool> enabledWhileLoading;
    QList<bool> busyShown;
    // Sampled inside the signal at the moment loading begins, since so short a load could be over
    // before a check after the click would run.
    QObject::connect(host, &ExternalMCPHost::isLoadingChanged, tab, [&](bool loading) {
        if (!loading) return;
        enabledWhileLoading << reload->isEnabled();
        busyShown << childNamed<QWidget>(tab, QStringLiteral("busyIndicator"))->isVisible();
    });
    QSignalSpy changed(host, &ExternalMCPHost::isLoadingChanged);
    QTest::mouseClick(reload, Qt::LeftButton);
    // One load sends the signal twice, for its start and its end. wait() returns after the first
    // new signal, so a second wait follows if the end is still to come.
    ASSERT_TRUE(changed.count() >= 2 || (changed.wait(20000) && (changed.count() >= 2 || changed.wait(20000))));
    // Exactly one entry: the click caused a single load, and the button was off and the indicator
    // visible when it began.
    EXPECT_EQ(enabledWhileLoading, QList<bool>{false});
    EXPECT_EQ(busyShown, QList<bool>{true});
    EXPECT_FALSE(host->isLoading());
    EXPECT_TRUE(reload->isEnabled());
    EXPECT_FALSE(childNamed<QWidget>(tab, QStringLiteral("busyIndicator"))->isVisible());
}

TEST_F(ServersTab, TheListEasesToItsNewHeightAndTheSavedMarkFades) {
    // Long enough that the checks right after the click and the write fall inside.
    timings().listChangeMs = 400;
    timings().savedMarkMs = 1000;
    writeList({server("one", {"node", "one.js"}), server("two", {"node", "two.js"})});
    auto* tab = openTab();
    auto* list = childNamed<QWidget>(tab, QStringLiteral("serverList"));
    // Looked up by its type because the test needs opacity(), which a plain QWidget does not
    // offer.
    auto* mark = tab->findChild<SavedMark*>();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(mark, nullptr);
    const int twoRows = list->height();

    // A removal: the list starts from its old height and eases down to the new one; the
    // write's "Saved" mark fades in.
    QTest::mouseClick(rows(tab)[1]->removeButton(), Qt::LeftButton);
    // The row leaves at once, while the space it took closes gradually.
    EXPECT_EQ(rows(tab).size(), 1);
    // The animation runs on the maximum height. It begins at the old height, so the list does not
    // jump when the row goes.
    EXPECT_EQ(list->maximumHeight(), twoRows);
    awaitWrite(tab);
    EXPECT_TRUE(mark->isVisible());
    EXPECT_LT(mark->opacity(), 1.0);
    // QWIDGETSIZE_MAX is Qt's value for no limit. The cap has to be lifted at the end, or a list
    // that grows later would be cut off at this height.
    EXPECT_TRUE(waitUntil([&] { return list->maximumHeight() == QWIDGETSIZE_MAX; }, 5000));
    EXPECT_LT(list->height(), twoRows);

    // The mark stays, then fades out before it goes.
    EXPECT_TRUE(waitUntil([&] { return mark->opacity() == 1.0; }, 5000));
    // A value below 1.0 after full opacity has been seen can only be the fade-out, not the rest of
    // the fade-in.
    EXPECT_TRUE(waitUntil([&] { return mark->opacity() < 1.0; }, 5000));
    EXPECT_TRUE(mark->isVisible());
    EXPECT_TRUE(waitUntil([&] { return mark->isHidden(); }, 5000));
    // The opacity is back at full once the mark is hidden, so the faded state does not stay
    // behind.
    EXPECT_EQ(mark->opacity(), 1.0);
}

}  // namespace
}  // namespace qn::test
