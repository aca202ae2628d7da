#pragma once

#include <QWidget>

#include "blocks/Block.h"
#include "ui/blocks/MapSearchRules.h"

class QToolButton;
class QUrl;
class QVBoxLayout;

namespace qn {
class AppStore;
}

namespace qn::ui {

class MapCanvas;

// A "map_search" block in the card editor: a framed panel with the search and its
// count, a small static map with one marker per place, and the numbered places (the
// first three until expanded), each with a button opening it on a web map. Changes
// nothing; the expansion survives a changed block.
class MapSearchBlockView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMapHeight = 180;

    MapSearchBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);

    void setBlock(const Block& block);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    MapCanvas* canvas() const { return canvas_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    QWidget* buildHeader();
    MapCanvas* buildMap(const QList<MapSearchResult>& results);
    void addResultRows(QVBoxLayout* v, const QList<MapSearchResult>& results);
    QWidget* buildResultRow(const MapSearchResult& r, qsizetype i);
    QToolButton* buildOpenButton(const QUrl& url, QWidget* row);
    QWidget* buildToggle(qsizetype resultCount);

    AppStore& store_;
    Block block_;
    bool expanded_ = false;
    QWidget* content_ = nullptr;
    MapCanvas* canvas_ = nullptr;
};

}  // namespace qn::ui
