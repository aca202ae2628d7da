/*
 * Adapts the shared artifact picture view to drawings by giving it a height limit, symbol,
 * placeholder and faint border; showing and updating the picture stays with the base class.
 */
#include "ui/blocks/DrawingBlockView.h"

#include "ui/Theme.h"

namespace qn::ui {

DrawingBlockView::DrawingBlockView(AppStore& store, const QString&, const Block& block, QWidget* parent)
    : ArtifactPictureView(store, block, 300, Symbol::pencilTip, parent) {
    setObjectName(QStringLiteral("drawingBlockView"));
    setPlaceholderText(QStringLiteral("Drawing"));
    setBorder(withOpacity(color(ColorRole::secondaryLabel), 0.2));
}

void DrawingBlockView::setBlock(const Block& block) { ArtifactPictureView::setBlock(block); }

}  // namespace qn::ui
