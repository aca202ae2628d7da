/*
 * Chooses the widget that shows a block by the block's kind, and later hands it changed versions
 * without the caller knowing its class. Whatever makeBlockRowContent returns carries a
 * BlockUpdater child with a function that applies a changed block. updateBlockRowContent finds
 * that child and calls it; without one it returns false, and BlockRow builds new content.
 */
#include "ui/editor/BlockRowFactory.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/Theme.h"
#include "ui/blocks/AnsiBlockView.h"
#include "ui/blocks/AudioBlockRow.h"
#include "ui/blocks/DraftLogBlockView.h"
#include "ui/blocks/DrawingBlockView.h"
#include "ui/blocks/FileImportBlockRow.h"
#include "ui/blocks/LLMReplyBlockView.h"
#include "ui/blocks/LogBlockView.h"
#include "ui/blocks/MapBlockView.h"
#include "ui/blocks/MapSearchBlockView.h"
#include "ui/blocks/PhotoBlockView.h"
#include "ui/blocks/TranscriptBlockRow.h"
#include "ui/blocks/TranslationBlockRow.h"
#include "ui/blocks/URLIngestBlockView.h"
#include "ui/blocks/YouTubeSearchBlockView.h"
#include "ui/editor/RichTextBlock.h"

namespace qn::ui {

namespace {

// Used as an object name, both when the updater is made and when it is looked up; the two must
// match.
const char* const kUpdaterProperty = "qnBlockUpdater";

// Holds the update function of one row content (a child, so it goes with it).
class BlockUpdater : public QObject {
public:
    BlockUpdater(QObject* parent, std::function<void(const Block&)> f) : QObject(parent), update(std::move(f)) {
        // The class has no Q_OBJECT, so findChild cannot tell it from other QObjects by type. The
        // name alone picks it out, and no other direct child of a content may carry it.
        setObjectName(QLatin1String(kUpdaterProperty));
    }
    std::function<void(const Block&)> update;
};

QWidget* caption(const Block& block, QWidget* parent) {
    auto* label = new QLabel(blockCaption(block.type), parent);
    label->setObjectName(QStringLiteral("blockCaption"));
    label->setFont(styleFont(TextStyle::caption));
    setTextRole(label, ColorRole::secondaryLabel);
    // Same kind, same caption: any change of such a block is already shown.
    detail::setBlockUpdater(label, [](const Block&) {});
    return label;
}

QWidget* divider(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("dividerRow"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, px(4), 0, px(4));
    layout->addWidget(separatorLine(box));
    // A divider shows nothing of its block, so a change needs no work. The empty function still
    // matters: without it each change would rebuild the row.
    detail::setBlockUpdater(box, [](const Block&) {});
    return box;
}

}  // namespace

void detail::setBlockUpdater(QWidget* content, std::function<void(const Block&)> update) {
    // The content owns the updater, so no delete is needed. Set it once per content: the lookup
    // returns a single child, and a second updater would not replace the first.
    new BlockUpdater(content, std::move(update));
}

QString blockCaption(BlockType type) { return QLatin1Char('[') + rawValue(type) + QLatin1Char(']'); }

bool updateBlockRowContent(QWidget* content, const Block& block) {
    if (!content) return false;
    // Only direct children count, so an updater belonging to some content nested deeper is not
    // taken by mistake.
    auto* updater = content->findChild<BlockUpdater*>(QLatin1String(kUpdaterProperty), Qt::FindDirectChildrenOnly);
    if (!updater) return false;
    // The function was fixed for the kind the content was made with, so the caller must make sure
    // the kind is unchanged, as BlockRow::setBlock does.
    updater->update(block);
    return true;
}

QWidget* makeBlockRowContent(AppStore& store, const QString& cardID, const Block& block, QWidget* parent) {
    switch (block.type) {
    case BlockType::Text: return blockRow<RichTextBlock>(store, cardID, block, parent);
    case BlockType::Divider: return divider(parent);
    case BlockType::DraftLog: return blockRow<DraftLogBlockView>(store, cardID, block, parent);
    case BlockType::Log: return blockRow<LogBlockView>(store, cardID, block, parent);
    case BlockType::Map: return blockRow<MapBlockView>(store, cardID, block, parent);
    case BlockType::MapSearch: return blockRow<MapSearchBlockView>(store, cardID, block, parent);
    // Each kind's own view, one line each:
    // case BlockType::Audio: return blockRow<AudioBlockRow>(store, cardID, block, parent);
    case BlockType::Audio: return blockRow<AudioBlockRow>(store, cardID, block, parent);
    case BlockType::Transcript: return blockRow<TranscriptBlockRow>(store, cardID, block, parent);
    case BlockType::Translation: return blockRow<TranslationBlockRow>(store, cardID, block, parent);
    case BlockType::FileImport: return blockRow<FileImportBlockRow>(store, cardID, block, parent);
    case BlockType::Photo: return blockRow<PhotoBlockView>(store, cardID, block, parent);
    case BlockType::Drawing: return blockRow<DrawingBlockView>(store, cardID, block, parent);
    case BlockType::UrlIngest: return blockRow<URLIngestBlockView>(store, cardID, block, parent);
    case BlockType::YoutubeSearch: return blockRow<YouTubeSearchBlockView>(store, cardID, block, parent);
    case BlockType::LlmReply: return blockRow<LLMReplyBlockView>(store, cardID, block, parent);
    case BlockType::Ansi: return blockRow<AnsiBlockView>(store, cardID, block, parent);
    // A kind without a case above falls through to the caption. A new view has to offer the
    // constructor and setBlock that blockRow expects, and needs its own case here.
    default: break;
    }
    return caption(block, parent);
}

}  // namespace qn::ui
