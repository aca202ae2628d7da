#pragma once

#include "ui/blocks/ArtifactPictureView.h"

namespace qn::ui {

// A drawing block: the picture (at most 300 points high, with a thin border), or the
// "pencil.tip" symbol with "Drawing" until it is read or when it cannot be.
class DrawingBlockView : public ArtifactPictureView {
    Q_OBJECT
public:
    DrawingBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);
    void setBlock(const Block& block);
};

}  // namespace qn::ui
