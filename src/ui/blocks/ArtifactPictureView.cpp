/*
 * Loads a block's artifact picture in the background and shows it, or a placeholder while there is
 * none. Showing the widget starts load(), which decodes on a worker through loadArtifactPicture()
 * and then applies the outcome to the widgets after it resumes. Whether the picture or the
 * placeholder is visible follows from one thing, whether picture_ holds an image.
 */
#include "ui/blocks/ArtifactPictureView.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cmath>

#include "app/store/AppStore.h"
#include "core/Background.h"
#include "ui/blocks/BlockWidgets.h"

namespace qn::ui {

PictureLoad loadArtifactPicture(const MediaService::ArtifactReader& readArtifact,
                                const std::optional<QString>& artifactID, QSize bounds) {
    if (!artifactID) return {};
    std::optional<ArtifactRecord> record;
    try {
        record = readArtifact(*artifactID);
    } catch (const std::exception&) {
        // A reader that throws gives the same result as a missing ID or record.
        return {};
    }
    if (!record) return {};
    PictureLoad out;
    // The record exists from here on, so a file that cannot be decoded is reported as none, which
    // makes load() clear the picture.
    out.outcome = PictureLoad::Outcome::none;
    QImageReader reader(record->blobPath);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // When the format does not tell its size up front, no scaling is set and the image is decoded
    // at full size.
    if (size.isValid() && bounds.isValid()) {
        // Orientation may swap the sides; the reader scales before it rotates.
        const bool swapped = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        // A 4000x3000 file turned by 90 degrees is seen as 3000x4000; bounds of 2000x400 reduce
        // that to 300x400, and the reader is given 400x300. Smaller pictures are never enlarged.
        QSize oriented = swapped ? size.transposed() : size;
        if (oriented.width() > bounds.width() || oriented.height() > bounds.height()) {
            oriented.scale(bounds, Qt::KeepAspectRatio);
            reader.setScaledSize(swapped ? oriented.transposed() : oriented);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) return out;
    out.outcome = PictureLoad::Outcome::picture;
    out.image = std::move(image);
    return out;
}

ArtifactPictureView::ArtifactPictureView(AppStore& store, const Block& block, double maxHeightPoints,
                                         Symbol placeholderSymbol, QWidget* parent)
    : QWidget(parent), block_(block), readArtifact_(store.media().artifactReader()), maxHeight_(maxHeightPoints) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* panel = new RoundedPanel(this);
    panel->setObjectName(QStringLiteral("placeholder"));
    panel->setColors(withOpacity(color(ColorRole::secondaryLabel), 0.1));
    placeholder_ = panel;
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(px(12), px(12), px(12), px(12));
    row->setSpacing(px(8));
    auto* symbol = symbolLabel(placeholderSymbol, 15, color(ColorRole::secondaryLabel), panel);
    symbol->setObjectName(QStringLiteral("placeholderSymbol"));
    row->addWidget(symbol);
    placeholderText_ = textLabel(QString(), TextStyle::subheadline, ColorRole::secondaryLabel, panel);
    placeholderText_->setObjectName(QStringLiteral("placeholderLabel"));
    row->addWidget(placeholderText_);
    column->addWidget(panel, 0, Qt::AlignLeft);
    picture_ = new RoundedPicture(maxHeightPoints, this);
    picture_->setObjectName(QStringLiteral("picture"));
    column->addWidget(picture_);
    showState();
}

// Only stores the block: the picture on screen stays until the next load() reads the new artifact
// ID.
void ArtifactPictureView::setBlock(const Block& block) { block_ = block; }

void ArtifactPictureView::setPlaceholderText(const QString& text) { placeholderText_->setText(text); }
void ArtifactPictureView::setBorder(const QColor& border) { picture_->setBorder(border); }

bool ArtifactPictureView::showsPicture() const { return !picture_->image().isNull(); }
const QImage& ArtifactPictureView::image() const { return picture_->image(); }

void ArtifactPictureView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as when a minimised window is
    // restored, and need no new decode.
    if (!event->spontaneous()) load();
}

QCoro::Task<void> ArtifactPictureView::load() {
    QPointer<ArtifactPictureView> self(this);
    // Decode no larger than the widest a card gets and the tallest the view shows.
    const int scale = int(std::ceil(devicePixelRatioF()));
    // Bounds are in device pixels: a ratio of 1.5 is rounded up to 2, doubling both sides.
    const QSize bounds(px(2000) * scale, px(maxHeight_) * scale);
    // The reader, ID and bounds are captured by value, so the worker does not touch the widget,
    // which may change or be destroyed meanwhile.
    auto task = inBackground([read = readArtifact_, id = block_.artifactID, bounds] {
        return loadArtifactPicture(read, id, bounds);
    });
    PictureLoad result = co_await std::move(task);
    // The view can be destroyed while the coroutine is suspended, so this check has to precede any
    // use of a member.
    if (!self) co_return;
    if (result.outcome == PictureLoad::Outcome::picture) {
        // Matches the scale used for the bounds: at 2, an image 800 pixels wide is laid out 400
        // wide.
        result.image.setDevicePixelRatio(scale);
        picture_->setImage(result.image);
    } else if (result.outcome == PictureLoad::Outcome::none) {
        picture_->setImage(QImage());
    }
    ++loadsFinished_;
    // Visibility is updated before the signal, so that listeners find the final state; both happen
    // for every outcome, failures included.
    showState();
    Q_EMIT loaded();
}

void ArtifactPictureView::showState() {
    const bool has = showsPicture();
    placeholder_->setVisible(!has);
    picture_->setVisible(has);
}

}  // namespace qn::ui
