/*
 * Shows how long a reply has been streaming, as a dot and a line of text. The timer, the
 * constructor and the show event all go through refresh, which computes the text anew from the
 * runner's times and the given moment, so a missed tick does no harm. The timer runs only between
 * the show and hide events.
 */
#include "ui/dialog/StreamingProgressCaption.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include "app/runner/AgentRunner.h"
#include "ui/dialog/DialogMessageRow.h"
#include "ui/Dot.h"
#include "ui/TerminalPalette.h"
#include "ui/Timings.h"
#include "ui/dialog/TranscriptText.h"

namespace qn::ui {

QN_SEAM(std::function<QDateTime()>) StreamingProgressCaption::clock() {
    static std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    return now;
}

StreamingProgressCaption::StreamingProgressCaption(AgentRunner* runner, QWidget* parent)
    : QWidget(parent), runner_(runner) {
    setObjectName(QStringLiteral("streamingCaption"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, px(1), 0, px(1));
    row->setSpacing(px(6));
    row->addSpacing(px(22) - px(6));
    row->addWidget(new Dot(term::green(), 5, this), 0, Qt::AlignVCenter);
    text_ = terminalText(QString(), withOpacity(term::dimText(), 0.6), TextStyle::caption2, this, false);
    text_->setWordWrap(false);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    tick_ = new QTimer(this);
    // The first call fetches the clock function and the second asks it for the time, so a replaced
    // clock counts from the next tick on.
    connect(tick_, &QTimer::timeout, this, [this] { refresh(clock()()); });
    refresh(clock()());
}

void StreamingProgressCaption::refresh(const QDateTime& now) {
    // The pointer clears itself when the runner is destroyed; the last text then stays.
    if (!runner_) return;
    text_->setText(streamingCaptionText(runner_->streamStartedAt(), runner_->firstTokenAt(), now));
}

QString StreamingProgressCaption::text() const { return text_->text(); }

void StreamingProgressCaption::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The text may be old after a time hidden, and the first tick comes only after a full
    // interval.
    refresh(clock()());
    tick_->start(timings().captionTickMs);
}

void StreamingProgressCaption::hideEvent(QHideEvent* event) {
    tick_->stop();
    QWidget::hideEvent(event);
}

}  // namespace qn::ui
