#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>
#include <optional>

#include "agent/services/ProviderVerification.h"
#include "config/Creds.h"
#include "ui/settings/CustomEndpointRules.h"
#include "ui/settings/SettingsServices.h"
#include "ui/settings/SettingsWidgets.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QProgressBar;

namespace qn {
class AppStore;
}

namespace qn::ui {

class SymbolLabel;

// The "API Keys" tab: the five provider keys, the custom OpenAI-compatible endpoint
// (base URL, key, model name, a status row with "Test") and the Deepgram and YouTube
// keys. The nine texts are loaded from the keychain (off the main thread) each time the
// tab shows and written back only by "Save" or a test; the model name is stored in
// "custom_endpoint_model" at every edit.
//
// Until a load succeeds "Save" and "Test" stay disabled and the load's error shows, so
// an unreadable keychain never looks like "no keys" and a save cannot wipe them. A save
// keeps the stored hub token (read afresh just before; when that read fails nothing is
// written) and reports a failed write as "Error: ...". After a save the store reloads
// its credentials and "mcpReloadNeeded" is posted.
class APIKeysSettingsTab : public QWidget {
    Q_OBJECT
public:
    APIKeysSettingsTab(AppStore& store, SettingsServices services, QWidget* parent = nullptr);

    // Fills the nine texts from the keychain; not a change for the reset rule.
    QCoro::Task<void> load();
    // Stores the nine texts (and the stored hub token); returns whether they were written.
    QCoro::Task<bool> save(bool silently);
    // Normalises the base URL and tests the endpoint (saving first).
    void runCustomTest();

    bool hasLoaded() const { return loaded_; }
    const std::optional<ProviderVerification>& customVerifyState() const { return verifyState_; }

Q_SIGNALS:
    void loadFinished(bool ok);
    void saveFinished(bool ok);
    // A test's result arrived (whether it still counted or not).
    void testFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildProviderSection(QWidget* content);
    QWidget* buildCustomSection(QWidget* content);
    QHBoxLayout* buildTestRow(QWidget* content);
    QWidget* buildOtherSection(QWidget* content);
    void connectFields();
    Creds typedCreds() const;
    void fill(const Creds& creds);
    void customFieldChanged();
    void refreshStatusRow();
    void refreshEnabled();
    QCoro::Task<void> verify(QString key, QUrl url, EndpointTestTickets::Ticket ticket);

    AppStore& store_;
    SettingsServices services_;
    bool loaded_ = false;
    bool loading_ = false;
    bool filling_ = false;
    quint64 loadGeneration_ = 0;
    std::optional<ProviderVerification> verifyState_;
    std::shared_ptr<EndpointTestTickets> tickets_ = std::make_shared<EndpointTestTickets>();

    QLabel* loadError_ = nullptr;
    QLineEdit* anthropic_ = nullptr;
    QLineEdit* openai_ = nullptr;
    QLineEdit* google_ = nullptr;
    QLineEdit* grok_ = nullptr;
    QLineEdit* openrouter_ = nullptr;
    QLineEdit* baseURL_ = nullptr;
    QLineEdit* customKey_ = nullptr;
    QLineEdit* customModel_ = nullptr;
    QLineEdit* deepgram_ = nullptr;
    QLineEdit* youtube_ = nullptr;
    QProgressBar* testing_ = nullptr;
    SymbolLabel* status_ = nullptr;
    QPushButton* test_ = nullptr;
    SaveRow saveRow_{};
};

}  // namespace qn::ui
