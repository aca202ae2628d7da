/*
 * Shows a modal sheet around a drawing canvas and saves its strokes to a card. The canvas reports
 * changes through strokesChanged, and refreshButtons() derives the button states from the canvas
 * and from rendering_. save() copies the strokes, has them rendered to PNG in the background and
 * then hands the bytes to the media service. Success closes the sheet; failure brings back the
 * buttons and shows the error line.
 */
#include "ui/sheets/DrawingSheetView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "app/store/MediaService.h"
#include "core/Background.h"
#include "core/UserWrites.h"
#include "ui/Theme.h"
#include "ui/sheets/DrawingCanvas.h"
#include "ui/sheets/SheetWidgets.h"

namespace qn::ui {

DrawingSheetView::DrawingSheetView(AppStore& store, const QString& cardID, QSizeF canvasSize, QWidget* parent)
    : QDialog(parent), store_(store), cardID_(cardID), canvasSize_(canvasSize) {
    setObjectName(QStringLiteral("drawingSheet"));
    setWindowTitle(QStringLiteral("Drawing"));
    setModal(true);
    // The px(40) is the canvas margin of px(20) on the left and on the right.
    setFixedWidth(static_cast<int>(canvasSize.width()) + px(40));

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    v->addWidget(buildHeader());

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    v->addWidget(line);

    error_ = sheetErrorLine(QStringLiteral("drawingError"), this);
    error_->setContentsMargins(px(20), px(8), px(20), 0);
    v->addWidget(error_);

    canvas_ = new DrawingCanvas(canvasSize, this);
    auto* canvasBox = new QHBoxLayout;
    canvasBox->setContentsMargins(px(20), px(20), px(20), px(20));
    canvasBox->addWidget(canvas_);
    v->addLayout(canvasBox);

    // These connections need the canvas and the header's buttons, so they follow both. Clear
    // reaches refreshButtons() through the canvas's own signal.
    connect(canvas_, &DrawingCanvas::strokesChanged, this, &DrawingSheetView::refreshButtons);
    connect(clear_, &QPushButton::clicked, canvas_, &DrawingCanvas::clear);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(done_, &QPushButton::clicked, this, &DrawingSheetView::save);
    refreshButtons();
}

// "Clear", the title, "Cancel" and "Done" (with the busy mark over it while saving).
QWidget* DrawingSheetView::buildHeader() {
    auto* header = new QWidget(this);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(px(16), px(10), px(16), px(10));
    clear_ = new QPushButton(QStringLiteral("Clear"), header);
    clear_->setObjectName(QStringLiteral("drawingClear"));
    clear_->setFlat(true);
    // Buttons in a dialog are auto-default unless told otherwise; without this, Return could press
    // Clear when it has the focus.
    clear_->setAutoDefault(false);
    h->addWidget(clear_);
    h->addStretch(1);
    auto* title = new QLabel(QStringLiteral("Drawing"), header);
    title->setFont(styleFont(TextStyle::headline, QFont::DemiBold));
    h->addWidget(title);
    h->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), header);
    cancel_->setObjectName(QStringLiteral("drawingCancel"));
    cancel_->setFlat(true);
    cancel_->setAutoDefault(false);
    h->addWidget(cancel_);
    done_ = new QPushButton(QStringLiteral("Done"), header);
    done_->setObjectName(QStringLiteral("drawingDone"));
    done_->setDefault(true);
    h->addWidget(done_);
    // The busy mark lies over the middle of Done while saving.
    spinner_ = new QProgressBar(done_);
    spinner_->setObjectName(QStringLiteral("drawingBusy"));
    // An equal minimum and maximum of 0 turns the bar into a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->hide();
    return header;
}

void DrawingSheetView::refreshButtons() {
    // Clear also counts the stroke being drawn, while Done needs a finished one. During the very
    // first stroke Clear is therefore on and Done is off.
    clear_->setEnabled(!canvas_->strokes().isEmpty() || !canvas_->currentStroke().isEmpty());
    done_->setEnabled(!canvas_->strokes().isEmpty());
    spinner_->setVisible(rendering_);
    if (rendering_) {
        // Half of Done's width, but at least px(14), centred on the button. With Done 100 wide and
        // px(14) below 50, the mark is 50 wide and starts at 25.
        const int w = std::max(px(14), done_->width() / 2);
        spinner_->setGeometry((done_->width() - w) / 2, (done_->height() - px(6)) / 2, w, px(6));
    }
}

void DrawingSheetView::save() {
    if (rendering_ || canvas_->strokes().isEmpty()) return;  // one save at a time
    // Set before the work starts, so that a second call returns at the test above.
    rendering_ = true;
    error_->hide();
    refreshButtons();
    // The lambda captures nothing, because its closure is gone once this statement ends while the
    // coroutine may still be waiting. Parameters are copied into the coroutine and live as long as
    // it does.
    [](QPointer<DrawingSheetView> self, QList<Stroke> strokes, QSizeF size) -> QCoro::Task<void> {
        // Under way until it is stored or said not to be, also while its write waits in the
        // card's line: the program's end waits for it, or names it.
        auto underWay = std::make_shared<UserWrites::Entry>(UserWrites::enter(QStringLiteral("the drawing")));
        // The worker gets its own copy of the strokes, so changes on the canvas during rendering
        // do not reach it.
        auto render = [strokes, size] { return DrawingCanvas::renderPNG(strokes, size); };
        auto task = inBackground(std::move(render));
        const std::optional<QByteArray> png = co_await std::move(task);
        // The sheet may have been destroyed during the wait, and the store reference and card id
        // below are its members.
        if (!self) co_return;
        // A failed encoding stops at the first test, so the media service is not called without
        // bytes.
        const bool stored =
            png && self->store_.media().appendDrawingBlock(self->cardID_, *png, std::move(underWay));
        // Cleared before the signal, so a listener already sees isRendering() as false.
        self->rendering_ = false;
        self->refreshButtons();
        Q_EMIT self->saveFinished(stored);
        if (stored) {
            self->accept();
            co_return;
        }
        // Nothing has cleared the canvas, so the same strokes are there for the next try.
        self->error_->setText(QStringLiteral("The drawing could not be saved. Your strokes are still here; try Done again."));
        self->error_->show();
    }(QPointer<DrawingSheetView>(this), canvas_->strokes(), canvasSize_);
}

}  // namespace qn::ui
