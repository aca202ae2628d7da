/*
 * Builds one row from its own copy of the update, in the order it appears on screen: symbol,
 * headline, notes or blank room, then the two buttons. The download button sends the stored
 * address through openDownload(); the dismiss button calls the checker. Neither click hides the
 * banner here. The tinted background is painted by hand under the child widgets.
 */
#include "ui/UpdateBannerView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "app/update/UpdateChecker.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/WindowTitle.h"

namespace qn::ui {

UpdateBannerView::UpdateBannerView(const UpdateInfo& update, UpdateChecker& updater, QWidget* parent)
    : QWidget(parent), update_(update), download_(new QPushButton(QStringLiteral("Download \u2192"), this)),
      close_(new QToolButton(this)) {
    setObjectName(QStringLiteral("updateBanner"));
    setFixedHeight(px(kHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(px(12), 0, px(12), 0);
    row->setSpacing(px(10));

    auto* symbol = new QLabel(this);
    // The line height of the caption font, so the symbol is as tall as the headline beside it.
    const int iconPx = QFontMetrics(styleFont(TextStyle::caption)).height();
    symbol->setPixmap(pixmap(Symbol::arrowDownCircleFill, iconPx, color(ColorRole::green, palette()), devicePixelRatioF()));
    row->addWidget(symbol);

    // Both values go in by one arg() call, so a "%1" inside the version would stay as it is.
    auto* headline = new QLabel(QStringLiteral("%1 %2 is available").arg(QLatin1String(kProductName), update.version), this);
    headline->setObjectName(QStringLiteral("updateHeadline"));
    headline->setTextFormat(Qt::PlainText);
    headline->setFont(styleFont(TextStyle::caption, QFont::Medium));
    row->addWidget(headline);

    addReleaseNotes(row);

    download_->setObjectName(QStringLiteral("updateDownload"));
    download_->setFont(styleFont(TextStyle::caption));
    download_->setCursor(Qt::PointingHandCursor);
    row->addWidget(download_);
    connect(download_, &QPushButton::clicked, this, [this] { openDownload(update_.downloadURL); });

    row->addWidget(buildDismissButton(updater));
}

// The release notes on one line after a dot, or the room they would take.
void UpdateBannerView::addReleaseNotes(QHBoxLayout* row) {
    if (!update_.releaseNotes.isEmpty()) {
        auto* dot = new QLabel(QStringLiteral("\u00b7"), this);
        dot->setFont(styleFont(TextStyle::caption));
        setTextRole(dot, ColorRole::secondaryLabel);
        row->addWidget(dot);
        auto* notes = new QLabel(this);
        notes->setObjectName(QStringLiteral("updateNotes"));
        notes->setTextFormat(Qt::PlainText);
        notes->setFont(styleFont(TextStyle::caption));
        setTextRole(notes, ColorRole::secondaryLabel);
        // One line: line breaks become blanks and the rest is elided on resize.
        QString oneLine = update_.releaseNotes;
        oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
        notes->setText(oneLine);
        notes->setToolTip(update_.releaseNotes);
        // Ignored keeps the length of the text out of the layout's width, so long notes cannot
        // widen the window; the stretch of 1 below hands them the spare width instead.
        notes->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        notes->setMinimumWidth(px(40));
        row->addWidget(notes, 1);
    } else {
        // Takes the spare width in place of the notes, so the buttons stay at the right end.
        row->addStretch(1);
    }
}

// The cross that dismisses this update.
QToolButton* UpdateBannerView::buildDismissButton(UpdateChecker& updater) {
    close_->setObjectName(QStringLiteral("updateDismiss"));
    close_->setAutoRaise(true);
    const int closePx = QFontMetrics(styleFont(TextStyle::caption2)).height();
    close_->setIcon(QIcon(pixmap(Symbol::xmark, closePx, color(ColorRole::secondaryLabel, palette()), devicePixelRatioF())));
    close_->setIconSize(QSize(closePx, closePx));
    close_->setToolTip(QStringLiteral("Dismiss"));
    // Dismissing hides the banner: the checker's change reaches the root view.
    QPointer<UpdateChecker> checker(&updater);
    // The checker is not owned here: the guarded pointer turns null when it is destroyed, and a
    // later click does nothing.
    connect(close_, &QToolButton::clicked, this, [checker] {
        if (checker) checker->dismiss();
    });
    return close_;
}

bool UpdateBannerView::openDownload(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // Any other scheme, such as file or mailto, returns false before the desktop is asked to open
    // it.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return false;
    return QDesktopServices::openUrl(url);
}

void UpdateBannerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Green at 12 % over the window.
    p.fillRect(rect(), color(ColorRole::windowBackground, palette()));
    // Needs the opaque fill first, as it only tints: a channel of 255 in the window and 0 in the
    // green ends near 224.
    p.fillRect(rect(), withOpacity(color(ColorRole::green, palette()), 0.12));
}

}  // namespace qn::ui
