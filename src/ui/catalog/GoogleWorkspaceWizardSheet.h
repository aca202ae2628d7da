#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>

#include "app/catalog/GwsWizardModel.h"
#include "ui/Icons.h"
#include "ui/catalog/InstallAction.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace qn::ui {

class Spinner;

// One status line of the wizard: a green check or red cross, a label with an optional
// detail under it, and an optional "Install ↗" link.
class GwsStatusRow : public QWidget {
    Q_OBJECT
public:
    explicit GwsStatusRow(QWidget* parent = nullptr);
    // `helpURL` shows the link only when it is a valid web address.
    void set(bool ok, const QString& label, const QString& detail = {}, const QUrl& helpURL = {});
    bool ok() const { return ok_; }
    QLabel* label() const { return label_; }
    QLabel* detail() const { return detail_; }
    QToolButton* link() const { return link_; }

Q_SIGNALS:
    void linkActivated(const QUrl& url);

private:
    bool ok_ = false;
    QUrl url_;
    QLabel* icon_ = nullptr;
    QLabel* label_ = nullptr;
    QLabel* detail_ = nullptr;
    QToolButton* link_ = nullptr;
};

// The guided Google Workspace setup: four step cards whose checks run on their own
// (the "gws" tool, "npx", the client secret file, the sign-in), and "Install" once all
// four pass. Install hands the fixed record to the install action; a refusal it returns
// shows in red and the sheet stays open. Closing the sheet ends the running checks.
class GoogleWorkspaceWizardSheet : public QDialog {
    Q_OBJECT
public:
    struct Options {
        GwsWizardModel::Options checks;
        // Opens a web address (the desktop's browser by default).
        std::function<void(const QUrl&)> openLink;
    };

    static const QUrl& nodeDownloadURL();
    static const QUrl& cloudConsoleURL();

    explicit GoogleWorkspaceWizardSheet(InstallAction onInstall, QWidget* parent = nullptr);
    GoogleWorkspaceWizardSheet(InstallAction onInstall, Options options, QWidget* parent = nullptr);
    ~GoogleWorkspaceWizardSheet() override;

    GwsWizardModel& model() { return *model_; }
    QPushButton* installButton() const { return install_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QHBoxLayout* buildHeader();
    QHBoxLayout* buildPublisherBadge();
    QScrollArea* buildSteps();
    void addToolStep(QVBoxLayout* steps);
    void addNpxStep(QVBoxLayout* steps);
    void addClientSecretStep(QVBoxLayout* steps);
    void addSignInStep(QVBoxLayout* steps);
    QWidget* buildSignInSteps(QWidget* card);
    QHBoxLayout* buildFooter();
    QWidget* stepCard(Symbol symbol, const QString& title, double spacingPoints, QVBoxLayout** column);
    QWidget* commandBox(const QString& command, const QString& name);
    QPushButton* smallButton(const QString& text, const QString& name);
    void sync();
    void runInstall();

    InstallAction onInstall_;
    Options options_;
    GwsWizardModel* model_ = nullptr;
    bool shownOnce_ = false;

    GwsStatusRow* gwsRow_ = nullptr;
    QWidget* gwsHelp_ = nullptr;
    GwsStatusRow* npxRow_ = nullptr;
    GwsStatusRow* secretRow_ = nullptr;
    QWidget* signedIn_ = nullptr;
    GwsStatusRow* signedInRow_ = nullptr;
    QWidget* signInSteps_ = nullptr;
    GwsStatusRow* signInRow_ = nullptr;
    QPushButton* check_ = nullptr;
    QWidget* checking_ = nullptr;
    QLabel* stepThreeFirst_ = nullptr;
    QLabel* refusal_ = nullptr;
    QPushButton* install_ = nullptr;
};

}  // namespace qn::ui
