/*
 * Runs the dialog that takes a web address and stores the page's text, with images if wanted.
 * startFetch either hands the address to the store's ingest service, or fetches and converts the
 * page here and then saves at once when it has no images or opens the picker. In the picker,
 * selected_ holds the ticked addresses, and both the save button's text and the saved list are
 * derived from it. The coroutines can outlive the dialog, so they hold a QPointer to it and test
 * that before touching it. The page fetch and the thumbnail requests share one cancel token.
 */
#include "ui/sheets/URLIngestSheetView.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "app/store/IngestService.h"
#include "core/Background.h"
#include "core/Error.h"
#include "ingest/URLIngestor.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/sheets/SheetRules.h"
#include "ui/sheets/SheetWidgets.h"

namespace qn::ui {

namespace {

// Both results of converting a page, returned together so that one background job yields them.
struct Converted {
    QString text;
    QList<QUrl> images;
};

}  // namespace

// ---- thumbnail ---------------------------------------------------------------------------

ImageThumbnail::ImageThumbnail(const QUrl& url, QWidget* parent) : QAbstractButton(parent), url_(url) {
    setObjectName(QStringLiteral("imageThumbnail"));
    // Being checkable, the button flips its own check state before clicked is emitted; the sheet's
    // toggle then sets it to agree with the selection.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(px(130), px(88));
    setToolTip(url.toString());
}

QSize ImageThumbnail::sizeHint() const { return {px(130), px(88)}; }

void ImageThumbnail::setImage(std::optional<QImage> image) {
    // An empty optional is how the loader reports failure, and it switches the placeholder from
    // the arc to the photo symbol.
    state_ = image ? State::loaded : State::failed;
    if (image) image_ = *image;
    update();
}

void ImageThumbnail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The inset leaves room for the outer half of the selection outline, 1.25 wide at scale 1,
    // which the widget's edge would otherwise cut off.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath frame;
    frame.addRoundedRect(r, pxF(6), pxF(6));
    p.save();
    p.setClipPath(frame);
    if (state_ == State::loaded && !image_.isNull()) {
        // Fill the frame, cropping what overflows.
        const QSizeF scaled = QSizeF(image_.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
        // At scale 1 the frame is 127 by 85. A 400 by 200 picture is scaled to 170 by 85 and
        // centred, so 21.5 is clipped off at the left and at the right.
        p.drawImage(QRectF(r.center().x() - scaled.width() / 2, r.center().y() - scaled.height() / 2, scaled.width(),
                           scaled.height()),
                    image_);
    } else {
        p.fillRect(r, withOpacity(color(ColorRole::label, palette()), 0.08));  // the quaternary fill
        const QColor ink = color(ColorRole::tertiaryLabel, palette());
        if (state_ == State::failed) {
            const int size = px(22);
            p.drawPixmap(QPointF(r.center().x() - size / 2.0, r.center().y() - size / 2.0),
                         pixmap(Symbol::photo, size, ink, devicePixelRatioF()));
        } else {
            p.setPen(QPen(ink, pxF(2), Qt::SolidLine, Qt::RoundCap));
            const double d = pxF(12);
            // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise:
            // this starts at the top and covers three quarters of the circle.
            p.drawArc(QRectF(r.center().x() - d / 2, r.center().y() - d / 2, d, d), 90 * 16, -270 * 16);
        }
    }
    // Drops the clip before the outline is drawn. The outline is centred on the frame's edge, so
    // the clip would remove its outer half.
    p.restore();
    if (isChecked()) {
        const QColor accent = color(ColorRole::accent, palette());
        p.setPen(QPen(accent, pxF(2.5)));
        p.setBrush(Qt::NoBrush);
        p.drawPath(frame);
        const int mark = px(16);
        const QRectF at(r.right() - px(4) - mark, r.top() + px(4), mark, mark);
        p.setPen(Qt::NoPen);
        // A white disc keeps the picture from showing through transparent parts of the symbol; it
        // is inset by 2 so that it does not stand out as a rim.
        p.setBrush(Qt::white);
        p.drawEllipse(at.adjusted(2, 2, -2, -2));
        p.drawPixmap(at.topLeft(), pixmap(Symbol::checkmarkCircleFill, mark, accent, devicePixelRatioF()));
    }
}

// ---- sheet -------------------------------------------------------------------------------

URLIngestSheetView::URLIngestSheetView(AppStore& store, QWidget* parent) : QDialog(parent), store_(store) {
    setObjectName(QStringLiteral("urlIngestSheet"));
    setWindowTitle(QStringLiteral("Ingest URL"));
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);
    // The order fixes the page indexes setPhase relies on: 0 is the entry form, 1 the picker.
    pages_->addWidget(buildEntryPage());
    pages_->addWidget(buildPickerPage());
    // The field starts empty and textChanged has not fired yet, so the button's first state is set
    // by hand.
    ingest_->setEnabled(false);
    // Must come after both pages are built, because setPhase uses the widgets they create.
    setPhase(Phase::entry);
    urlField_->setFocus();
}

// Entry form: the address, "Include images from page", the error, the buttons.
QWidget* URLIngestSheetView::buildEntryPage() {
    auto* entry = new QWidget(pages_);
    auto* ev = new QVBoxLayout(entry);
    ev->setContentsMargins(px(20), px(20), px(20), px(20));
    ev->setSpacing(px(14));
    auto* title = new QLabel(QStringLiteral("Ingest URL"), entry);
    title->setFont(styleFont(TextStyle::headline, QFont::DemiBold));
    ev->addWidget(title);
    urlField_ = new QLineEdit(entry);
    urlField_->setObjectName(QStringLiteral("ingestURLField"));
    urlField_->setPlaceholderText(QStringLiteral("https://example.com/articles/field-notes"));
    ev->addWidget(urlField_);
    includeImages_ = new QCheckBox(QStringLiteral("Include images from page"), entry);
    includeImages_->setObjectName(QStringLiteral("ingestIncludeImages"));
    includeImages_->setChecked(true);
    ev->addWidget(includeImages_);
    error_ = sheetErrorLine(QStringLiteral("ingestError"), entry);
    ev->addWidget(error_);
    ev->addLayout(buildEntryButtons(entry));
    connect(urlField_, &QLineEdit::returnPressed, this, &URLIngestSheetView::startFetch);
    connect(urlField_, &QLineEdit::textChanged, this,
            [this] { ingest_->setEnabled(URLIngestRules::canIngest(urlField_->text())); });
    return entry;
}

// "Cancel", the busy bar while fetching, "Ingest".
QHBoxLayout* URLIngestSheetView::buildEntryButtons(QWidget* entry) {
    auto* er = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), entry);
    cancel->setObjectName(QStringLiteral("ingestCancel"));
    // Push buttons in a dialog are auto-default unless told otherwise; without this, Cancel could
    // take over the Return key when focused.
    cancel->setAutoDefault(false);
    er->addWidget(cancel);
    er->addStretch(1);
    spinner_ = new QProgressBar(entry);
    spinner_->setObjectName(QStringLiteral("ingestBusy"));
    // A range of 0 to 0 makes the bar show endless activity instead of a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(px(60), px(8));
    spinner_->hide();
    er->addWidget(spinner_);
    ingest_ = new QPushButton(QStringLiteral("Ingest"), entry);
    ingest_->setObjectName(QStringLiteral("ingestButton"));
    ingest_->setDefault(true);
    er->addWidget(ingest_);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ingest_, &QPushButton::clicked, this, &URLIngestSheetView::startFetch);
    return er;
}

// Image picker: title, count, Select All / None, the thumbnails, the buttons.
QWidget* URLIngestSheetView::buildPickerPage() {
    auto* picker = new QWidget(pages_);
    auto* pv = new QVBoxLayout(picker);
    pv->setContentsMargins(px(20), px(20), px(20), px(20));
    pv->setSpacing(px(12));
    pickerTitle_ = new QLabel(picker);
    pickerTitle_->setObjectName(QStringLiteral("pickerTitle"));
    // The title contains a host or the typed text, which the label would otherwise render as rich
    // text if it looked like markup.
    pickerTitle_->setTextFormat(Qt::PlainText);
    pickerTitle_->setFont(styleFont(TextStyle::headline, QFont::DemiBold));
    pv->addWidget(pickerTitle_);
    foundCaption_ = new QLabel(picker);
    foundCaption_->setObjectName(QStringLiteral("pickerCaption"));
    foundCaption_->setFont(styleFont(TextStyle::caption));
    setTextRole(foundCaption_, ColorRole::secondaryLabel);
    pv->addWidget(foundCaption_);
    pv->addLayout(buildSelectRow(picker));
    pv->addWidget(buildThumbnailGrid(picker));
    pv->addLayout(buildPickerButtons(picker));
    return picker;
}

// "Select All" and "Select None", flat.
QHBoxLayout* URLIngestSheetView::buildSelectRow(QWidget* picker) {
    auto* selectRow = new QHBoxLayout;
    selectRow->setSpacing(px(12));
    auto* all = new QPushButton(QStringLiteral("Select All"), picker);
    all->setObjectName(QStringLiteral("selectAll"));
    auto* none = new QPushButton(QStringLiteral("Select None"), picker);
    none->setObjectName(QStringLiteral("selectNone"));
    for (QPushButton* b : {all, none}) {
        b->setFont(styleFont(TextStyle::caption));
        b->setFlat(true);
        b->setAutoDefault(false);
        selectRow->addWidget(b);
    }
    selectRow->addStretch(1);
    connect(all, &QPushButton::clicked, this, &URLIngestSheetView::selectAll);
    connect(none, &QPushButton::clicked, this, &URLIngestSheetView::selectNone);
    return selectRow;
}

// The scrolling grid the thumbnails go into.
QScrollArea* URLIngestSheetView::buildThumbnailGrid(QWidget* picker) {
    scroll_ = new QScrollArea(picker);
    scroll_->setObjectName(QStringLiteral("pickerScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* gridHolder = new QWidget(scroll_);
    // Installed on gridHolder, which is why grid_->parentWidget() elsewhere gives the widget that
    // owns the thumbnails.
    grid_ = new QGridLayout(gridHolder);
    grid_->setContentsMargins(0, px(4), 0, px(4));
    grid_->setSpacing(px(8));
    grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll_->setWidget(gridHolder);
    return scroll_;
}

// "Cancel", "Text only" and the save button (its text follows the selection).
QHBoxLayout* URLIngestSheetView::buildPickerButtons(QWidget* picker) {
    auto* pr = new QHBoxLayout;
    auto* cancelPicker = new QPushButton(QStringLiteral("Cancel"), picker);
    cancelPicker->setObjectName(QStringLiteral("pickerCancel"));
    cancelPicker->setAutoDefault(false);
    pr->addWidget(cancelPicker);
    pr->addStretch(1);
    textOnly_ = new QPushButton(QStringLiteral("Text only"), picker);
    textOnly_->setObjectName(QStringLiteral("textOnly"));
    textOnly_->setAutoDefault(false);
    pr->addWidget(textOnly_);
    // Created without text; refreshSaveButton fills it in before the picker is shown.
    saveButton_ = new QPushButton(picker);
    saveButton_->setObjectName(QStringLiteral("saveImages"));
    pr->addWidget(saveButton_);
    connect(cancelPicker, &QPushButton::clicked, this, &QDialog::reject);
    connect(textOnly_, &QPushButton::clicked, this, &URLIngestSheetView::saveTextOnly);
    connect(saveButton_, &QPushButton::clicked, this, &URLIngestSheetView::saveSelected);
    return pr;
}

// Asks a running page fetch and the thumbnail requests to stop. A save already handed to the store
// is not given this token and goes on.
URLIngestSheetView::~URLIngestSheetView() { cancel_.cancel(); }

// Brings the widgets in line with the phase, so callers need not touch them. The entry and
// fetching phases share page 0 and differ in what is enabled and visible.
void URLIngestSheetView::setPhase(Phase phase) {
    phase_ = phase;
    const bool fetching = phase == Phase::fetching;
    pages_->setCurrentIndex(phase == Phase::pickingImages ? 1 : 0);
    urlField_->setEnabled(!fetching);
    includeImages_->setEnabled(!fetching);
    ingest_->setVisible(!fetching);
    spinner_->setVisible(fetching);
    // The width is fixed first, 560 points for the picker and 420 otherwise, and adjustSize then
    // finds the height that goes with it.
    setFixedWidth(px(phase == Phase::pickingImages ? kPickerWidth : kEntryWidth));
    adjustSize();
    // Emitted last, so that a listener finds the sheet already in its new state.
    Q_EMIT phaseChanged(phase);
}

// Checks the address, then starts one of two coroutines and returns without waiting. An address
// that does not parse leaves the sheet in the entry phase with the error shown.
void URLIngestSheetView::startFetch() {
    // A further Return, click or outside call during a fetch, or once the picker is open, is
    // ignored here.
    if (phase_ != Phase::entry) return;
    const QString trimmed = URLIngestRules::trimmed(urlField_->text());
    if (trimmed.isEmpty()) return;
    const auto url = URLIngestRules::parse(trimmed);
    if (!url) {
        error_->setText(URLIngestRules::invalidURLText());
        error_->show();
        return;
    }
    error_->hide();
    // Kept for the picker's title and for the later save, so both use the address that was fetched
    // and not the field's current text.
    trimmedURL_ = trimmed;
    setPhase(Phase::fetching);
    if (!includeImages_->isChecked()) {
        // The lambda captures nothing on purpose: captures would die with the closure at the end
        // of this statement, while parameters live in the coroutine's frame until it finishes.
        [](QPointer<URLIngestSheetView> self, AppStore* store, QString text) -> QCoro::Task<void> {
            auto task = store->ingest().ingestURL(text);
            const std::optional<QString> failure = co_await std::move(task);
            // The store's ingest gets no cancel token, so it may finish after the sheet is gone;
            // its result then has nowhere to be shown.
            if (!self) co_return;
            if (failure) {
                self->showFailure(*failure);
                co_return;
            }
            self->accept();
        }(QPointer<URLIngestSheetView>(this), &store_, trimmed);
        return;
    }
    [](QPointer<URLIngestSheetView> self, AppStore* store, FetchGuard guard, QUrl address, QString text,
       CancelToken cancel) -> QCoro::Task<void> {
        // The page's ingest is under way from here until the picker shows (the user then
        // picks, or not) or the store's ingest holds its own: the program's end waits for
        // it, or names it.
        UserWrites::Entry underWay = IngestService::ingestUnderWay(text);
        URLIngestor::Page page;
        const URLIngestor ingestor(std::move(guard));  // in the frame: the fetch outlives this statement
        // Cancellation is caught ahead of the general handler, so that it ends quietly instead of
        // being reported as an error.
        try {
            auto fetch = ingestor.fetchHTML(address, cancel);
            page = co_await std::move(fetch);
        } catch (const CancelledError&) {
            co_return;  // the sheet was closed: nothing was asked for any more
        } catch (const std::exception& e) {
            // Said in the sheet, and by an end that was waiting for the ingest.
            underWay.fail(errorText(e));
            if (self) self->showFailure(errorText(e));
            co_return;
        }
        // A large page converts on a worker thread; the window stays responsive.
        auto convert = [html = page.html, base = page.finalURL] {
            // The closure owns copies of the HTML and the base address, so the worker thread reads
            // nothing from the sheet or from this frame.
            return Converted{URLIngestor::stripHTML(html), URLIngestor::extractImageURLs(html, base)};
        };
        auto converting = inBackground(std::move(convert));
        const Converted converted = co_await std::move(converting);
        if (converted.images.isEmpty()) {
            // Saved even when the sheet was closed meanwhile.
            auto save = store->ingest().ingestURLFetched(text, converted.text, {});
            // The store's task has already been created and started on the line above, so
            // releasing this entry now leaves no gap in which the ingest is unaccounted for.
            underWay.leave();
            co_await std::move(save);
            if (self) self->accept();
            co_return;
        }
        // Unlike a page without images, this one still needs the user's choice, so nothing is
        // stored once the sheet is gone.
        if (!self) co_return;
        self->showPicker(converted.text, converted.images);
    }(QPointer<URLIngestSheetView>(this), &store_, store_.ingest().fetchGuard(), *url, trimmed, cancel_);
}

// The typed address stays in the field for another try. The error is shown before setPhase so that
// the resize there makes room for it.
void URLIngestSheetView::showFailure(const QString& why) {
    error_->setText(why);
    error_->show();
    setPhase(Phase::entry);
}

void URLIngestSheetView::showPicker(const QString& text, const QList<QUrl>& urls) {
    pageText_ = text;
    imageURLs_ = urls;
    // Everything starts ticked. The set merges repeated addresses while imageURLs_ keeps them, so
    // equal images share one tick.
    selected_ = QSet<QUrl>(urls.begin(), urls.end());
    pickerTitle_->setText(URLIngestRules::pickerTitle(trimmedURL_));
    foundCaption_->setText(URLIngestRules::foundCaption(urls.size()));
    // Deleting the widgets also takes them out of the grid. Requests still running for them hold
    // QPointers, which become null.
    qDeleteAll(thumbnails_);
    thumbnails_.clear();
    // The 40 is the two side margins, and one gap of 8 is added because n columns have n - 1 gaps.
    // At scale 1 this is 528 / 138, which gives 3 columns; the maximum keeps the divisor below
    // from being zero.
    const int columns = std::max(1, (px(kPickerWidth) - px(40) + px(8)) / (px(130) + px(8)));
    for (qsizetype i = 0; i < urls.size(); ++i) {
        auto* thumb = new ImageThumbnail(urls.at(i), grid_->parentWidget());
        thumb->setChecked(true);
        // A copy for the click handler, since urls refers to a list that belongs to the calling
        // coroutine and is gone by the time of a click.
        const QUrl u = urls.at(i);
        connect(thumb, &QAbstractButton::clicked, this, [this, u] { toggle(u); });
        // Fills row by row: with 3 columns, index 7 goes to row 2, column 1.
        grid_->addWidget(thumb, static_cast<int>(i / columns), static_cast<int>(i % columns));
        thumbnails_.append(thumb);
    }
    refreshSaveButton();
    // As tall as the grid, at most 320 points; longer grids scroll.
    scroll_->setFixedHeight(std::min(px(320), grid_->parentWidget()->sizeHint().height()));
    // Comes after the texts and the scroll height are set, because setPhase sizes the window from
    // them.
    setPhase(Phase::pickingImages);
    // Started last, so the picker appears at once with placeholders and the pictures arrive later.
    loadThumbnails();
}

void URLIngestSheetView::loadThumbnails() {
    // Set to the full number before the first request starts. Counting up in the loop could reach
    // zero early if a request ended at once.
    thumbnailsPending_ = static_cast<int>(thumbnails_.size());
    for (ImageThumbnail* thumb : thumbnails_) {
        [](QPointer<URLIngestSheetView> self, QPointer<ImageThumbnail> target, FetchGuard guard, QUrl url,
           CancelToken cancel) -> QCoro::Task<void> {
            std::optional<QImage> image;
            // Whatever goes wrong inside leaves image empty and falls through to the lines below,
            // so a failed request is counted like a successful one.
            try {
                FetchOptions options;
                options.userAgent = URLIngestor::userAgent();
                options.maxBytes = kMaxThumbnailBytes;
                options.tooLargeText = QStringLiteral("the image is too large");
                auto get = guard.get(url, options, cancel);
                const FetchResponse response = co_await std::move(get);
                // Other statuses skip decoding, because their body is not the wanted picture; the
                // thumbnail is then marked failed.
                if (response.status >= 200 && response.status < 300) {
                    // Decoding runs on a worker thread, which QImage allows. The target of 520 by
                    // 352 is four times the thumbnail's points: a 2000 by 1000 picture becomes 704
                    // by 352, covering the target with its proportions kept.
                    auto decode = [bytes = response.body]() -> std::optional<QImage> {
                        QImage img;
                        if (!img.loadFromData(bytes)) return std::nullopt;
                        // Kept small: the thumbnail is 130 by 88 points.
                        return img.scaled(520, 352, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                    };
                    auto decoding = inBackground(std::move(decode));
                    image = co_await std::move(decoding);
                }
            } catch (const std::exception&) {
                // Refused, too large, unreachable or cancelled: the placeholder stays.
            }
            if (target) target->setImage(image);
            // The test of self comes first, so a destroyed sheet's counter is not touched. The
            // request that brings the count to zero emits the signal, whether or not it got a
            // picture.
            if (self && --self->thumbnailsPending_ == 0) Q_EMIT self->thumbnailsSettled();
        }(QPointer<URLIngestSheetView>(this), QPointer<ImageThumbnail>(thumb), store_.ingest().fetchGuard(), thumb->url(),
          cancel_);
    }
}

// Changes selected_ first and then makes the buttons follow it, so a click and a direct call end
// in the same state.
void URLIngestSheetView::toggle(const QUrl& url) {
    if (selected_.contains(url))
        selected_.remove(url);
    else
        selected_.insert(url);
    // Does not stop at the first match, because a repeated address has several thumbnails.
    // setChecked does not emit clicked, so this cannot call toggle again.
    for (ImageThumbnail* t : thumbnails_)
        if (t->url() == url) t->setChecked(selected_.contains(url));
    refreshSaveButton();
}

void URLIngestSheetView::selectAll() {
    // Rebuilt from the found list, so the result does not depend on what was ticked before.
    selected_ = QSet<QUrl>(imageURLs_.begin(), imageURLs_.end());
    for (ImageThumbnail* t : thumbnails_) t->setChecked(true);
    refreshSaveButton();
}

void URLIngestSheetView::selectNone() {
    // An empty selection is allowed; the save button then reads "Save text only".
    selected_.clear();
    for (ImageThumbnail* t : thumbnails_) t->setChecked(false);
    refreshSaveButton();
}

void URLIngestSheetView::refreshSaveButton() {
    // Counts the list that saveSelected would pass on, not the set. With three images found, two
    // of them the same address, and all ticked, the text says 3 while the set holds 2.
    saveButton_->setText(URLIngestRules::saveButtonText(URLIngestRules::tickedInOrder(imageURLs_, selected_).size()));
    saveButton_->setDefault(true);
}

// An empty list stores the text alone and leaves the ticks as they are.
void URLIngestSheetView::saveTextOnly() { save({}); }

void URLIngestSheetView::saveSelected() { save(URLIngestRules::tickedInOrder(imageURLs_, selected_)); }

// Both save actions end here. The address, text and list are copied into the coroutine, so the
// save can finish without the sheet.
void URLIngestSheetView::save(QStringList images) {
    if (saving_ || phase_ != Phase::pickingImages) return;  // one save per sheet
    // Never set back, so a second click while the store is working starts nothing.
    saving_ = true;
    // Requests cut short here end through their catch block and show the failed placeholder; the
    // save below does not use the token.
    cancel_.cancel();  // thumbnails are no longer needed
    [](QPointer<URLIngestSheetView> self, AppStore* store, QString address, QString text,
       QStringList chosen) -> QCoro::Task<void> {
        auto task = store->ingest().ingestURLFetched(address, text, chosen);
        co_await std::move(task);
        // The sheet closes after the store's task has ended, and stays in the picker phase until
        // then.
        if (self) self->accept();
    }(QPointer<URLIngestSheetView>(this), &store_, trimmedURL_, pageText_, images);
}

}  // namespace qn::ui
