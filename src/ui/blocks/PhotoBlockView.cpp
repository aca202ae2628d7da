/*
 * Sets the symbol, the 600-point limit and the label of the shared picture view; the label is set
 * again with each block, as the file name is in its metadata.
 */
#include "ui/blocks/PhotoBlockView.h"

#include "ui/blocks/MediaRowRules.h"

namespace qn::ui {

PhotoBlockView::PhotoBlockView(AppStore& store, const QString&, const Block& block, QWidget* parent)
    : ArtifactPictureView(store, block, 600, Symbol::photo, parent) {
    setObjectName(QStringLiteral("photoBlockView"));
    setPlaceholderText(photoPlaceholderLabel(block));
}

void PhotoBlockView::setBlock(const Block& block) {
    ArtifactPictureView::setBlock(block);
    setPlaceholderText(photoPlaceholderLabel(block));
}

}  // namespace qn::ui
