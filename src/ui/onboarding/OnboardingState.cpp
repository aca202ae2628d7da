#include "ui/onboarding/OnboardingState.h"

#include <QCoreApplication>
#include <QPromise>
#include <QSettings>
#include <QTimer>
#include <QCoro/QCoroFuture>
#include <algorithm>
#include <memory>
#include <utility>

#include "agent/providers/AllowedModels.h"
#include "agent/services/ProviderVerifier.h"
#include "app/store/AppStore.h"
#include "config/Config.h"
#include "core/Background.h"
#include "core/Error.h"
#include "core/SettingsKeys.h"
#include "core/TextTrim.h"
#include "platform/PermissionPreflight.h"
#include "platform/RelaunchHelper.h"
#include "spells/ModelID.h"

namespace qn::ui {

namespace {

// Keychain work of the flow runs here, one call after another, so that a load and the
// save built on it are never interleaved with another save.
ProgramPool& keychainWorker() {
    static ProgramPool pool(1);
    return pool;
}

template <typename Work>
auto onKeychainWorker(Work work) {
    return awaitPosted([](auto job) { keychainWorker().start(std::move(job)); }, std::move(work));
}

QStringList sortedByCodePoint(const QSet<QString>& set) {
    QStringList out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

// A key field as stored: trimmed of spaces and tabs, none when nothing is left.
std::optional<QString> storedValue(const QString& field) {
    const QString trimmed = trimSpacesAndTabs(field);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

}  // namespace

const QList<OnboardingProvider>& onboardingProviders() {
    static const QList<OnboardingProvider> providers{
        {QStringLiteral("anthropic"), QStringLiteral("Claude (Anthropic)"), QStringLiteral("Claude"),
         QStringLiteral("paid \u00b7 streams fast \u00b7 great writing"), QStringLiteral("sk-ant-\u2026"),
         QStringLiteral("https://console.anthropic.com/settings/keys")},
        {QStringLiteral("openai"), QStringLiteral("GPT (OpenAI)"), QStringLiteral("GPT (OpenAI)"),
         QStringLiteral("paid \u00b7 strong reasoning"), QStringLiteral("sk-\u2026"),
         QStringLiteral("https://platform.openai.com/api-keys")},
        {QStringLiteral("xai"), QStringLiteral("Grok (xAI)"), QStringLiteral("Grok (xAI)"),
         QStringLiteral("paid \u00b7 sharp + uncensored"), QStringLiteral("xai-\u2026"),
         QStringLiteral("https://console.x.ai/")},
        {QStringLiteral("google-openai"), QStringLiteral("Gemini (Google)"), QStringLiteral("Gemini (Google)"),
         QStringLiteral("paid \u00b7 long context \u00b7 multimodal"), QStringLiteral("AIza\u2026"),
         QStringLiteral("https://aistudio.google.com/app/apikey")},
        {QStringLiteral("openrouter"), QStringLiteral("OpenRouter"), QStringLiteral("OpenRouter"),
         QStringLiteral("paid \u00b7 one key, many models"), QStringLiteral("sk-or-\u2026"),
         QStringLiteral("https://openrouter.ai/settings/keys")},
    };
    return providers;
}

const QList<AllowedGroup>& onboardingModelTable() {
    static const QList<AllowedGroup> table{
        {QStringLiteral("anthropic"),
         QStringLiteral("Claude (Anthropic)"),
         {{QStringLiteral("Claude Opus 4.7"), QStringLiteral("anthropic/claude-opus-4-7")},
          {QStringLiteral("Claude Sonnet 4.6"), QStringLiteral("anthropic/claude-sonnet-4-6")},
          {QStringLiteral("Claude Haiku 4.5"), QStringLiteral("anthropic/claude-haiku-4-5-20251001")}}},
        {QStringLiteral("openai"),
         QStringLiteral("GPT (OpenAI)"),
         {{QStringLiteral("GPT-5"), QStringLiteral("openai/gpt-5")},
          {QStringLiteral("GPT-4o"), QStringLiteral("openai/gpt-4o")},
          {QStringLiteral("GPT-4o mini"), QStringLiteral("openai/gpt-4o-mini")}}},
        {QStringLiteral("xai"), QStringLiteral("Grok (xAI)"), {{QStringLiteral("Grok 4"), QStringLiteral("xai/grok-4")}}},
        {QStringLiteral("google-openai"),
         QStringLiteral("Gemini (Google)"),
         {{QStringLiteral("Gemini 2.5 Flash"), QStringLiteral("google-openai/gemini-2.5-flash")},
          {QStringLiteral("Gemini 2.5 Pro"), QStringLiteral("google-openai/gemini-2.5-pro")}}},
        {QStringLiteral("openrouter"),
         QStringLiteral("OpenRouter"),
         {{QStringLiteral("OpenRouter Auto"), QStringLiteral("openrouter/openrouter/auto")}}},
    };
    return table;
}

QString trimSpacesAndTabs(const QString& text) { return text::trimBlanks(text); }

// ---- construction ----------------------------------------------------------------------

OnboardingState::OnboardingState(AppStore& store, QObject* parent) : OnboardingState(store, Options{}, parent) {}

OnboardingState::OnboardingState(AppStore& store, Options options, QObject* parent)
    : QObject(parent), store_(store), options_(std::move(options)) {
    if (!options_.verifier) options_.verifier = &ProviderVerifier::shared();
    if (options_.keychainService.isEmpty()) options_.keychainService = Config::defaultKeychainService;
    if (!options_.loadCreds) {
        options_.loadCreds = [service = options_.keychainService] {
            // Past the cache: the other credentials kept by a save must be what the
            // keyring holds now.
            Config::clearCredentialCache(service);
            return Config::loadCreds(Config::configDir(), service);
        };
    }
    if (!options_.saveCreds) {
        options_.saveCreds = [service = options_.keychainService](const Creds& creds) {
            Config::saveCreds(creds, Config::configDir(), service);
        };
    }
    if (!options_.speechAuthorized) options_.speechAuthorized = [] { return true; };
    if (!options_.requestScreenCapture) options_.requestScreenCapture = [] { PermissionPreflight::openScreenRecordingSettings(); };
    if (!options_.relaunch) options_.relaunch = [] { RelaunchHelper::relaunch(); };
}

OnboardingState::~OnboardingState() = default;

// ---- fields ----------------------------------------------------------------------------

QString* OnboardingState::keyField(const QString& providerID) {
    return const_cast<QString*>(std::as_const(*this).keyField(providerID));
}

const QString* OnboardingState::keyField(const QString& providerID) const {
    if (providerID == u"anthropic") return &anthropicKey_;
    if (providerID == u"openai") return &openaiKey_;
    if (providerID == u"xai") return &xaiKey_;
    if (providerID == u"google-openai") return &googleKey_;
    if (providerID == u"openrouter") return &openrouterKey_;
    return nullptr;
}

QString OnboardingState::currentKey(const QString& providerID) const {
    const QString* field = keyField(providerID);
    return field ? *field : QString();
}

void OnboardingState::setKey(const QString& providerID, const QString& text) {
    QString* field = keyField(providerID);
    if (!field || *field == text) return;
    *field = text;
    Q_EMIT keysChanged();
}

void OnboardingState::toggleExpanded(const QString& providerID) {
    if (!expanded_.remove(providerID)) expanded_.insert(providerID);
    Q_EMIT keysChanged();
}

ProviderVerification OnboardingState::status(const QString& providerID) const {
    return results_.value(providerID, ProviderVerification::verifying());
}

void OnboardingState::setKeyError(const QString& text) {
    if (keyError_ == text) return;
    keyError_ = text;
    Q_EMIT keyErrorChanged();
}

void OnboardingState::keychainCallStarted() {
    ++keychainCalls_;
    Q_EMIT keychainCallsChanged();
}

void OnboardingState::keychainCallEnded() {
    --keychainCalls_;
    Q_EMIT keychainCallsChanged();
}

// ---- derived ---------------------------------------------------------------------------

bool OnboardingState::hasAtLeastOneProvider() const {
    for (const OnboardingProvider& p : onboardingProviders()) {
        if (!trimSpacesAndTabs(currentKey(p.id)).isEmpty()) return true;
    }
    return false;
}

QList<CloudEntry> OnboardingState::enteredCloudProviders() const {
    QList<CloudEntry> out;
    for (const OnboardingProvider& p : onboardingProviders()) {
        const QString key = currentKey(p.id);
        if (!key.isEmpty()) out.append({p.id, p.cardName, key});
    }
    return out;
}

bool OnboardingState::continueGate() const {
    switch (step_) {
        case 1: return !hasAtLeastOneProvider();
        case 2: {
            if (verifyingInFlight()) return true;
            for (const CloudEntry& e : enteredCloudProviders()) {
                const auto it = results_.constFind(e.id);
                if (it == results_.constEnd() || it->kind() == ProviderVerification::Kind::verifying) return true;
            }
            return false;
        }
        case 3: return allowedSet_.isEmpty() || pickedDefault_.isEmpty();
        default: return false;
    }
}

QList<AllowedGroup> OnboardingState::allowedModelGroups() const {
    QList<AllowedGroup> out;
    for (const AllowedGroup& g : onboardingModelTable()) {
        const auto it = results_.constFind(g.providerID);
        if (it != results_.constEnd() && it->isVerified()) out.append(g);
    }
    return out;
}

QString OnboardingState::displayName(const QString& qualified) const {
    for (const AllowedGroup& g : allowedModelGroups()) {
        for (const AllowedModel& m : g.models) {
            if (m.qualified == qualified) return g.title + QStringLiteral(" \u2014 ") + m.display;
        }
    }
    return qualified;
}

QStringList OnboardingState::defaultPickerItems() const { return sortedByCodePoint(allowedSet_); }

QString OnboardingState::primaryTitle() const {
    return step_ < doneStep ? QStringLiteral("Continue") : QStringLiteral("Get Started");
}

// ---- the frame -------------------------------------------------------------------------

void OnboardingState::begin() {
    if (begun_) return;
    begun_ = true;
    loadExistingKey();
}

void OnboardingState::setStep(int step) {
    if (step_ == step) return;
    step_ = step;
    Q_EMIT stepChanged();
    enterStep(step);
}

void OnboardingState::enterStep(int step) {
    // What the steps do each time they appear.
    if (step == 2) kickoffVerifyIfNeeded();
    if (step == 4) checkPermissions();
}

void OnboardingState::back() {
    if (step_ > 0) setStep(step_ - 1);
}

void OnboardingState::continuePressed() {
    if (continueGate()) return;
    if (step_ == 1) {
        saveAPIKey();
        // A new generation: every earlier check and run is for keys that may have
        // changed since, so none of their answers is stored any more.
        results_.clear();
        checks_.clear();
        ++generation_;
        runsInFlight_ = 0;
        Q_EMIT verificationChanged();
        kickoffVerifyIfNeeded();
    } else if (step_ == 2) {
        primeAllowedSetFromVerified();
    } else if (step_ == 3) {
        saveAllowedAndDefault();
    }
    if (step_ < doneStep) {
        setStep(step_ + 1);
    } else {
        store_.setHasCompletedOnboarding(true);
        Q_EMIT completed();
    }
}

// ---- keys ------------------------------------------------------------------------------

void OnboardingState::loadExistingKey() {
    keychainCallStarted();
    loadKeys(this);
}

QCoro::Task<void> OnboardingState::loadKeys(QPointer<OnboardingState> self) {
    // What the fields hold now: a field typed into while the keyring answers keeps
    // what was typed.
    QHash<QString, QString> before;
    for (const OnboardingProvider& p : onboardingProviders()) before.insert(p.id, self->currentKey(p.id));
    std::optional<Creds> creds;
    QString error;
    try {
        auto task = onKeychainWorker(self->options_.loadCreds);
        creds = co_await std::move(task);
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    if (!self) co_return;
    if (creds) {
        const std::optional<QString>* stored[] = {&creds->anthropicAPIKey, &creds->openaiAPIKey, &creds->grokAPIKey,
                                                  &creds->googleAPIKey, &creds->openrouterAPIKey};
        const QString ids[] = {QStringLiteral("anthropic"), QStringLiteral("openai"), QStringLiteral("xai"),
                               QStringLiteral("google-openai"), QStringLiteral("openrouter")};
        for (int i = 0; i < 5; ++i) {
            if (!*stored[i] || (*stored[i])->isEmpty()) continue;
            if (self->currentKey(ids[i]) != before.value(ids[i])) continue;
            *self->keyField(ids[i]) = **stored[i];
        }
        for (const OnboardingProvider& p : onboardingProviders()) {
            if (!self->currentKey(p.id).isEmpty()) self->expanded_.insert(p.id);
        }
        Q_EMIT self->keysChanged();
        self->setKeyError(QString());
    } else {
        self->setKeyError(QStringLiteral("Couldn't read the stored keys: ") + error);
    }
    self->keychainCallEnded();
}

void OnboardingState::saveAPIKey() {
    Creds typed;
    typed.anthropicAPIKey = storedValue(anthropicKey_);
    typed.grokAPIKey = storedValue(xaiKey_);
    typed.openaiAPIKey = storedValue(openaiKey_);
    typed.googleAPIKey = storedValue(googleKey_);
    typed.openrouterAPIKey = storedValue(openrouterKey_);
    keychainCallStarted();
    saveKeys(this, std::move(typed));
}

QCoro::Task<void> OnboardingState::saveKeys(QPointer<OnboardingState> self, Creds typed) {
    // The save writes all ten credentials: the five this flow does not collect come
    // from a load made right before it. When that load fails nothing is written, so an
    // unreadable keyring never loses them.
    auto work = [load = self->options_.loadCreds, save = self->options_.saveCreds, typed]() -> QString {
        Creds all;
        try {
            all = load();
        } catch (const std::exception& e) {
            return QStringLiteral("Keys not saved \u2014 couldn't read the keyring: ") + errorText(e);
        }
        all.anthropicAPIKey = typed.anthropicAPIKey;
        all.grokAPIKey = typed.grokAPIKey;
        all.openaiAPIKey = typed.openaiAPIKey;
        all.googleAPIKey = typed.googleAPIKey;
        all.openrouterAPIKey = typed.openrouterAPIKey;
        try {
            save(all);
        } catch (const std::exception& e) {
            return QStringLiteral("Keys not saved: ") + errorText(e);
        }
        return QString();
    };
    QString error;
    try {
        auto task = onKeychainWorker(std::move(work));
        error = co_await std::move(task);
    } catch (const std::exception& e) {
        error = QStringLiteral("Keys not saved: ") + errorText(e);
    }
    if (!self) co_return;
    self->setKeyError(error);
    // The rest of the program uses the new keys at once.
    if (error.isEmpty()) self->store_.loadCredsInBackground();
    self->keychainCallEnded();
}

// ---- verification ----------------------------------------------------------------------

void OnboardingState::kickoffVerifyIfNeeded() {
    const QList<CloudEntry> entries = enteredCloudProviders();
    if (entries.isEmpty()) return;
    ++runsInFlight_;
    for (const CloudEntry& e : entries) {
        if (!results_.contains(e.id)) results_.insert(e.id, ProviderVerification::verifying());
    }
    Q_EMIT verificationChanged();
    runChecks(this, entries, generation_);
}

QCoro::Task<void> OnboardingState::runChecks(QPointer<OnboardingState> self, QList<CloudEntry> entries,
                                             quint64 generation) {
    // Strictly one provider after another: the next check starts once the answer to
    // this one is stored.
    for (const CloudEntry& entry : entries) {
        if (!self || self->generation_ != generation) co_return;
        const auto result = self->results_.constFind(entry.id);
        if (result != self->results_.constEnd() && result->kind() != ProviderVerification::Kind::verifying) continue;
        // A check of the same key already under way (the other run of this step) is
        // awaited, not sent again.
        QFuture<ProviderVerification> answer;
        const auto running = self->checks_.constFind(entry.id);
        if (running != self->checks_.constEnd() && running->key == entry.key) {
            answer = running->answer;
        } else {
            answer = self->startCheck(entry.id, entry.key);
        }
        co_await answer;
    }
    if (self && self->generation_ == generation) self->runEnded();
}

void OnboardingState::runEnded() {
    if (runsInFlight_ > 0) --runsInFlight_;
    Q_EMIT verificationChanged();
}

QFuture<ProviderVerification> OnboardingState::startCheck(const QString& providerID, const QString& key) {
    const quint64 serial = ++nextSerial_;
    auto promise = std::make_shared<QPromise<ProviderVerification>>();
    promise->start();
    QFuture<ProviderVerification> answer = promise->future();
    checks_.insert(providerID, InFlightCheck{serial, key, answer});
    auto check = [](QPointer<OnboardingState> self, const ProviderVerifier* verifier, QString id, QString sentKey,
                    quint64 checkSerial, std::shared_ptr<QPromise<ProviderVerification>> done) -> QCoro::Task<void> {
        auto task = verifier->verify(id, sentKey, std::nullopt);
        const ProviderVerification got = co_await std::move(task);
        if (self) self->storeAnswer(id, checkSerial, got);
        done->addResult(got);
        done->finish();
    };
    check(this, options_.verifier, providerID, key, serial, promise);
    return answer;
}

void OnboardingState::storeAnswer(const QString& providerID, quint64 serial, const ProviderVerification& answer) {
    // Only the newest check of a provider counts: a late answer for an older key is
    // dropped.
    const auto it = checks_.constFind(providerID);
    if (it == checks_.constEnd() || it->serial != serial) return;
    checks_.erase(it);
    results_.insert(providerID, answer);
    Q_EMIT verificationChanged();
}

void OnboardingState::reVerify(const QString& providerID) {
    if (!keyField(providerID)) return;
    results_.insert(providerID, ProviderVerification::verifying());
    Q_EMIT verificationChanged();
    startCheck(providerID, currentKey(providerID));
}

void OnboardingState::verifyCorrectedKey(const QString& providerID) {
    saveAPIKey();
    reVerify(providerID);
}

// ---- allowed models --------------------------------------------------------------------

void OnboardingState::primeAllowedSetFromVerified() {
    QSet<QString> set;
    for (const AllowedGroup& g : allowedModelGroups()) {
        for (const AllowedModel& m : g.models) set.insert(m.qualified);
    }
    allowedSet_ = set;
    if (pickedDefault_.isEmpty() || !allowedSet_.contains(pickedDefault_)) {
        const QStringList sorted = sortedByCodePoint(allowedSet_);
        pickedDefault_ = sorted.isEmpty() ? QString() : sorted.first();
    }
    Q_EMIT allowedChanged();
}

void OnboardingState::setTicked(const QString& qualified, bool ticked) {
    if (ticked) {
        allowedSet_.insert(qualified);
    } else {
        allowedSet_.remove(qualified);
    }
    if (!allowedSet_.contains(pickedDefault_)) {
        const QStringList sorted = sortedByCodePoint(allowedSet_);
        pickedDefault_ = sorted.isEmpty() ? QString() : sorted.first();
    }
    Q_EMIT allowedChanged();
}

void OnboardingState::setPickedDefault(const QString& qualified) {
    if (pickedDefault_ == qualified) return;
    pickedDefault_ = qualified;
    Q_EMIT allowedChanged();
}

void OnboardingState::saveAllowedAndDefault() {
    setAllowedModels(sortedByCodePoint(allowedSet_));
    if (pickedDefault_.isEmpty()) return;
    QSettings().setValue(settingskeys::legacyDefaultModel, pickedDefault_);
    // Also at once when the root spell names no model or only the one the first start
    // gave it (the key alone would then be dropped at the next start without taking
    // effect); a model the user chose in the settings stays.
    if (const std::optional<ModelID> model = ModelID::fromQualified(pickedDefault_)) store_.adoptOnboardingDefault(*model);
}

// ---- permissions -----------------------------------------------------------------------

void OnboardingState::setPermissions(std::optional<PermissionStatus> mic, std::optional<PermissionStatus> speech,
                                     std::optional<PermissionStatus> screen, std::optional<bool> restart) {
    if (mic) micStatus_ = *mic;
    if (speech) speechStatus_ = *speech;
    if (screen) screenCaptureStatus_ = *screen;
    if (restart) showRestartPrompt_ = *restart;
    Q_EMIT permissionsChanged();
}

void OnboardingState::checkPermissions() {
    setPermissions(std::nullopt, options_.speechAuthorized() ? PermissionStatus::granted : PermissionStatus::unknown,
                   std::nullopt);
    probePermissions(this);
}

QCoro::Task<void> OnboardingState::probePermissions(QPointer<OnboardingState> self) {
    auto task = PermissionPreflight::probeInBackground(true);
    const PermissionState state = co_await std::move(task);
    if (!self) co_return;
    const auto status = [&](RequiredPermission p) {
        return state.missing.contains(p) ? PermissionStatus::unknown : PermissionStatus::granted;
    };
    self->setPermissions(status(RequiredPermission::microphone), std::nullopt, status(RequiredPermission::screenRecording));
}

void OnboardingState::requestMic() { askMicrophone(this); }

QCoro::Task<void> OnboardingState::askMicrophone(QPointer<OnboardingState> self) {
    auto task = PermissionPreflight::requestMicrophone();
    const bool granted = co_await std::move(task);
    if (self) self->setPermissions(granted ? PermissionStatus::granted : PermissionStatus::denied, std::nullopt, std::nullopt);
}

void OnboardingState::requestSpeech() {
    setPermissions(std::nullopt, options_.speechAuthorized() ? PermissionStatus::granted : PermissionStatus::denied,
                   std::nullopt);
}

void OnboardingState::requestScreenCapture() {
    options_.requestScreenCapture();
    QTimer::singleShot(options_.screenRecheckMs, this, [this] { recheckScreenCapture(this); });
}

QCoro::Task<void> OnboardingState::recheckScreenCapture(QPointer<OnboardingState> self) {
    auto task = PermissionPreflight::probeInBackground(true);
    const PermissionState state = co_await std::move(task);
    if (!self) co_return;
    if (state.missing.contains(RequiredPermission::screenRecording)) {
        self->setPermissions(std::nullopt, std::nullopt, PermissionStatus::unknown);
    } else {
        self->setPermissions(std::nullopt, std::nullopt, PermissionStatus::granted, true);
    }
}

void OnboardingState::restartNow() {
    setPermissions(std::nullopt, std::nullopt, std::nullopt, false);
    options_.relaunch();
}

void OnboardingState::dismissRestartPrompt() { setPermissions(std::nullopt, std::nullopt, std::nullopt, false); }

}  // namespace qn::ui
