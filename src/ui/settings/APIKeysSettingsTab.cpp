#include "ui/settings/APIKeysSettingsTab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

#include "app/store/AppNotifier.h"
#include "core/SettingsFile.h"
#include "core/SettingsKeys.h"
#include "app/store/AppStore.h"
#include "core/Background.h"
#include "core/Error.h"
#include "core/UserWrites.h"
#include "ui/Theme.h"
#include "ui/settings/SettingsWidgets.h"

namespace qn::ui {

namespace {

std::optional<QString> present(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// A key never holds a line break; one pasted with the key (a copied line) is dropped
// so it is neither stored nor sent.
void dropLineBreaks(QLineEdit* field) {
    QObject::connect(field, &QLineEdit::textChanged, field, [field](const QString& text) {
        if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) return;
        QString clean = text;
        clean.remove(QLatin1Char('\n'));
        clean.remove(QLatin1Char('\r'));
        field->setText(clean);
    });
}

// A monospaced field of the form; a secure one hides what is typed and drops line breaks.
QLineEdit* keyField(QWidget* content, const char* name, bool secure) {
    QLineEdit* f = monospacedField(secure, content);
    f->setObjectName(QLatin1String(name));
    if (secure) dropLineBreaks(f);
    return f;
}

}  // namespace

APIKeysSettingsTab::APIKeysSettingsTab(AppStore& store, SettingsServices services, QWidget* parent)
    : QWidget(parent), store_(store), services_(std::move(services)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("apiKeysContent"));
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(px(20), px(16), px(20), px(16));
    layout->setSpacing(px(16));

    loadError_ = captionLabel(QString(), Tone::red, TextStyle::caption, content);
    loadError_->setObjectName(QStringLiteral("loadError"));
    loadError_->hide();
    layout->addWidget(loadError_);

    layout->addWidget(buildProviderSection(content));
    layout->addWidget(buildCustomSection(content));
    layout->addWidget(buildOtherSection(content));

    saveRow_ = makeSaveRow(content);
    saveRow_.save->setDefault(true);
    layout->addLayout(saveRow_.layout);
    layout->addStretch(1);

    customModel_->setText(QSettings().value(settingskeys::customEndpointModel).toString());
    connectFields();
    refreshStatusRow();
    refreshEnabled();
}

// "LLM providers": one key per provider.
QWidget* APIKeysSettingsTab::buildProviderSection(QWidget* content) {
    auto* llm = new SettingsSection(QStringLiteral("LLM providers \u2014 at least one is required."), content);
    anthropic_ = keyField(content, "anthropicKey", true);
    openai_ = keyField(content, "openaiKey", true);
    google_ = keyField(content, "googleKey", true);
    grok_ = keyField(content, "grokKey", true);
    openrouter_ = keyField(content, "openrouterKey", true);
    llm->addTitledField(QStringLiteral("Anthropic API key (sk-ant-\u2026)"), anthropic_);
    llm->addTitledField(QStringLiteral("OpenAI API key (sk-\u2026, optional)"), openai_);
    llm->addTitledField(QStringLiteral("Google AI API key (AIza\u2026, optional)"), google_);
    llm->addTitledField(QStringLiteral("xAI / Grok API key (xai-\u2026, optional)"), grok_);
    llm->addTitledField(QStringLiteral("OpenRouter API key (optional)"), openrouter_);
    return llm;
}

// "Custom endpoint": base URL, key, model, the test row and the two warnings.
QWidget* APIKeysSettingsTab::buildCustomSection(QWidget* content) {
    auto* custom = new SettingsSection(QStringLiteral("Custom endpoint (OpenAI-compatible)"), content);
    baseURL_ = keyField(content, "customBaseURL", false);
    customKey_ = keyField(content, "customAPIKey", true);
    customModel_ = keyField(content, "customModelName", false);
    custom->addTitledField(QStringLiteral("Base URL (e.g. http://localhost:11434/v1)"), baseURL_);
    custom->addTitledField(QStringLiteral("API key (leave blank if your endpoint doesn't need one)"), customKey_);
    custom->addTitledField(QStringLiteral("Model name (e.g. qwen2.5:14b)"), customModel_);
    custom->addRow(buildTestRow(content));
    custom->addFooter(captionLabel(
        QStringLiteral("\u26a0\ufe0e Custom endpoints receive your prompts verbatim \u2014 only point at servers you "
                       "trust. Test the connection before locking cards to it."),
        Tone::orange, TextStyle::caption2, custom));
    custom->addFooter(captionLabel(
        QStringLiteral("Recommended minimum: 14B+ tool-tuned (Qwen2.5-Coder-14B-Instruct, Mistral-Large) OR cloud "
                       "(Claude / GPT / Grok / Gemini Pro). 7-8B local models and Gemini 2.5 Flash narrate actions in "
                       "prose instead of emitting Orvex Razi's structured tags \u2014 cards don't actually get "
                       "created."),
        Tone::secondary, TextStyle::caption2, custom));
    return custom;
}

// The custom endpoint's test: busy bar, outcome, "Test".
QHBoxLayout* APIKeysSettingsTab::buildTestRow(QWidget* content) {
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(px(10));
    testing_ = new QProgressBar(content);
    testing_->setRange(0, 0);
    testing_->setTextVisible(false);
    testing_->setFixedSize(px(16), px(8));
    testing_->hide();
    status_ = new SymbolLabel(content);
    status_->setObjectName(QStringLiteral("customVerifyRow"));
    test_ = new QPushButton(QStringLiteral("Test"), content);
    test_->setObjectName(QStringLiteral("testButton"));
    statusRow->addWidget(testing_, 0, Qt::AlignVCenter);
    statusRow->addWidget(status_, 1, Qt::AlignVCenter);
    statusRow->addWidget(test_, 0, Qt::AlignVCenter);
    return statusRow;
}

// "Other services": Deepgram and YouTube.
QWidget* APIKeysSettingsTab::buildOtherSection(QWidget* content) {
    auto* other = new SettingsSection(QStringLiteral("Other services"), content);
    deepgram_ = keyField(content, "deepgramKey", true);
    youtube_ = keyField(content, "youtubeKey", true);
    other->addTitledField(QStringLiteral("Deepgram API key (optional)"), deepgram_);
    other->addTitledField(QStringLiteral("YouTube Data API key (AIza\u2026, optional)"), youtube_);
    other->addFooter(captionLabel(QStringLiteral("Keys are stored in your system keyring."), Tone::secondary,
                                  TextStyle::caption, other));
    return other;
}

// The custom endpoint's fields, the model name kept as typed, "Save" and "Test".
void APIKeysSettingsTab::connectFields() {
    for (QLineEdit* f : {baseURL_, customKey_, customModel_}) {
        connect(f, &QLineEdit::textChanged, this, [this] { customFieldChanged(); });
    }
    connect(customModel_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (const auto why = saveSetting(settingskeys::customEndpointModel, text)) {
            store_.setToastMessage(settingNotSavedText(*why));
        }
    });
    connect(saveRow_.save, &QPushButton::clicked, this, [this] { save(false); });
    connect(test_, &QPushButton::clicked, this, [this] { runCustomTest(); });
}

void APIKeysSettingsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    load();
}

QCoro::Task<void> APIKeysSettingsTab::load() {
    QPointer<APIKeysSettingsTab> self(this);
    const quint64 generation = ++loadGeneration_;
    loading_ = true;
    refreshEnabled();
    std::optional<Creds> creds;
    QString error;
    try {
        auto read = [loadCreds = services_.loadCreds] { return loadCreds(); };
        auto task = inBackground(std::move(read));
        creds = co_await std::move(task);
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    if (!self || generation != loadGeneration_) co_return;
    loading_ = false;
    if (creds) {
        loaded_ = true;
        loadError_->hide();
        fill(*creds);
    } else {
        // Keep the fields as they are; nothing may be saved over keys that could not be read.
        loaded_ = false;
        loadError_->setText(QStringLiteral("Error: ") + error);
        loadError_->show();
    }
    refreshEnabled();
    Q_EMIT loadFinished(creds.has_value());
}

void APIKeysSettingsTab::fill(const Creds& creds) {
    filling_ = true;
    anthropic_->setText(creds.anthropicAPIKey.value_or(QString()));
    deepgram_->setText(creds.deepgramAPIKey.value_or(QString()));
    youtube_->setText(creds.youtubeAPIKey.value_or(QString()));
    grok_->setText(creds.grokAPIKey.value_or(QString()));
    openai_->setText(creds.openaiAPIKey.value_or(QString()));
    google_->setText(creds.googleAPIKey.value_or(QString()));
    openrouter_->setText(creds.openrouterAPIKey.value_or(QString()));
    baseURL_->setText(creds.customBaseURL.value_or(QString()));
    customKey_->setText(creds.customAPIKey.value_or(QString()));
    filling_ = false;
    refreshStatusRow();
}

Creds APIKeysSettingsTab::typedCreds() const {
    Creds c;
    c.anthropicAPIKey = present(anthropic_->text());
    c.deepgramAPIKey = present(deepgram_->text());
    c.youtubeAPIKey = present(youtube_->text());
    c.grokAPIKey = present(grok_->text());
    c.openaiAPIKey = present(openai_->text());
    c.googleAPIKey = present(google_->text());
    c.openrouterAPIKey = present(openrouter_->text());
    c.customBaseURL = present(baseURL_->text());
    c.customAPIKey = present(customKey_->text());
    return c;
}

QCoro::Task<bool> APIKeysSettingsTab::save(bool silently) {
    if (!loaded_) co_return false;
    QPointer<APIKeysSettingsTab> self(this);
    QPointer<AppStore> store(&store_);
    bool ok = false;
    QString error;
    // Under way until the keychain has them or failed: the program's end waits for it.
    UserWrites::Entry underWay = UserWrites::enter(QStringLiteral("the API keys"), true);
    try {
        // The hub token is not shown here: it is read afresh and written back as stored.
        auto write = [loadCreds = services_.loadCreds, saveCreds = services_.saveCreds, creds = typedCreds()]() mutable {
            creds.hfToken = loadCreds().hfToken;
            saveCreds(creds);
        };
        auto task = inBackground(std::move(write));
        co_await std::move(task);
        ok = true;
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    underWay.leave();
    AppNotifier::postMcpReloadNeeded();
    if (ok && store) store->loadCredsInBackground();
    if (self) {
        saveRow_.showOutcome(ok ? std::nullopt : std::optional<QString>(error), !silently);
        Q_EMIT saveFinished(ok);
    }
    co_return ok;
}

void APIKeysSettingsTab::runCustomTest() {
    if (!loaded_) return;
    const QString normalized = CustomEndpointRules::normalizedBaseURL(baseURL_->text());
    if (normalized != baseURL_->text()) baseURL_->setText(normalized);  // a change: the reset rule runs
    const std::optional<QUrl> url = CustomEndpointRules::parsedBaseURL(normalized);
    if (!url) {
        verifyState_ = ProviderVerification::failed(CustomEndpointRules::parseFailureMessage());
        QSettings().setValue(settingskeys::customEndpointVerified, false);
        refreshStatusRow();
        return;
    }
    save(true);
    verifyState_ = ProviderVerification::verifying();
    refreshStatusRow();
    verify(customKey_->text(), *url, tickets_->start());
}

QCoro::Task<void> APIKeysSettingsTab::verify(QString key, QUrl url, EndpointTestTickets::Ticket ticket) {
    QPointer<APIKeysSettingsTab> self(this);
    std::shared_ptr<EndpointTestTickets> tickets = tickets_;
    std::shared_ptr<const ProviderVerifier> verifier = services_.verifier;
    auto task = verifier->verify(QStringLiteral("custom"), key, std::optional<QUrl>(url));
    const ProviderVerification result = co_await std::move(task);
    // A result for an address or key that has changed since, or of a test that a newer
    // one replaced, is dropped.
    if (tickets->isCurrent(ticket)) {
        QSettings().setValue(settingskeys::customEndpointVerified, result.isVerified());
        if (self) {
            verifyState_ = result;
            refreshStatusRow();
        }
    }
    if (self) Q_EMIT testFinished();
}

void APIKeysSettingsTab::customFieldChanged() {
    if (filling_) return;
    tickets_->fieldsChanged();
    QSettings settings;
    if (settings.value(settingskeys::customEndpointVerified, false).toBool()) {
        settings.setValue(settingskeys::customEndpointVerified, false);
    }
    verifyState_.reset();
    refreshStatusRow();
    refreshEnabled();
}

void APIKeysSettingsTab::refreshStatusRow() {
    const bool verified = QSettings().value(settingskeys::customEndpointVerified, false).toBool();
    const bool canTest = CustomEndpointRules::canTest(baseURL_->text(), customModel_->text());
    const CustomEndpointRules::StatusRow row =
        CustomEndpointRules::statusRow(verifyState_, verified, canTest, customModel_->text());
    using Kind = CustomEndpointRules::StatusRow::Kind;
    testing_->setVisible(row.kind == Kind::testing);
    switch (row.kind) {
    case Kind::testing: status_->set(std::nullopt, row.text, Tone::secondary); break;
    case Kind::connected: status_->set(Symbol::checkmarkCircleFill, row.text, Tone::green); break;
    case Kind::failed: status_->set(Symbol::xmarkCircleFill, row.text, Tone::red, TextStyle::caption2); break;
    case Kind::savedVerified: status_->set(Symbol::checkmarkSealFill, row.text, Tone::green); break;
    case Kind::idle: status_->set(std::nullopt, row.text, Tone::tertiary); break;
    }
    status_->textLabel()->setFont(
        monospacedFont(row.kind == Kind::failed ? TextStyle::caption2 : TextStyle::caption));
    status_->setProperty("statusKind", static_cast<int>(row.kind));
}

void APIKeysSettingsTab::refreshEnabled() {
    saveRow_.save->setEnabled(loaded_ && !loading_);
    test_->setEnabled(loaded_ && !loading_ && CustomEndpointRules::canTest(baseURL_->text(), customModel_->text()));
    for (QLineEdit* f : {anthropic_, openai_, google_, grok_, openrouter_, baseURL_, customKey_, deepgram_, youtube_}) {
        f->setEnabled(loaded_ || !loading_);
    }
}

}  // namespace qn::ui
