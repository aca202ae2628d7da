#pragma once

#include <QAbstractButton>

#include "app/catalog/CatalogEntry.h"

class QHBoxLayout;
class QLabel;

namespace qn::ui {

// `text` wrapped at `width` pixels into at most `lines` lines, the last one ending in an
// ellipsis when the rest does not fit.
QString elideToLines(const QString& text, const QFont& font, int width, int lines);

// The colour of a trust badge: orange, blue or the secondary text colour.
QColor trustColor(MCPTrust trust, const QPalette& palette);

// The tile of one catalog entry: emoji (with a green tick once installed), name, tagline
// and trust badge on a rounded ground that takes the accent tint under the pointer. The
// whole tile is one button; it is disabled once the entry is installed, and its tooltip
// reads "Set up <name>" or "<name> is installed".
class CatalogCard : public QAbstractButton {
    Q_OBJECT
public:
    CatalogCard(const CatalogEntry& entry, bool installed, QWidget* parent = nullptr);

    const CatalogEntry& entry() const { return entry_; }
    bool isInstalled() const { return installed_; }
    void setInstalled(bool installed);
    bool isHovered() const { return hovered_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QHBoxLayout* buildTopRow();
    QLabel* buildName();
    QLabel* buildTagline();
    QHBoxLayout* buildTrustBadge();
    void refresh();

    CatalogEntry entry_;
    bool installed_ = false;
    bool hovered_ = false;
    QWidget* tick_ = nullptr;
    QLabel* tagline_ = nullptr;
    QLabel* badgeIcon_ = nullptr;
    QLabel* badgeText_ = nullptr;
};

}  // namespace qn::ui
