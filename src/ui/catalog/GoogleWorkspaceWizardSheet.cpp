/*
 * Shows a fixed-size setup dialog whose state lives in a GwsWizardModel. The constructor creates
 * the model, builds header, step cards and footer around it, then connects the model's changed
 * signal to sync(), which copies the model into the widgets. Control runs the other way through
 * the buttons: they ask the model for a check, and the result comes back through sync(). The first
 * show starts the checks, Install passes a fixed record to the install action, and both closing
 * and destruction cancel what still runs.
 */
#include "ui/catalog/GoogleWorkspaceWizardSheet.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/onboarding/OnboardingLook.h"
#include "ui/settings/SettingsWidgets.h"

namespace qn::ui {

namespace {

// A one-pixel-style rule: the plain shadow draws the line in the foreground role, so choosing Mid
// gives it a single muted tone instead of a bevel.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel* caption(const QString& text, ColorRole role, QWidget* parent) {
    QLabel* label = textLabel(text, TextStyle::caption, role, parent);
    label->setWordWrap(true);
    // Without this a QLabel guesses the format, and text that looks like markup would be rendered
    // instead of shown as it is. GwsStatusRow's detail text passes through here too.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// ---- status row ----

GwsStatusRow::GwsStatusRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(8));
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("statusIcon"));
    // A fixed icon width keeps the labels of the rows aligned whichever symbol is shown.
    icon_->setFixedWidth(px(16));
    icon_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(px(2));
    label_ = textLabel(QString(), TextStyle::callout, ColorRole::label, this, QFont::Medium);
    label_->setObjectName(QStringLiteral("statusLabel"));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    detail_ = caption(QString(), ColorRole::secondaryLabel, this);
    detail_->setObjectName(QStringLiteral("statusDetail"));
    texts->addWidget(label_);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    link_ = borderlessButton(QString::fromUtf8("Install \u2197"), std::nullopt, TextStyle::caption,
                             color(ColorRole::accent, palette()), this);
    link_->setObjectName(QStringLiteral("helpLink"));
    row->addWidget(link_, 0, Qt::AlignTop);
    // The address is read from url_ at the moment of the click, so the link follows the latest
    // set() call. The row only reports the address; the sheet decides how to open it.
    connect(link_, &QToolButton::clicked, this, [this] { Q_EMIT linkActivated(url_); });
    set(false, QString());
}

// Replaces the whole state of the row. Arguments left out fall back to empty, so a call with only
// ok and label also removes an earlier detail and link.
void GwsStatusRow::set(bool ok, const QString& label, const QString& detail, const QUrl& helpURL) {
    ok_ = ok;
    url_ = helpURL;
    setSymbolPixmap(icon_, ok ? Symbol::checkmarkCircleFill : Symbol::xmarkCircleFill, 14,
                    ok ? color(ColorRole::green, palette()) : toneColor(Tone::red, palette()));
    icon_->setProperty("ok", ok);
    label_->setText(label);
    detail_->setText(detail);
    // A hidden label takes no room in the layout, so a row without detail shrinks to its label.
    detail_->setVisible(!detail.isEmpty());
    const bool web = helpURL.isValid() && (helpURL.scheme() == QLatin1String("https") ||
                                           helpURL.scheme() == QLatin1String("http"));
    link_->setVisible(web);
}

// ---- the sheet ----

const QUrl& GoogleWorkspaceWizardSheet::nodeDownloadURL() {
    // Built on the first call and kept until the program ends, so the returned reference may be
    // held.
    static const QUrl url(QStringLiteral("https://nodejs.org/en/download"));
    return url;
}

const QUrl& GoogleWorkspaceWizardSheet::cloudConsoleURL() {
    static const QUrl url(QStringLiteral("https://console.cloud.google.com/apis/credentials"));
    return url;
}

// Default Options leave openLink empty, which the other constructor replaces with the desktop's
// browser.
GoogleWorkspaceWizardSheet::GoogleWorkspaceWizardSheet(InstallAction onInstall, QWidget* parent)
    : GoogleWorkspaceWizardSheet(std::move(onInstall), Options{}, parent) {}

GoogleWorkspaceWizardSheet::GoogleWorkspaceWizardSheet(InstallAction onInstall, Options options, QWidget* parent)
    : QDialog(parent), onInstall_(std::move(onInstall)), options_(std::move(options)) {
    // Filled in before a link can be clicked: the handlers below call options_.openLink without
    // testing it, and calling an empty std::function throws.
    if (!options_.openLink) options_.openLink = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // Must exist before buildSteps(), which connects buttons to it and asks it for the client
    // secret path. The checks come from options_, because the options parameter has already been
    // moved from.
    model_ = new GwsWizardModel(options_.checks, this);
    setObjectName(QStringLiteral("googleWorkspaceWizard"));
    setWindowTitle(QStringLiteral("Google Workspace"));
    setFixedSize(px(520), px(480));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addLayout(buildHeader());
    outer->addWidget(divider(this));
    outer->addWidget(buildSteps(), 1);
    outer->addWidget(divider(this));
    outer->addLayout(buildFooter());

    // Runs after buildSteps() because that call creates these rows. All five are connected alike,
    // though sync() currently gives an address only to npxRow_.
    for (GwsStatusRow* row : {gwsRow_, npxRow_, secretRow_, signedInRow_, signInRow_})
        connect(row, &GwsStatusRow::linkActivated, this, [this](const QUrl& url) { options_.openLink(url); });
    connect(model_, &GwsWizardModel::changed, this, &GoogleWorkspaceWizardSheet::sync);
    // Sets the starting look from the model; until then the rows are blank and the alternatives of
    // Step 4 would all count as visible.
    sync();
}

// Header: title, the publisher badge, Cancel.
QHBoxLayout* GoogleWorkspaceWizardSheet::buildHeader() {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(px(16), px(12), px(16), px(12));
    auto* title = textLabel(QString::fromUtf8("\U0001F537  Google Workspace"), TextStyle::headline, ColorRole::label,
                            this, QFont::DemiBold);
    title->setObjectName(QStringLiteral("title"));
    header->addWidget(title);
    header->addStretch(1);
    header->addLayout(buildPublisherBadge());
    auto* cancel = borderlessButton(QStringLiteral("Cancel"), std::nullopt, TextStyle::body,
                                    color(ColorRole::secondaryLabel, palette()), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(cancel);
    return header;
}

// The blue seal and "Google".
QHBoxLayout* GoogleWorkspaceWizardSheet::buildPublisherBadge() {
    auto* badge = new QHBoxLayout;
    badge->setSpacing(px(3));
    const QColor blue = tintColor(Tint::blue);
    badge->addWidget(symbolLabel(Symbol::checkmarkSealFill, 10, blue, this));
    auto* badgeText = new QLabel(QStringLiteral("Google"), this);
    badgeText->setFont(styleFont(TextStyle::caption2, QFont::Medium));
    QPalette bp = badgeText->palette();
    bp.setColor(QPalette::WindowText, blue);
    badgeText->setPalette(bp);
    badge->addWidget(badgeText);
    badge->addSpacing(px(8));
    return badge;
}

// The four steps, in a scroll area.
QScrollArea* GoogleWorkspaceWizardSheet::buildSteps() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("steps"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The content follows the viewport's width, so it needs no sideways scrolling. The vertical
    // bar stays on so that the width, and with it the line breaks of wrapped text, does not jump
    // when sync() shows or hides parts of a card.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* steps = new QVBoxLayout(content);
    steps->setContentsMargins(px(16), px(16), px(16), px(16));
    steps->setSpacing(px(16));
    addToolStep(steps);
    addNpxStep(steps);
    addClientSecretStep(steps);
    addSignInStep(steps);
    // Takes up spare height at the bottom, so the cards are not stretched when they are shorter
    // than the area.
    steps->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// Step 1: the command-line tool, and how to install it while it is missing.
void GoogleWorkspaceWizardSheet::addToolStep(QVBoxLayout* steps) {
    QVBoxLayout* col = nullptr;
    steps->addWidget(stepCard(Symbol::oneCircleFill, QString::fromUtf8("Step 1 \u2014 Install Google Workspace CLI"), 8,
                              &col));
    // stepCard() installs the column on the card itself, so col->parentWidget() is the card. The
    // other steps use the same way to reach it.
    gwsRow_ = new GwsStatusRow(col->parentWidget());
    gwsRow_->setObjectName(QStringLiteral("gwsStatus"));
    col->addWidget(gwsRow_);
    // The instructions sit in a widget of their own so that sync() can hide them in one call once
    // the tool is found.
    gwsHelp_ = new QWidget(col->parentWidget());
    gwsHelp_->setObjectName(QStringLiteral("gwsHelp"));
    auto* help = new QVBoxLayout(gwsHelp_);
    help->setContentsMargins(0, 0, 0, 0);
    help->setSpacing(px(8));
    help->addWidget(caption(QStringLiteral("Open Terminal and run:"), ColorRole::secondaryLabel, gwsHelp_));
    auto* installRow = new QHBoxLayout;
    installRow->setSpacing(px(6));
    installRow->addWidget(commandBox(GwsWizardModel::commandInstallCli(), QStringLiteral("installCommand")), 1);
    QPushButton* again = smallButton(QStringLiteral("Check again"), QStringLiteral("checkAgainTool"));
    // Asks for the same checks as the button in Step 3 and the first show, so one click here
    // refreshes more than this card.
    connect(again, &QPushButton::clicked, model_, &GwsWizardModel::checkPrerequisites);
    installRow->addWidget(again);
    // The command box has no parent yet and the button belongs to the sheet. Adding the row to a
    // layout that sits on gwsHelp_ moves both under gwsHelp_, so they disappear together with it.
    help->addLayout(installRow);
    col->addWidget(gwsHelp_);
}

// Step 2: npx.
void GoogleWorkspaceWizardSheet::addNpxStep(QVBoxLayout* steps) {
    QVBoxLayout* col = nullptr;
    steps->addWidget(stepCard(Symbol::twoCircleFill, QString::fromUtf8("Step 2 \u2014 Node.js / npx"), 8, &col));
    npxRow_ = new GwsStatusRow(col->parentWidget());
    npxRow_->setObjectName(QStringLiteral("npxStatus"));
    col->addWidget(npxRow_);
}

// Step 3: the OAuth client secret: where to make it, where to save it, its check.
void GoogleWorkspaceWizardSheet::addClientSecretStep(QVBoxLayout* steps) {
    QVBoxLayout* col = nullptr;
    steps->addWidget(stepCard(Symbol::threeCircleFill, QString::fromUtf8("Step 3 \u2014 OAuth client secret"), 8, &col));
    QWidget* card3 = col->parentWidget();
    col->addWidget(caption(QString::fromUtf8("1. Open Google Cloud Console \u2192 APIs & Services \u2192 Credentials"),
                           ColorRole::secondaryLabel, card3));
    col->addWidget(caption(QString::fromUtf8("2. Create an OAuth 2.0 Client ID \u2014 choose Desktop app"),
                           ColorRole::secondaryLabel, card3));
    col->addWidget(caption(QStringLiteral("3. Download the JSON and save it to:"), ColorRole::secondaryLabel, card3));
    QLabel* path = selectableText(card3);
    path->setObjectName(QStringLiteral("clientSecretPath"));
    path->setTextFormat(Qt::PlainText);
    path->setFont(monospacedFont(TextStyle::caption));
    // Asked for once, while building; sync() does not update this label.
    path->setText(model_->clientSecretPath());
    col->addWidget(path);
    auto* secretLine = new QHBoxLayout;
    secretLine->setSpacing(px(8));
    secretRow_ = new GwsStatusRow(card3);
    secretRow_->setObjectName(QStringLiteral("clientSecretStatus"));
    secretLine->addWidget(secretRow_, 1);
    QPushButton* again3 = smallButton(QStringLiteral("Check again"), QStringLiteral("checkAgainSecret"));
    connect(again3, &QPushButton::clicked, model_, &GwsWizardModel::checkPrerequisites);
    secretLine->addWidget(again3, 0, Qt::AlignTop);
    QToolButton* console = borderlessButton(QString::fromUtf8("Open Console \u2197"), std::nullopt, TextStyle::caption,
                                            color(ColorRole::accent, palette()), card3);
    console->setObjectName(QStringLiteral("openConsole"));
    connect(console, &QToolButton::clicked, this, [this] { options_.openLink(cloudConsoleURL()); });
    secretLine->addWidget(console, 0, Qt::AlignTop);
    col->addLayout(secretLine);
}

// Step 4: sign in: the account once signed in, else the command and its check, or a
// note that Step 3 comes first.
void GoogleWorkspaceWizardSheet::addSignInStep(QVBoxLayout* steps) {
    QVBoxLayout* col = nullptr;
    steps->addWidget(stepCard(Symbol::fourCircleFill, QString::fromUtf8("Step 4 \u2014 Sign in"), 10, &col));
    QWidget* card4 = col->parentWidget();
    signedInRow_ = new GwsStatusRow(card4);
    signedInRow_->setObjectName(QStringLiteral("signedInStatus"));
    // Two names for one widget: sync() switches its visibility through signedIn_ and its text
    // through signedInRow_.
    signedIn_ = signedInRow_;
    col->addWidget(signedInRow_);
    // The account row, these instructions and the note below share one column as alternatives.
    // sync() compares a single signInContent() value with a different case for each, so at most
    // one of them is visible.
    col->addWidget(buildSignInSteps(card4));
    stepThreeFirst_ = caption(QStringLiteral("Complete Step 3 first."), ColorRole::tertiaryLabel, card4);
    stepThreeFirst_->setObjectName(QStringLiteral("completeStepThreeFirst"));
    col->addWidget(stepThreeFirst_);
}

// The sign-in command, its status and "Check".
QWidget* GoogleWorkspaceWizardSheet::buildSignInSteps(QWidget* card) {
    signInSteps_ = new QWidget(card);
    signInSteps_->setObjectName(QStringLiteral("signInSteps"));
    auto* sign = new QVBoxLayout(signInSteps_);
    sign->setContentsMargins(0, 0, 0, 0);
    sign->setSpacing(px(10));
    sign->addWidget(caption(QStringLiteral("Run this in Terminal, then click Check:"), ColorRole::secondaryLabel,
                            signInSteps_));
    auto* loginRow = new QHBoxLayout;
    loginRow->setSpacing(px(6));
    loginRow->addWidget(commandBox(GwsWizardModel::commandSignIn(), QStringLiteral("signInCommand")), 1);
    sign->addLayout(loginRow);
    auto* checkRow = new QHBoxLayout;
    checkRow->setSpacing(px(8));
    signInRow_ = new GwsStatusRow(signInSteps_);
    signInRow_->setObjectName(QStringLiteral("signInStatus"));
    checkRow->addWidget(signInRow_, 1);
    check_ = smallButton(QStringLiteral("Check"), QStringLiteral("checkSignIn"));
    check_->setParent(signInSteps_);
    // Asks only for the sign-in status, whereas the "Check again" buttons go through
    // checkPrerequisites().
    connect(check_, &QPushButton::clicked, model_, &GwsWizardModel::checkAuthStatus);
    checkRow->addWidget(check_, 0, Qt::AlignTop);
    // Shares the end of the row with the Check button; sync() shows one or the other depending on
    // authChecking().
    checking_ = progressLabel(QString::fromUtf8("Checking\u2026"), QStringLiteral("checking"), signInSteps_);
    checking_->setObjectName(QStringLiteral("checking"));
    checkRow->addWidget(checking_, 0, Qt::AlignTop);
    sign->addLayout(checkRow);
    return signInSteps_;
}

// Footer: a refusal of the install, Install.
QHBoxLayout* GoogleWorkspaceWizardSheet::buildFooter() {
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(px(16), px(12), px(16), px(12));
    refusal_ = caption(QString(), ColorRole::label, this);
    refusal_->setObjectName(QStringLiteral("refusal"));
    setTone(refusal_, Tone::red);
    // Stays hidden until runInstall() receives a refusal.
    refusal_->hide();
    footer->addWidget(refusal_, 1);
    // While the refusal is hidden this spacer fills the row and holds Install at the right edge.
    // Once shown, the refusal has the larger stretch factor and takes that room for its text.
    footer->addStretch(0);
    install_ = new QPushButton(QStringLiteral("Install"), this);
    install_->setObjectName(QStringLiteral("installButton"));
    install_->setAutoDefault(false);
    makeProminent(install_);
    connect(install_, &QPushButton::clicked, this, &GoogleWorkspaceWizardSheet::runInstall);
    footer->addWidget(install_);
    return footer;
}

// The model is a child object, so it is destroyed only in the QObject destructor, after the
// members of this class are gone. Cancelling here ends the checks while the sheet is still whole,
// also when it is deleted without being closed. After a normal close this is a second cancel, so
// cancelChecks() has to bear being repeated.
GoogleWorkspaceWizardSheet::~GoogleWorkspaceWizardSheet() { model_->cancelChecks(); }

// Returns a card with no parent; the caller must add it to a layout, which adopts it. The column
// for the step's content comes back through `column`, which is written without a test and so must
// not be null. spacingPoints is the gap between the title and the items below it.
QWidget* GoogleWorkspaceWizardSheet::stepCard(Symbol symbol, const QString& title, double spacingPoints,
                                              QVBoxLayout** column) {
    auto* card = new RoundedPanel;
    card->setColors(withOpacity(color(ColorRole::secondaryLabel, palette()), 0.06));
    card->setRadii(8, 8);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(px(12), px(12), px(12), px(12));
    col->setSpacing(px(spacingPoints));
    auto* head = new QHBoxLayout;
    head->setSpacing(px(6));
    head->addWidget(symbolLabel(symbol, 14, color(ColorRole::label, palette()), card));
    auto* text = textLabel(title, TextStyle::subheadline, ColorRole::label, card, QFont::DemiBold);
    text->setObjectName(QStringLiteral("stepTitle"));
    head->addWidget(text, 1);
    col->addLayout(head);
    *column = col;
    return card;
}

// The holder has no parent until the caller's layout adopts it. `name` goes on the holder, while
// the label and button inside carry the same names in each box, so look them up below the holder
// and not from the sheet.
QWidget* GoogleWorkspaceWizardSheet::commandBox(const QString& command, const QString& name) {
    auto* holder = new QWidget;
    holder->setObjectName(name);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(6));
    auto* box = new RoundedPanel(holder);
    box->setColors(withOpacity(color(ColorRole::secondaryLabel, palette()), 0.1));
    box->setRadii(5, 5);
    auto* inBox = new QHBoxLayout(box);
    inBox->setContentsMargins(px(8), px(5), px(8), px(5));
    QLabel* text = selectableText(box);
    text->setObjectName(QStringLiteral("commandText"));
    text->setTextFormat(Qt::PlainText);
    // Keeps the command on one line, as it is to be typed in a terminal.
    text->setWordWrap(false);
    text->setFont(monospacedFont(TextStyle::caption));
    text->setText(command);
    inBox->addWidget(text);
    // The box has no stretch and the spacer after the button has all of it, so the copy button
    // stays right beside a short command.
    row->addWidget(box, 0);
    auto* copy = new QToolButton(holder);
    copy->setObjectName(QStringLiteral("copyButton"));
    copy->setAutoRaise(true);
    copy->setToolTip(QStringLiteral("Copy to clipboard"));
    copy->setAccessibleName(QStringLiteral("Copy to clipboard"));
    copy->setIcon(QIcon(pixmap(Symbol::docOnDoc, px(14), color(ColorRole::label, palette()), devicePixelRatioF())));
    copy->setIconSize(QSize(px(14), px(14)));
    // Captures the string by value, since the parameter is gone by the time of a click. The full
    // command is copied whatever part of the label is selected.
    connect(copy, &QToolButton::clicked, this, [command] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(command);
    });
    row->addWidget(copy, 0);
    row->addStretch(1);
    return holder;
}

QPushButton* GoogleWorkspaceWizardSheet::smallButton(const QString& text, const QString& name) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    // A push button in a dialog is auto-default unless told otherwise, and pressing Enter could
    // then click it.
    button->setAutoDefault(false);
    button->setFont(styleFont(TextStyle::caption));
    return button;
}

// Goes from model to widgets only and starts no check. It rewrites everything on each call, so it
// may run any number of times and in whatever state the checks are.
void GoogleWorkspaceWizardSheet::sync() {
    const GwsWizardModel& m = *model_;
    gwsRow_->set(m.gwsFound(), m.gwsLabel(), m.gwsDetail());
    gwsHelp_->setVisible(!m.gwsFound());
    // When npx is found the empty address hides the link; when it is missing the link leads to the
    // Node.js download page.
    npxRow_->set(m.npxFound(), m.npxLabel(), QString(), m.npxFound() ? QUrl() : nodeDownloadURL());
    secretRow_->set(m.clientSecretFound(), m.clientSecretLabel());
    const auto content = m.signInContent();
    signedIn_->setVisible(content == GwsWizardModel::SignInContent::signedIn);
    // Both sign-in rows get the same detail text, one with a fixed green mark and the other with a
    // fixed red one. Which of them the user sees depends on `content`, not on the mark.
    signedInRow_->set(true, m.authStatusDetail());
    signInSteps_->setVisible(content == GwsWizardModel::SignInContent::instructions);
    signInRow_->set(false, m.authStatusDetail());
    check_->setVisible(!m.authChecking());
    check_->setEnabled(!m.authChecking());
    checking_->setVisible(m.authChecking());
    stepThreeFirst_->setVisible(content == GwsWizardModel::SignInContent::completeStepThreeFirst);
    install_->setEnabled(m.credentialsReady());
}

// Tests readiness again rather than relying on the button's state. Without an install action there
// is nobody to refuse, so the sheet is accepted. A refusal counts by being present: even an empty
// text would keep the sheet open.
void GoogleWorkspaceWizardSheet::runInstall() {
    if (!model_->credentialsReady()) return;
    const std::optional<QString> refusal = onInstall_ ? onInstall_(GwsWizardModel::installRecord()) : std::nullopt;
    if (refusal) {
        refusal_->setText(*refusal);
        refusal_->show();
        return;
    }
    accept();
}

// Checks start here rather than in the constructor, so a sheet that is built but not shown runs
// none. Show events also arrive when a window comes back, hence the flag: later ones do not
// restart the checks.
void GoogleWorkspaceWizardSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    model_->checkPrerequisites();
}

// accept(), reject() and closing the window all end up here, so one override covers them.
// Cancelling comes first because QDialog::done() emits finished(), and its receivers may delete
// the sheet.
void GoogleWorkspaceWizardSheet::done(int result) {
    model_->cancelChecks();
    QDialog::done(result);
}

}  // namespace qn::ui
