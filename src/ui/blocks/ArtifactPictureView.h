#pragma once

#include <QImage>
#include <QWidget>
#include <QCoro/QCoroTask>
#include <memory>

#include "app/store/MediaService.h"
#include "blocks/Block.h"
#include "ui/Icons.h"

class QLabel;

namespace qn {
class AppStore;
}

namespace qn::ui {

class RoundedPicture;

// What reading a block's picture found.
struct PictureLoad {
    enum class Outcome {
        keep,     // no artifact id, a database error or no artifact row: leave the view as it is
        picture,  // the decoded picture
        none,     // the file is missing, unreadable, not a picture or too large to decode
    };
    Outcome outcome = Outcome::keep;
    QImage image;
};

// Reads the picture of artifact `artifactID` with QImageReader (orientation applied),
// decoded no larger than `bounds` (aspect kept). Blocking: run it off the main thread.
PictureLoad loadArtifactPicture(const MediaService::ArtifactReader& readArtifact,
                                const std::optional<QString>& artifactID, QSize bounds);

// The shared body of the photo and drawing views: a labelled placeholder until the
// picture is read, then the picture. The picture is read off the main thread each time
// the view comes on screen.
class ArtifactPictureView : public QWidget {
    Q_OBJECT
public:
    void setBlock(const Block& block);
    bool showsPicture() const;
    const QImage& image() const;
    // The number of reads finished (tests wait on it).
    int loadsFinished() const { return loadsFinished_; }

Q_SIGNALS:
    void loaded();

protected:
    ArtifactPictureView(AppStore& store, const Block& block, double maxHeightPoints, Symbol placeholderSymbol,
                        QWidget* parent);
    void setPlaceholderText(const QString& text);
    void setBorder(const QColor& border);
    void showEvent(QShowEvent* event) override;

    Block block_;

private:
    QCoro::Task<void> load();
    void showState();

    MediaService::ArtifactReader readArtifact_;
    double maxHeight_;
    QWidget* placeholder_;
    QLabel* placeholderText_;
    RoundedPicture* picture_;
    int loadsFinished_ = 0;
};

}  // namespace qn::ui
