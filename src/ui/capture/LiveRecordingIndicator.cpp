/*
 * Shows a pulsing dot, a running time and a button that opens the recording window through
 * CaptureStart's replaceable action. It never looks at the session: the time is a count of timer
 * ticks, reset and started by the show event and stopped by the hide event. The red of the time is
 * set on the label itself and renewed when the palette changes.
 */
#include "ui/capture/LiveRecordingIndicator.h"

#include <QEvent>
#include <QHBoxLayout>

#include "ui/MonospaceFont.h"
#include "ui/Theme.h"
#include "ui/Timings.h"
#include "ui/capture/CaptureColors.h"
#include "ui/capture/CaptureRules.h"
#include "ui/capture/CaptureStart.h"
#include "ui/capture/PulsingDot.h"

namespace qn::ui {

LiveRecordingIndicator::LiveRecordingIndicator(QWidget* parent)
    : QWidget(parent),
      dot_(new PulsingDot(recordingRed(palette()), 7, this)),
      time_(new QLabel(this)),
      show_(new QPushButton(QStringLiteral("Show"), this)) {
    setObjectName(QStringLiteral("liveRecordingIndicator"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(6));
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    time_->setObjectName(QStringLiteral("indicatorElapsed"));
    QFont mono = fixedPitchFont();
    const QFont caption = styleFont(TextStyle::caption);
    // A font sized in points reports a pixel size of -1, so whichever unit the caption uses is the
    // one copied.
    if (caption.pixelSize() > 0) {
        mono.setPixelSize(caption.pixelSize());
    } else {
        mono.setPointSizeF(caption.pointSizeF());
    }
    mono.setBold(true);
    time_->setFont(mono);
    time_->setText(ui::elapsedText(0));
    row->addWidget(time_, 0, Qt::AlignVCenter);
    show_->setObjectName(QStringLiteral("indicatorShow"));
    show_->setFont(styleFont(TextStyle::footnote));
    show_->setAutoDefault(false);
    show_->setToolTip(QStringLiteral("Show the Live Recording window"));
    row->addWidget(show_, 0, Qt::AlignVCenter);
    connect(show_, &QPushButton::clicked, this, [] {
        // The action can be replaced, and an empty one is skipped.
        if (const auto& open = CaptureStart::openWindowAction()) open();
    });
    connect(&ticker_, &QTimer::timeout, this, [this] {
        // One tick counts as one second, whatever interval the timings give.
        ++elapsed_;
        time_->setText(ui::elapsedText(elapsed_));
    });
    recolour();
}

QString LiveRecordingIndicator::elapsedText() const { return time_->text(); }

void LiveRecordingIndicator::showEvent(QShowEvent*) {
    // The count measures how long the indicator has been on screen.
    elapsed_ = 0;
    time_->setText(ui::elapsedText(0));
    ticker_.start(timings().recordingTickMs);
}

void LiveRecordingIndicator::hideEvent(QHideEvent*) { ticker_.stop(); }

void LiveRecordingIndicator::changeEvent(QEvent* event) {
    // The label holds its own text colour, so a new palette does not reach it by inheritance.
    if (event->type() == QEvent::PaletteChange) recolour();
    QWidget::changeEvent(event);
}

void LiveRecordingIndicator::recolour() {
    QPalette p = time_->palette();
    p.setColor(QPalette::WindowText, recordingRed(palette()));
    time_->setPalette(p);
}

}  // namespace qn::ui
