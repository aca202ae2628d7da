/*
 * Drives the backup settings tab through its real widgets, from typed fields to stored settings to
 * uploads received by a local test server. The fixture holds one BackupRun and lends it to each
 * tab it opens, so the run's state is shared by tabs that come and go. Tests replace the load and
 * save functions in services_ before opening a tab, because opening waits for the settings to
 * load. Signal spies are set up before the click or show that may fire them, since a signal sent
 * earlier would be missed and the wait would time out.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>

#include "backup/S3TestServers.h"
#include "config/QNKeychain.h"
#include "ui/settings/SettingsTestSupport.h"
#include "store/Sqlite.h"
#include "support/ReplayServer.h"
#include "ui/settings/BackupRun.h"
#include "ui/settings/BackupSettingsTab.h"
#include "ui/settings/SettingsWidgets.h"

namespace qn::test {
namespace {

using ui::BackupRun;
using ui::BackupSettingsTab;

class BackupTab : public SettingsFixture {
protected:
    // Returns only after the tab has reported loadFinished, so a test that types into the fields
    // afterwards does not race with the stored settings being filled in.
    BackupSettingsTab* open(AppStore& store) {
        // The tab gets a pointer to run_ and does not own it. That is what lets a test drop the
        // tab while the run goes on.
        auto* tab = own(new BackupSettingsTab(store, services_, nullptr, &run_));
        QSignalSpy loaded(tab, &BackupSettingsTab::loadFinished);
        EXPECT_TRUE(showAndExpose(tab));
        EXPECT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
        return tab;
    }
    // Types the settings of `config` into the form.
    static void fill(QWidget* tab, const S3Config& config) {
        childNamed<QLineEdit>(tab, QStringLiteral("bucket"))->setText(config.bucket);
        childNamed<QLineEdit>(tab, QStringLiteral("region"))->setText(config.region);
        childNamed<QLineEdit>(tab, QStringLiteral("accessKey"))->setText(config.accessKeyID);
        childNamed<QLineEdit>(tab, QStringLiteral("secretKey"))->setText(config.secretAccessKey);
        childNamed<QLineEdit>(tab, QStringLiteral("prefix"))->setText(config.prefix);
        // A config without an endpoint is typed as an empty field, which the tab reads as no
        // endpoint.
        childNamed<QLineEdit>(tab, QStringLiteral("endpoint"))->setText(config.endpoint.value_or(QString()));
        childNamed<QCheckBox>(tab, QStringLiteral("usePathStyle"))->setChecked(config.usePathStyle);
        // The box is set after the endpoint text. An endpoint with a scheme changes this box as it
        // is typed, so a test of that effect must set the endpoint again after fill().
        childNamed<QCheckBox>(tab, QStringLiteral("useHTTPS"))->setChecked(config.useHTTPS);
    }
    // Presses "Back up now" and waits for the run's end; the statuses it showed.
    QStringList backUp(QWidget* tab) {
        QStringList seen;
        auto* status = childNamed<QLabel>(tab, QStringLiteral("backupStatus"));
        // changed can fire several times with the same status, so only a text that differs from
        // the last one is kept. The labels are collected as they pass because the final label
        // alone would not show the intermediate steps.
        QMetaObject::Connection c = QObject::connect(&run_, &BackupRun::changed, [&] {
            if (run_.status() && (seen.isEmpty() || seen.last() != *run_.status())) seen << *run_.status();
        });
        // A run without settings can end quickly, so the spy exists before the click.
        QSignalSpy ended(&run_, &BackupRun::ended);
        click(tab, QStringLiteral("backUpNow"));
        EXPECT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, 60000));
        // The lambda refers to the local list seen and must not be called once this function has
        // returned, while run_ lives on.
        QObject::disconnect(c);
        // Ties the label to the run: what the user reads at the end is the last status that the
        // run announced, or nothing if it announced none.
        EXPECT_EQ(status->text(), seen.isEmpty() ? QString() : seen.last());
        return seen;
    }
    static QString text(QWidget* tab, const char* name) { return childNamed<QLabel>(tab, QLatin1String(name))->text(); }

    BackupRun run_;
};

// Walks through the enabling rules one field at a time. "Back up now" needs only a bucket here,
// while Save needs bucket, region, access key and secret key together.
TEST_F(BackupTab, AFirstRunStartsEmptyAndSaveWaitsForTheFourFields) {
    services_.loadS3Config = [] { return std::optional<S3Config>(); };
    AppStore& store = startQuiet({card("A")});
    BackupSettingsTab* tab = open(store);
    EXPECT_EQ(childNamed<QLineEdit>(tab, QStringLiteral("region"))->text(), QStringLiteral("us-east-1"));
    EXPECT_TRUE(childNamed<QCheckBox>(tab, QStringLiteral("useHTTPS"))->isChecked());
    EXPECT_EQ(text(tab, "lastBackup"), QStringLiteral("No backup yet"));
    auto* backUpButton = childNamed<QPushButton>(tab, QStringLiteral("backUpNow"));
    auto* save = childNamed<QPushButton>(tab, QStringLiteral("saveButton"));
    EXPECT_FALSE(backUpButton->isEnabled());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(childNamed<QProgressBar>(tab, QStringLiteral("backupProgress"))->isVisible());
    childNamed<QLineEdit>(tab, QStringLiteral("bucket"))->setText(QStringLiteral("b"));
    EXPECT_TRUE(backUpButton->isEnabled());
    EXPECT_FALSE(save->isEnabled());
    childNamed<QLineEdit>(tab, QStringLiteral("accessKey"))->setText(QStringLiteral("k"));
    childNamed<QLineEdit>(tab, QStringLiteral("secretKey"))->setText(QStringLiteral("s"));
    EXPECT_TRUE(save->isEnabled());
    // Region starts out filled with its default, so clearing it is the way to prove that it counts
    // as one of the required fields.
    childNamed<QLineEdit>(tab, QStringLiteral("region"))->clear();
    EXPECT_FALSE(save->isEnabled());

    // Nothing stored and nothing to save: the run asks for settings.
    EXPECT_EQ(backUp(tab), QStringList{"Save S3 settings first"});
}

// Covers the whole path with the fixture's own load and save functions: type, back up, read the
// keyring, then open the uploaded database and compare its contents.
TEST_F(BackupTab, BackUpNowStoresTheSettingsAndUploadsALiveNotebook) {
    QN_REQUIRE_TEST_KEYRING();
    // The saved mark is checked only after the uploads have ended, so its display time is raised
    // to the same 60000 ms that backUp() is willing to wait.
    ui::timings().savedMarkMs = 60000;
    VerifyingS3Server server;
    AppStore& store = startQuiet({card("A"), card("B"), card("C")});
    // The database and this one blob are the two files of the run, which gives "Uploading 1/2" and
    // "2 files uploaded" below. The three cards do not add to the count.
    QDir(dataDir_).mkpath(QStringLiteral("blobs"));
    QFile blob(dataDir_ + QStringLiteral("/blobs/photo.jpg"));
    ASSERT_TRUE(blob.open(QIODevice::WriteOnly));
    blob.write("jpeg bytes");
    blob.close();
    BackupSettingsTab* tab = open(store);
    S3Config config = server.config();
    // White space is put around both endpoint and prefix to show that they are treated
    // differently: the endpoint loses it, the prefix keeps it.
    config.endpoint = QStringLiteral(" \t") + *config.endpoint + QStringLiteral(" ");
    config.prefix = QStringLiteral(" notes ");
    fill(tab, config);

    const QStringList statuses = backUp(tab);
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.first(), QStringLiteral("Starting\u2026"));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Uploading 1/2\u2026"))) << statuses.join(" | ").toStdString();
    EXPECT_EQ(statuses.last(), QStringLiteral("\u2713 2 files uploaded"));
    EXPECT_TRUE(childNamed<QWidget>(tab, QStringLiteral("savedMark"))->isVisible());
    EXPECT_GT(QSettings().value(QStringLiteral("last_s3_backup")).toDouble(), 0.0);
    EXPECT_TRUE(text(tab, "lastBackup").startsWith(QStringLiteral("Last backup: ")));
    EXPECT_FALSE(childNamed<QProgressBar>(tab, QStringLiteral("backupProgress"))->isVisible());

    // The keyring holds the settings: the endpoint trimmed, the prefix as typed.
    EXPECT_EQ(keyringItem(QStringLiteral("s3_bucket")), QString::fromLatin1(kBucket));
    EXPECT_EQ(keyringItem(QStringLiteral("s3_endpoint")), server.endpoint());
    EXPECT_EQ(keyringItem(QStringLiteral("s3_prefix")), QStringLiteral(" notes "));
    EXPECT_EQ(keyringItem(QStringLiteral("s3_secret_access_key")), QString::fromLatin1(kSecret));

    // The server checked every signature and holds a sound copy of the notebook.
    const std::optional<QByteArray> db = server.object(QStringLiteral(" notes /db.sqlite"));
    ASSERT_TRUE(db.has_value());
    // The received bytes are written to a file of their own so that SQLite can open them apart
    // from the notebook still in use.
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QStringLiteral("copy.sqlite"));
    QFile out(copy);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(*db);
    out.close();
    sql::Connection check(copy, sql::Connection::Mode::ReadWrite);
    EXPECT_EQ(check.queryText("PRAGMA integrity_check"), QStringLiteral("ok"));
    // A sound but empty database would pass the integrity check, so the rows are counted too.
    EXPECT_EQ(check.queryInt64("SELECT COUNT(*) FROM cards WHERE title IN ('A','B','C')"), 3);
    EXPECT_EQ(server.object(QStringLiteral(" notes /blobs/photo.jpg")), QByteArray("jpeg bytes"));

    // An endpoint of spaces is stored as none, and the reopened tab shows it empty.
    childNamed<QLineEdit>(tab, QStringLiteral("endpoint"))->setText(QStringLiteral("   "));
    QSignalSpy saved(tab, &BackupSettingsTab::saveFinished);
    click(tab, QStringLiteral("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
    EXPECT_EQ(keyringItem(QStringLiteral("s3_endpoint")), std::nullopt);
    // Drops the first tab, so the values checked next come from the stored settings and not from
    // widgets that still hold typed text.
    widgets_.clear();
    BackupSettingsTab* again = open(store);
    EXPECT_EQ(childNamed<QLineEdit>(again, QStringLiteral("endpoint"))->text(), QString());
    EXPECT_EQ(childNamed<QLineEdit>(again, QStringLiteral("bucket"))->text(), QString::fromLatin1(kBucket));
}

// An endpoint typed with "http://" in front uploads: the scheme turns HTTPS off (the
// tab says so) and the stored endpoint is host:port.
TEST_F(BackupTab, AnEndpointTypedWithHttpUploads) {
    VerifyingS3Server server;
    std::optional<S3Config> stored;
    // Load and save share one local variable, so what the tab saves is what the run can load, with
    // no keyring involved.
    services_.loadS3Config = [&stored] { return stored; };
    services_.saveS3Config = [&stored](const S3Config& c) { stored = c; };
    AppStore& store = startQuiet({card("A")});
    BackupSettingsTab* tab = open(store);
    S3Config config = server.config();
    ASSERT_FALSE(config.useHTTPS);
    const QString hostPort = *config.endpoint;
    config.useHTTPS = true;
    fill(tab, config);
    childNamed<QLineEdit>(tab, QStringLiteral("endpoint"))->setText(QStringLiteral("http://") + hostPort);
    EXPECT_FALSE(childNamed<QCheckBox>(tab, QStringLiteral("useHTTPS"))->isChecked());
    auto* note = childNamed<QLabel>(tab, QStringLiteral("endpointNote"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(QStringLiteral("off (from http://)"))) << note->text().toStdString();

    const QStringList statuses = backUp(tab);
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.last().startsWith(QStringLiteral("\u2713 "))) << statuses.join(" | ").toStdString();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->endpoint, hostPort);
    EXPECT_FALSE(stored->useHTTPS);

    // A path after the host cannot be used: the tab says how to type it and saves nothing.
    childNamed<QLineEdit>(tab, QStringLiteral("endpoint"))->setText(QStringLiteral("http://") + hostPort + "/bucket");
    EXPECT_FALSE(childNamed<QPushButton>(tab, QStringLiteral("saveButton"))->isEnabled());
    EXPECT_FALSE(childNamed<QPushButton>(tab, QStringLiteral("backUpNow"))->isEnabled());
    EXPECT_TRUE(note->text().contains(QStringLiteral("host[:port]")));
}

// A wrong secret makes the server refuse the signature with 403. The run must end with counts,
// show the reason and leave the time of the last good backup alone.
TEST_F(BackupTab, RefusedUploadsShowTheCountsAndTheFirstError) {
    VerifyingS3Server server;
    S3Config config = server.config();
    config.secretAccessKey = QStringLiteral("not-the-secret");
    services_.loadS3Config = [config] { return std::optional<S3Config>(config); };
    services_.saveS3Config = [](const S3Config&) {};
    AppStore& store = startQuiet({card("A")});
    // A recognisable earlier time: if a failed run wrote the setting, 1000.0 would be gone at the
    // end.
    QSettings().setValue(QStringLiteral("last_s3_backup"), 1000.0);
    BackupSettingsTab* tab = open(store);
    const QStringList statuses = backUp(tab);
    ASSERT_FALSE(statuses.isEmpty());
    // There are no blobs here, so the database is the only file and the only failure.
    EXPECT_EQ(statuses.last(), QStringLiteral("0 uploaded, 1 failed"));
    auto* status = childNamed<QLabel>(tab, QStringLiteral("backupStatus"));
    EXPECT_EQ(status->palette().color(QPalette::WindowText), ui::toneColor(ui::Tone::red, QApplication::palette()));
    auto* failure = childNamed<QLabel>(tab, QStringLiteral("backupFailure"));
    EXPECT_TRUE(failure->isVisible());
    EXPECT_TRUE(failure->text().contains(QStringLiteral("403"))) << failure->text().toStdString();
    // The failure text reaches the screen, so it must not carry the secret key.
    EXPECT_FALSE(failure->text().contains(QStringLiteral("not-the-secret")));
    EXPECT_EQ(QSettings().value(QStringLiteral("last_s3_backup")).toDouble(), 1000.0);
}

// Closes the tab in the middle of a run and opens another on the same BackupRun, which must show
// the run's state and refuse a second start.
TEST_F(BackupTab, ARunOutlivesTheTabAndCannotBeStartedTwice) {
    ReplayServer slow;
    slow.setHandler([](const RecordedRequest&) {
        ReplayResponse r = ReplayResponse::withStatus(200, "");
        // Holds back each reply by 300 ms so that the run is still going while the tab is closed
        // and reopened.
        r.headPauseMs = 300;
        return r;
    });
    S3Config config;
    config.bucket = QStringLiteral("b");
    config.region = QStringLiteral("us-east-1");
    config.accessKeyID = QStringLiteral("k");
    config.secretAccessKey = QStringLiteral("s");
    config.endpoint = slow.baseUrl().toString().mid(7);
    config.usePathStyle = true;
    config.useHTTPS = false;
    // The reopened tab loads a bucket from here, so its disabled button is due to the run and not
    // to an empty field.
    services_.loadS3Config = [config] { return std::optional<S3Config>(config); };
    services_.saveS3Config = [](const S3Config&) {};
    AppStore& store = startQuiet({card("A")});
    QDir(dataDir_).mkpath(QStringLiteral("blobs"));
    for (const char* name : {"a", "b"}) {
        QFile f(dataDir_ + QStringLiteral("/blobs/") + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    BackupSettingsTab* tab = open(store);
    QSignalSpy finished(&run_, &BackupRun::finished);
    click(tab, QStringLiteral("backUpNow"));
    // Progress has a value once uploading is under way; closing the tab before that would not test
    // the middle of a run.
    ASSERT_TRUE(waitUntil([&] { return run_.progress().has_value(); }));
    // The window closes mid-run; a tab opened again shows the run and cannot start another.
    widgets_.clear();
    BackupSettingsTab* again = open(store);
    auto* button = childNamed<QPushButton>(again, QStringLiteral("backUpNow"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Backing up\u2026"));
    EXPECT_TRUE(childNamed<QProgressBar>(again, QStringLiteral("backupProgress"))->isVisible());
    // Calls the run directly, past the disabled button, to show that the run itself refuses a
    // second start.
    EXPECT_FALSE(run_.start(services_, store));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 30000));
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(text(again, "backupStatus"), QStringLiteral("\u2713 3 files uploaded"));
    EXPECT_TRUE(button->isEnabled());
    // One request for the database and one for each of the two blobs. More would mean that the
    // refused start had sent something.
    EXPECT_EQ(slow.requests().size(), 3);
}

TEST_F(BackupTab, AFailedKeychainWriteIsReported) {
    services_.loadS3Config = [] { return std::optional<S3Config>(); };
    // Saving reports failure by throwing. The tab has to turn that into a false saveFinished and a
    // visible message instead of letting the exception escape.
    services_.saveS3Config = [](const S3Config&) {
        throw QNKeychain::Error(QNKeychain::statusLocked, QStringLiteral("The keyring is locked"));
    };
    AppStore& store = startQuiet({card("A")});
    BackupSettingsTab* tab = open(store);
    // Only the four required fields are given, which is enough to enable Save; the others keep
    // their defaults.
    fill(tab, S3Config{QStringLiteral("b"), QStringLiteral("r"), QStringLiteral("k"), QStringLiteral("s")});
    QSignalSpy saved(tab, &BackupSettingsTab::saveFinished);
    click(tab, QStringLiteral("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
    EXPECT_FALSE(saved.first().first().toBool());
    EXPECT_EQ(text(tab, "saveError"), QStringLiteral("Error: The keyring is locked"));
    EXPECT_FALSE(childNamed<QWidget>(tab, QStringLiteral("savedMark"))->isVisible());
}

}  // namespace
}  // namespace qn::test
