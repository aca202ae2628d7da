#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "blocks/Block.h"
#include "store/CardRecord.h"
#include "store/FolderRecord.h"

namespace qn {

// One card of an export with its decoded blocks (the empty list for a body that does
// not decode).
struct CardEntry {
    CardRecord card;
    QList<Block> blocks;
};

// Turns cards into self-contained HTML pages and into a Markdown bundle for a coding
// agent. Pure functions of their arguments plus file writes; no shared state, so any
// thread may call them. Blob files (audio, photos, video, drawings) are never copied:
// each such block becomes a one-line note. Every value taken from a card is escaped in
// HTML; the Markdown is written as stored.
//
// Writers create the destination folder (with its parents), replace files of the same
// names and leave other files alone, all files as one change (AtomicFileSet): each is
// written and synced under a temporary name, and only then are they given their names. At
// the first failure they throw qn::Error naming the file and why; no file is then
// replaced and the folders they made are removed again.
namespace Exporter {

// One standalone page: embedded style sheet, the title ("Untitled" when empty) as its
// heading and one element per exported block. Never fails.
QString renderCardHTML(const QString& title, const QList<Block>& blocks);

// The table of contents of a folder bundle, grouped by folder name.
QString renderIndexHTML(const QString& title, const QList<CardEntry>& cards, const QList<FolderRecord>& folders);

// "index.html" and one "<slug>.html" page per card in `directory`.
void writeFolderHTMLBundle(const QString& folderName, const QList<CardEntry>& cards,
                           const QList<FolderRecord>& folders, const QString& directory);

// The Markdown file of one card: heading, optional date line, one paragraph per block.
QString renderCardMarkdown(const CardRecord& card, const QList<Block>& blocks);

// "CLAUDE.md" (the guide), "manifest.json", "index.md" and one "<slug>.md" per card in
// `directory`, in that order. The manifest's export time is read from qn::Clock.
void writeClaudeBundle(const QString& folderName, const QList<CardEntry>& cards, const QList<FolderRecord>& folders,
                       const QString& directory);

// ---- pieces, public for their tests ---------------------------------------------------

// "&" "<" ">" and '"' as entities (the apostrophe stays).
QString esc(const QString& text);
// Prose: pieces split at blank lines, each an escaped "<p>" with "<br>" for single breaks.
QString paragraphs(const QString& text);
// One block's HTML or Markdown; the empty text for kinds that are not exported.
QString renderBlockHTML(const Block& block);
QString renderBlockMarkdown(const Block& block);
// The base name of a card's file: 8 characters of the id, "-", up to 40 characters of
// lower-cased title words.
QString cardSlug(const CardRecord& card);
// `base`, or the first of base-2, base-3, ... not yet in `used`; the result is added.
QString uniqueSlug(const QString& base, QSet<QString>& used);
// The slugs of one export, one per entry in list order.
QStringList assignSlugs(const QList<CardEntry>& cards);
// The text of "CLAUDE.md".
QString claudeMD(const QString& folderName, qsizetype cardCount);
// The bytes of "manifest.json" (indented, keys sorted, UTC times with "Z").
QByteArray manifestJSON(const QString& folderName, const QList<CardEntry>& cards, const QList<FolderRecord>& folders);

}  // namespace Exporter

}  // namespace qn
