/*
 * Shows three permission rows, each with a Request button or a mark for the known outcome, and the
 * alert that offers a restart. A Request click only calls the OnboardingState; the answer comes
 * back through permissionsChanged, on which sync() redraws the rows and opens or closes the alert.
 * The alert's buttons report to the state in turn, so the state's restart flag and the alert are
 * kept in step from both sides.
 */
#include "ui/onboarding/PermissionsStep.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/Theme.h"
#include "ui/onboarding/OnboardingLook.h"

namespace qn::ui {

PermissionsStep::PermissionsStep(OnboardingState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("permissionsStep"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(px(40), px(12), px(40), px(12));
    column->setSpacing(px(18));
    auto* title = new QLabel(QStringLiteral("Permissions"), this);
    title->setFont(styleFont(TextStyle::title2, QFont::Bold));
    column->addWidget(title);

    mic_ = addRow(column, QStringLiteral("microphone"), Symbol::micFill, QStringLiteral("Microphone"),
                  QStringLiteral("For audio recording blocks. Needs an input source on the sound server."),
                  [this] { state_.requestMic(); });
    speech_ = addRow(column, QStringLiteral("speech"), Symbol::waveform, QStringLiteral("Speech Recognition"),
                     QStringLiteral("For transcribing audio blocks, on this computer."), [this] { state_.requestSpeech(); });
    screen_ = addRow(column, QStringLiteral("screenRecording"), Symbol::rectangleOnRectangle,
                     QStringLiteral("Screen Recording"),
                     QStringLiteral("For recording audio from other apps through the sound server. Orvex Razi will "
                                    "need to restart to activate this."),
                     [this] { state_.requestScreenCapture(); });
    column->addStretch(1);

    connect(&state_, &OnboardingState::permissionsChanged, this, &PermissionsStep::sync);
    // Shows the statuses the state already holds, since the signal reports only later changes.
    sync();
}

// Builds one row from left to right: icon, title over detail text, Request button, outcome mark.
// Button and mark are both created here and returned, so that syncRow() can later swap them; the
// caller must run sync() before the row is right.
PermissionsStep::Row PermissionsStep::addRow(QVBoxLayout* column, const QString& name, Symbol icon, const QString& title,
                                             const QString& detail, std::function<void()> action) {
    auto* rowWidget = new QWidget(this);
    rowWidget->setObjectName(QStringLiteral("permission-") + name);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(12));
    QLabel* symbol = symbolLabel(icon, 17, color(ColorRole::secondaryLabel, palette()), rowWidget);
    // A fixed icon column makes the texts of all three rows start at the same place, whatever the
    // width of the symbol.
    symbol->setFixedWidth(px(32));
    symbol->setAlignment(Qt::AlignCenter);
    row->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(px(2));
    auto* titleLabel = new QLabel(title, rowWidget);
    titleLabel->setFont(styleFont(TextStyle::body, QFont::Bold));
    texts->addWidget(titleLabel);
    auto* detailLabel = new QLabel(detail, rowWidget);
    detailLabel->setFont(styleFont(TextStyle::caption));
    detailLabel->setWordWrap(true);
    setTextRole(detailLabel, ColorRole::secondaryLabel);
    texts->addWidget(detailLabel);
    row->addLayout(texts, 1);

    Row out;
    out.request = new QPushButton(QStringLiteral("Request"), rowWidget);
    out.request->setObjectName(QStringLiteral("request"));
    out.request->setAutoDefault(false);
    out.request->setFont(styleFont(TextStyle::callout));
    // With the step as context object, the connection ends when the step is destroyed, so the
    // captured pointer in the action is not used after that.
    connect(out.request, &QPushButton::clicked, this, std::move(action));
    row->addWidget(out.request);
    out.mark = new QLabel(rowWidget);
    out.mark->setObjectName(QStringLiteral("mark"));
    row->addWidget(out.mark);
    column->addWidget(rowWidget);
    return out;
}

// Exactly one of the two widgets is visible: the button while the status is unknown, the mark once
// it is granted or denied. A denied row therefore offers no second Request until its status
// returns to unknown.
void PermissionsStep::syncRow(const Row& row, PermissionStatus status) {
    row.request->setVisible(status == PermissionStatus::unknown);
    row.mark->setVisible(status != PermissionStatus::unknown);
    if (status == PermissionStatus::granted) {
        setSymbolPixmap(row.mark, Symbol::checkmarkCircleFill, 16, color(ColorRole::green, palette()));
        row.mark->setToolTip(QStringLiteral("Granted"));
    } else if (status == PermissionStatus::denied) {
        setSymbolPixmap(row.mark, Symbol::xmarkCircleFill, 16, onboardingRed());
        row.mark->setToolTip(QStringLiteral("Denied"));
    }
}

void PermissionsStep::sync() {
    syncRow(mic_, state_.micStatus());
    syncRow(speech_, state_.speechStatus());
    syncRow(screen_, state_.screenCaptureStatus());

    // sync() runs on every permission change, so the check of alert_ keeps a second alert from
    // opening over the first while the flag stays set.
    if (state_.showRestartPrompt() && !alert_) {
        alert_ = new QMessageBox(QMessageBox::Information, QStringLiteral("Restart required"),
                                 QStringLiteral("Restart required"), QMessageBox::NoButton, this);
        alert_->setObjectName(QStringLiteral("restartAlert"));
        alert_->setInformativeText(QStringLiteral(
            "Orvex Razi needs to restart to activate Screen Recording permission. System audio recording (and any "
            "tools that capture from other apps) won't work until you restart."));
        QPushButton* restart = alert_->addButton(QStringLiteral("Restart Orvex Razi"), QMessageBox::AcceptRole);
        restart->setObjectName(QStringLiteral("restartNow"));
        QPushButton* later = alert_->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        later->setObjectName(QStringLiteral("later"));
        alert_->setDefaultButton(restart);
        // Escape counts as Later, so only the restart button itself leads to a restart.
        alert_->setEscapeButton(later);
        // The box deletes itself after closing; alert_ is a QPointer, so it becomes null by then
        // instead of dangling.
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        connect(alert_, &QMessageBox::finished, this, [this, restart](int) {
            // Either button closes the alert; only one restarts.
            const bool restarting = alert_ && alert_->clickedButton() == restart;
            // Cleared after the clicked button has been read, but before the state is called: if
            // that call emits permissionsChanged, sync() must not find the finished alert and
            // close it again.
            alert_ = nullptr;
            if (restarting) {
                state_.restartNow();
            } else {
                state_.dismissRestartPrompt();
            }
        });
        // open() returns at once, unlike exec(), so the result arrives through the finished
        // handler and the constructor or signal that led here is not held up.
        alert_->open();
    } else if (!state_.showRestartPrompt() && alert_) {
        // The flag was dropped while the alert was still up. Closing it this way also ends in the
        // finished handler, on the branch that dismisses.
        alert_->close();
    }
}

}  // namespace qn::ui
