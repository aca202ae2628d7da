#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QImage>
#include <QList>
#include <QSet>
#include <QUrl>
#include <optional>

#include "core/Cancel.h"

class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace qn {
class AppStore;
}

namespace qn::ui {

// One image of the picker: 130 by 88 points, the picture filling it (or a placeholder
// while it loads and when it cannot be had); ticked ones carry an accent outline and a
// check mark. A click toggles it.
class ImageThumbnail : public QAbstractButton {
    Q_OBJECT
public:
    enum class State { loading, loaded, failed };
    ImageThumbnail(const QUrl& url, QWidget* parent = nullptr);
    const QUrl& url() const { return url_; }
    State state() const { return state_; }
    void setImage(std::optional<QImage> image);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QUrl url_;
    State state_ = State::loading;
    QImage image_;
};

// The "Ingest URL" sheet: an address and "Include images from page". Without images the
// central state fetches and stores the page. With images the sheet fetches the page
// itself through the fetch guard, converts it off the main thread, and offers the
// page's images (their thumbnails fetched through the guard as well) to pick before
// the text and the picked images are stored.
class URLIngestSheetView : public QDialog {
    Q_OBJECT
public:
    enum class Phase { entry, fetching, pickingImages };
    static constexpr double kEntryWidth = 420;
    static constexpr double kPickerWidth = 560;
    // The largest thumbnail image fetched.
    static constexpr qint64 kMaxThumbnailBytes = 16 * 1024 * 1024;

    explicit URLIngestSheetView(AppStore& store, QWidget* parent = nullptr);
    ~URLIngestSheetView() override;

    Phase phase() const { return phase_; }
    void startFetch();
    // Picker actions.
    void selectAll();
    void selectNone();
    void toggle(const QUrl& url);
    void saveTextOnly();
    void saveSelected();
    const QSet<QUrl>& selectedImages() const { return selected_; }
    const QList<QUrl>& imageURLs() const { return imageURLs_; }

Q_SIGNALS:
    void phaseChanged(Phase phase);
    // Every thumbnail request has ended.
    void thumbnailsSettled();

private:
    QWidget* buildEntryPage();
    QHBoxLayout* buildEntryButtons(QWidget* entry);
    QWidget* buildPickerPage();
    QHBoxLayout* buildSelectRow(QWidget* picker);
    QScrollArea* buildThumbnailGrid(QWidget* picker);
    QHBoxLayout* buildPickerButtons(QWidget* picker);
    void setPhase(Phase phase);
    // Back to the form, with why the page could not be ingested under it.
    void showFailure(const QString& why);
    void showPicker(const QString& text, const QList<QUrl>& urls);
    void loadThumbnails();
    void save(QStringList images);
    void refreshSaveButton();

    AppStore& store_;
    Phase phase_ = Phase::entry;
    QString trimmedURL_;
    QString pageText_;
    QList<QUrl> imageURLs_;
    QSet<QUrl> selected_;
    QList<ImageThumbnail*> thumbnails_;
    bool saving_ = false;
    int thumbnailsPending_ = 0;
    CancelToken cancel_;

    QStackedWidget* pages_;
    QLineEdit* urlField_;
    QCheckBox* includeImages_;
    QLabel* error_;
    QPushButton* ingest_;
    QProgressBar* spinner_;
    QLabel* pickerTitle_;
    QLabel* foundCaption_;
    QGridLayout* grid_;
    QScrollArea* scroll_;
    QPushButton* textOnly_;
    QPushButton* saveButton_;
};

}  // namespace qn::ui
