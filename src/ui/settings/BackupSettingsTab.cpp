/*
 * Builds the backup form and keeps it in step with the stored S3 settings and with the
 * application's backup run. Showing the tab loads the stored settings into the fields; saving
 * takes a snapshot of the fields and writes it on a worker thread. Starting a backup saves first,
 * because the run reads the stored settings and not the form. Buttons, notes, status lines and the
 * progress bar are all derived in refresh(), from the fields, the run and the flags saving_ and
 * starting_. Code that changes one of these calls refresh() afterwards.
 */
#include "ui/settings/BackupSettingsTab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "core/SettingsKeys.h"
#include "core/Background.h"
#include "core/Error.h"
#include "core/UserWrites.h"
#include "ui/Theme.h"
#include "ui/settings/BackupRun.h"
#include "ui/settings/SettingsWidgets.h"

namespace qn::ui {

namespace {

// A field of the form, named for tests and for the screen reader.
QLineEdit* formField(QWidget* content, const char* name, const QString& placeholder, bool secure = false) {
    QLineEdit* f = secure ? monospacedField(true, content) : new QLineEdit(content);
    f->setObjectName(QLatin1String(name));
    f->setPlaceholderText(placeholder);
    // A placeholder vanishes once text is typed; the accessible name keeps the field identifiable.
    f->setAccessibleName(placeholder);
    return f;
}

}  // namespace

// The order matters. The sections and the save row come first, since setForm() and refresh() use
// their widgets without null checks. The form's defaults are set before connectForm(), so filling
// them in runs no handlers, and one refresh() at the end brings the finished tab up to date.
BackupSettingsTab::BackupSettingsTab(AppStore& store, SettingsServices services, QWidget* parent, BackupRun* run)
    : QWidget(parent), store_(store), services_(std::move(services)), run_(run ? run : &BackupRun::shared()) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(px(20), px(16), px(20), px(16));
    layout->setSpacing(px(14));

    layout->addWidget(buildBucketSection(content));
    layout->addWidget(buildEndpointSection(content));
    layout->addWidget(buildCredentialsSection(content));
    saveRow_ = makeSaveRow(content);
    layout->addLayout(saveRow_.layout);
    layout->addWidget(buildBackupSection(content));
    layout->addStretch(1);

    setForm(BackupRules::Form{});
    connectForm();
    refresh();
}

// Bucket, region and key prefix.
QWidget* BackupSettingsTab::buildBucketSection(QWidget* content) {
    auto* bucket = new SettingsSection(QStringLiteral("S3 bucket"), content);
    bucket_ = formField(content, "bucket", QStringLiteral("my-backup-bucket"));
    region_ = formField(content, "region", QStringLiteral("Region (e.g. us-east-1)"));
    prefix_ = formField(content, "prefix", QStringLiteral("Key prefix (optional)"));
    setTone(prefix_, Tone::secondary);
    bucket->addRow(bucket_);
    bucket->addRow(region_);
    bucket->addRow(prefix_);
    return bucket;
}

// An S3-compatible endpoint, path-style addressing, HTTPS.
QWidget* BackupSettingsTab::buildEndpointSection(QWidget* content) {
    auto* endpoint = new SettingsSection(QStringLiteral("S3-compatible endpoint (optional)"), content);
    endpoint_ = formField(content, "endpoint", QStringLiteral("Endpoint (leave blank for AWS S3)"));
    pathStyle_ = new QCheckBox(QStringLiteral("Use path-style addressing\n(required for MinIO and most self-hosted)"),
                               endpoint);
    pathStyle_->setObjectName(QStringLiteral("usePathStyle"));
    https_ = new QCheckBox(QStringLiteral("Use HTTPS"), endpoint);
    https_->setObjectName(QStringLiteral("useHTTPS"));
    endpointNote_ = captionLabel(QString(), Tone::secondary, TextStyle::caption, endpoint);
    endpointNote_->setObjectName(QStringLiteral("endpointNote"));
    // Plain text keeps Qt from reading anything in the note as rich text markup.
    endpointNote_->setTextFormat(Qt::PlainText);
    endpointNote_->setWordWrap(true);
    endpointNote_->hide();
    endpoint->addRow(endpoint_);
    endpoint->addRow(endpointNote_);
    endpoint->addRow(pathStyle_);
    endpoint->addRow(https_);
    endpoint->addRow(captionLabel(
        QStringLiteral("Set an endpoint to back up to MinIO, Backblaze B2, Cloudflare R2, Wasabi, DigitalOcean Spaces, "
                       "or any S3-compatible service. Leave blank for AWS."),
        Tone::secondary, TextStyle::caption, endpoint));
    return endpoint;
}

// The access key pair, kept in the keyring.
QWidget* BackupSettingsTab::buildCredentialsSection(QWidget* content) {
    auto* credentials = new SettingsSection(QStringLiteral("Credentials"), content);
    accessKey_ = formField(content, "accessKey", QStringLiteral("Access Key ID"), true);
    secretKey_ = formField(content, "secretKey", QStringLiteral("Secret Access Key"), true);
    credentials->addRow(accessKey_);
    credentials->addRow(secretKey_);
    credentials->addRow(captionLabel(QStringLiteral("Credentials are stored in your system keyring."), Tone::secondary,
                                     TextStyle::caption, credentials));
    return credentials;
}

// The last backup, the run's status and failure, "Back up now", the progress bar.
QWidget* BackupSettingsTab::buildBackupSection(QWidget* content) {
    auto* backup = new SettingsSection(QStringLiteral("Backup \u2014 uploads db.sqlite + all blobs to your S3 bucket"),
                                       content);
    backup->headerLabel()->setFont(styleFont(TextStyle::caption));
    auto* runRow = new QHBoxLayout;
    auto* lines = new QVBoxLayout;
    lines->setSpacing(px(2));
    lastBackup_ = captionLabel(QString(), Tone::secondary, TextStyle::caption, content);
    lastBackup_->setObjectName(QStringLiteral("lastBackup"));
    status_ = captionLabel(QString(), Tone::secondary, TextStyle::caption, content);
    status_->setObjectName(QStringLiteral("backupStatus"));
    detail_ = captionLabel(QString(), Tone::red, TextStyle::caption2, content);
    detail_->setObjectName(QStringLiteral("backupFailure"));
    lines->addWidget(lastBackup_);
    lines->addWidget(status_);
    lines->addWidget(detail_);
    backUp_ = new QPushButton(QStringLiteral("Back up now"), content);
    backUp_->setObjectName(QStringLiteral("backUpNow"));
    // The text column takes the spare width, and the button stays at the top when the status or
    // failure line appears.
    runRow->addLayout(lines, 1);
    runRow->addWidget(backUp_, 0, Qt::AlignTop);
    backup->addRow(runRow);
    progress_ = new QProgressBar(content);
    progress_->setObjectName(QStringLiteral("backupProgress"));
    // A thousand steps, the scale refresh() uses to turn the run's fraction into a value.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    backup->addRow(progress_);
    return backup;
}

// Typing refreshes the form; "Save", "Back up now" and the run's progress.
void BackupSettingsTab::connectForm() {
    for (QLineEdit* f : {bucket_, region_, accessKey_, secretKey_}) {
        connect(f, &QLineEdit::textChanged, this, &BackupSettingsTab::refresh);
    }
    // A scheme typed in front of the endpoint sets the HTTPS choice; the note says so.
    connect(endpoint_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        // Without a scheme the optional is empty and the check box keeps the user's choice. The
        // box is set before refresh(), which reads it through form().
        if (const std::optional<bool> https = BackupRules::readEndpoint(typed).https) https_->setChecked(*https);
        refresh();
    });
    connect(saveRow_.save, &QPushButton::clicked, this, [this] { save(); });
    connect(backUp_, &QPushButton::clicked, this, [this] { startBackup(); });
    // The run can be started from another tab object or outlive this one, so its state arrives by
    // signal. The connection ends when either object is destroyed.
    connect(run_, &BackupRun::changed, this, &BackupSettingsTab::refresh);
}

// refresh() comes first so that a run in progress shows at once; load() fills the fields later,
// when the worker thread has read the settings.
void BackupSettingsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    load();
}

BackupRules::Form BackupSettingsTab::form() const {
    // The values are matched to Form by position: the keys come before the prefix, unlike the
    // layout on screen. Six of them are strings, so two swapped by mistake would still compile.
    return BackupRules::Form{bucket_->text(),   region_->text(),        accessKey_->text(), secretKey_->text(),
                             prefix_->text(),   endpoint_->text(),      pathStyle_->isChecked(),
                             https_->isChecked()};
}

void BackupSettingsTab::setForm(const BackupRules::Form& f) {
    bucket_->setText(f.bucket);
    region_->setText(f.region);
    accessKey_->setText(f.accessKey);
    secretKey_->setText(f.secretKey);
    prefix_->setText(f.prefix);
    // Setting the endpoint can fire the handler in connectForm(), which changes the HTTPS box when
    // the text carries a scheme. The box is therefore set after it, and the value in the form
    // wins.
    endpoint_->setText(f.endpoint);
    pathStyle_->setChecked(f.usePathStyle);
    https_->setChecked(f.useHTTPS);
}

// Reads the stored settings on a worker thread and puts them in the fields, replacing what is
// there. A failed read leaves the fields alone and shows the error in the save row. loadFinished()
// is sent in both cases, unless the tab was destroyed meanwhile.
QCoro::Task<void> BackupSettingsTab::load() {
    QPointer<BackupSettingsTab> self(this);
    std::optional<S3Config> stored;
    bool ok = true;
    try {
        // The function is copied into the closure, so the worker thread does not reach into the
        // tab, which may be destroyed during the read.
        auto read = [load = services_.loadS3Config] { return load(); };
        auto task = inBackground(std::move(read));
        stored = co_await std::move(task);
    } catch (const std::exception& e) {
        ok = false;
        if (self) saveRow_.showOutcome(errorText(e));
    }
    if (!self) co_return;
    // Nothing stored: the fields keep what they hold.
    if (stored) setForm(BackupRules::form(*stored));
    if (ok) saveRow_.error->hide();
    refresh();
    Q_EMIT loadFinished(ok);
}

// Writes the form's settings on a worker thread and returns whether that succeeded. A form that
// cannot be saved gives false at once, without a saveFinished() signal.
QCoro::Task<bool> BackupSettingsTab::save() {
    // Taken before the first co_await, so typing during the write does not change what is stored.
    const BackupRules::Form typed = form();
    if (!BackupRules::canSave(typed)) co_return false;
    QPointer<BackupSettingsTab> self(this);
    // Set before refresh(), which then disables "Save" for the time of the write.
    saving_ = true;
    refresh();
    bool ok = false;
    QString error;
    // Under way until the keychain has them or failed: the program's end waits for it.
    UserWrites::Entry underWay = UserWrites::enter(QStringLiteral("the backup settings"), true);
    try {
        // The closure owns copies of the writer and of the converted settings, so it needs nothing
        // from the tab while it runs.
        auto write = [store = services_.saveS3Config, config = BackupRules::config(typed)] { store(config); };
        auto task = inBackground(std::move(write));
        co_await std::move(task);
        ok = true;
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    // Placed before the check of self, so the entry is also left when the tab was destroyed during
    // the write. A failed write gets here too, as the catch above ends its exception.
    underWay.leave();
    // The tab is gone: the result is still returned to the caller, but no member may be touched.
    if (!self) co_return ok;
    saving_ = false;
    saveRow_.showOutcome(ok ? std::nullopt : std::optional<QString>(error));
    refresh();
    Q_EMIT saveFinished(ok);
    co_return ok;
}

QCoro::Task<void> BackupSettingsTab::startBackup() {
    // Two guards are needed: isRunning() covers the run itself, starting_ the time before it,
    // while save() is still awaited.
    if (run_->isRunning() || starting_) co_return;
    QPointer<BackupSettingsTab> self(this);
    QPointer<BackupRun> run(run_);
    starting_ = true;
    refresh();
    // The save must end before the run starts, or the run could read the settings as they were
    // before. With an incomplete form and nothing stored, save() returns false at once and the run
    // reports "Save S3 settings first".
    auto saving = save();
    co_await std::move(saving);
    if (!self || !run) co_return;
    // No refresh happens between this and start(), which sets the running state before it emits
    // changed(). The button thus goes from one busy state to the other without being enabled
    // between them.
    starting_ = false;
    run->start(services_, store_);
    // Needed when start() returns false because another run got in first: it then emits no
    // changed(), and starting_ has just been cleared.
    refresh();
}

// Derives what the tab displays from the current state. It changes none of the inputs it reads, so
// it can be called at any time after construction and as often as needed.
void BackupSettingsTab::refresh() {
    const BackupRules::Form typed = form();
    saveRow_.save->setEnabled(BackupRules::canSave(typed) && !saving_);
    const QString note = BackupRules::endpointNote(typed);
    endpointNote_->setText(note);
    endpointNote_->setVisible(!note.isEmpty());
    setTone(endpointNote_, BackupRules::readEndpoint(typed.endpoint).valid ? Tone::secondary : Tone::red);
    const bool busy = run_->isRunning() || starting_;
    backUp_->setText(busy ? QStringLiteral("Backing up\u2026") : QStringLiteral("Back up now"));
    backUp_->setEnabled(!busy && !typed.bucket.isEmpty() && BackupRules::readEndpoint(typed.endpoint).valid);
    // With no recorded backup the value falls back to 0.0, and lastBackupLine() chooses the
    // wording for it.
    lastBackup_->setText(BackupRules::lastBackupLine(QSettings().value(settingskeys::lastS3Backup, 0.0).toDouble()));
    const std::optional<QString> status = run_->status();
    status_->setVisible(status.has_value());
    if (status) {
        status_->setText(*status);
        // The "Error: " prefix is what BackupRun::run() puts before a failed settings read and a
        // closed notebook; outcome lines are judged by BackupRules.
        setTone(status_, BackupRules::isErrorStatus(*status) || status->startsWith(QLatin1String("Error: "))
                             ? Tone::red
                             : Tone::secondary);
    }
    detail_->setText(run_->failureDetail());
    detail_->setVisible(!run_->failureDetail().isEmpty());
    const std::optional<double> progress = run_->progress();
    progress_->setVisible(progress.has_value());
    // A fraction of 0.375 gives 375. The cast cuts off the rest, so 0.9996 gives 999 and the bar
    // is not full before the fraction reaches 1.
    if (progress) progress_->setValue(static_cast<int>(*progress * 1000.0));
}

}  // namespace qn::ui
