// The Markdown half of the exporter: the bundle for a coding agent.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "core/Clock.h"
#include "export/ExportShared.h"
#include "export/Exporter.h"

namespace qn::Exporter {

using namespace exportdetail;

namespace {

// Shared by the draft log, log, ANSI and CLAUDE.md layout blocks. It carries no newline of its
// own, so the ANSI case can put its language tag directly after it.
const QString kFence = QStringLiteral("```");

// The identity function mapMarkdown hands to directionsAddress as its text step: Markdown output
// takes the text as it is.
QString unchanged(const QString& text) { return text; }

// Tries three forms in order: a numbered multi-stop list, then a route, then a single place. The
// route needs both an origin and a destination, so a block with just one of them falls through to
// the place form.
QString mapMarkdown(const Block& block) {
    if (const auto stops = multiStop(block)) {
        QStringList lines;
        // List numbers are the index plus one: addresses[0] comes out as "1. ".
        for (qsizetype i = 0; i < stops->addresses.size(); ++i) {
            lines << QString::number(i + 1) + QStringLiteral(". ") + stops->addresses[i];
        }
        // The heading's stop count is read from stops->count, not from the length of the list
        // below it. A missing distance or duration shows as "?", and the blank line ends the
        // heading paragraph before the list starts.
        return QStringLiteral("🗺️ **Multi-stop route** (") + QString::number(stops->count) + QStringLiteral(" stops, ") +
               metaOr(block, QStringLiteral("total_distance_mi"), QStringLiteral("?")) + QStringLiteral(" mi, ") +
               metaOr(block, QStringLiteral("total_duration_min"), QStringLiteral("?")) + QStringLiteral(" min)\n\n") +
               lines.join(u'\n');
    }
    const auto origin = meta(block, QStringLiteral("origin_address"));
    const auto destination = meta(block, QStringLiteral("dest_address"));
    if (origin && destination) {
        // The two spaces before the newline are a Markdown hard line break. Without them the
        // directions would run on in the same line as the route.
        return QStringLiteral("🗺️ **Route:** ") + *origin + QStringLiteral(" → ") + *destination + QStringLiteral("  \n") +
               directionsAddress(block, &unchanged);
    }
    QString out = QStringLiteral("📍 **") + metaOr(block, QStringLiteral("address"), QStringLiteral("Location")) +
                  QStringLiteral("**");
    // The latitude decides whether coordinates are shown: when it is empty, a longitude is left
    // out as well.
    const QString lat = metaOr(block, QStringLiteral("lat"), QString());
    if (!lat.isEmpty()) out += QStringLiteral(" (") + lat + QStringLiteral(", ") + metaOr(block, QStringLiteral("lon"), QString()) + u')';
    return out;
}

// Internet date-time in UTC with whole seconds: 2025-01-31T09:05:00Z.
QString isoUTC(const QDateTime& date) {
    // Rounds down to the whole second on both sides of 1970. The remainder takes the sign of the
    // dividend, so a negative one needs a further 1000 taken off: 2500 ms gives 2500 - 500 = 2000,
    // and -1500 ms gives -1500 + 500 - 1000 = -2000. The quoted T and Z in the format are literal
    // letters, and the Z holds because the value is built in UTC.
    return QDateTime::fromMSecsSinceEpoch(date.toMSecsSinceEpoch() - date.toMSecsSinceEpoch() % 1000 -
                                              (date.toMSecsSinceEpoch() % 1000 < 0 ? 1000 : 0),
                                          Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// Adds an "s" for every count but 1, so zero reads "0 cards".
QString plural(qsizetype count, const QString& word) {
    return QString::number(count) + u' ' + word + (count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

// An empty result means the block has nothing to show, and renderCardMarkdown then skips it.
// Spacing between blocks is the caller's job, so no case here adds a blank line after its own
// output.
QString renderBlockMarkdown(const Block& block) {
    const QString text = block.data.textValue();
    switch (block.type) {
    case BlockType::Text:
        return text;
    case BlockType::Divider:
        return QStringLiteral("---");
    case BlockType::LlmReply: {
        if (text.isEmpty()) return QString();
        QStringList lines;
        // Every line gets the prefix, blank ones too, because an unprefixed blank line would end
        // the quote: "a", "", "b" becomes "> a", "> ", "> b".
        for (const QString& line : text.split(u'\n')) lines << QStringLiteral("> ") + line;
        return QStringLiteral("> **AI Reply:**\n>\n") + lines.join(u'\n');
    }
    case BlockType::Citation:
        // The test is whether the block holds text at all, not whether that text is empty.
        return block.data.isText() ? QStringLiteral("> ") + text : QString();
    case BlockType::Audio:
        // The C++ escape leaves one backslash before each bracket, so Markdown shows the brackets
        // literally instead of trying them as a link.
        return QStringLiteral("*\\[Audio block — not included in export\\]*");
    case BlockType::Photo:
        return QStringLiteral("*\\[Photo block — not included in export\\]*");
    case BlockType::Video:
        return QStringLiteral("*\\[Video block — not included in export\\]*");
    case BlockType::Drawing:
        return QStringLiteral("*\\[Drawing — not included in export\\]*");
    case BlockType::Transcript: {
        // Built from metadata alone: a heading, then a channel and a link where they exist. The
        // block's text is not written.
        QStringList lines{QStringLiteral("### 📺 ") + metaOr(block, QStringLiteral("title"), QStringLiteral("Video"))};
        const QString channel = metaOr(block, QStringLiteral("channel"), QString());
        if (!channel.isEmpty()) lines << QStringLiteral("*Channel: ") + channel + u'*';
        if (const auto id = videoID(block)) {
            lines << QStringLiteral("[Watch on YouTube](") + QString::fromLatin1(kWatchPage) + QStringLiteral("?v=") + *id +
                         u')';
        }
        return lines.join(u'\n');
    }
    case BlockType::Translation:
        // The label is written only with text below it, so an empty block leaves no bare label
        // behind. Summary and OCR blocks follow the same rule.
        return text.isEmpty() ? QString() : QStringLiteral("**Translation:**\n\n") + text;
    case BlockType::Summary:
        return text.isEmpty() ? QString() : QStringLiteral("**Summary:**\n\n") + text;
    case BlockType::Ocr:
        return text.isEmpty() ? QString() : QStringLiteral("**OCR:**\n\n") + text;
    case BlockType::UrlIngest: {
        const QString url = metaOr(block, QStringLiteral("url"), QString());
        const QString title = metaOr(block, QStringLiteral("title"), QString());
        // Without a title the address serves as the link text too, so the link stays visible.
        return QStringLiteral("### 🔗 [") + (title.isEmpty() ? url : title) + QStringLiteral("](") + url + u')';
    }
    case BlockType::FileImport:
        return QStringLiteral("### 📄 `") + metaOr(block, QStringLiteral("filename"), QStringLiteral("File")) + u'`';
    case BlockType::DraftLog:
        // An empty draft is dropped whole, unlike a Log block, which keeps its heading even
        // without text.
        return text.isEmpty() ? QString()
                              : QStringLiteral("**Log (draft):**\n\n") + kFence + u'\n' + text + u'\n' + kFence;
    case BlockType::Log: {
        QString out = QStringLiteral("### 📋 `") + metaOr(block, QStringLiteral("filename"), QStringLiteral("Log")) +
                      QStringLiteral("` (") + metaOr(block, QStringLiteral("line_count"), QStringLiteral("?")) +
                      QStringLiteral(" lines)");
        // The heading stands on its own; the fenced body follows only when there is text.
        if (!text.isEmpty()) out += QStringLiteral("\n\n") + kFence + u'\n' + text + u'\n' + kFence;
        return out;
    }
    case BlockType::Map:
        return mapMarkdown(block);
    case BlockType::MapSearch: {
        QString out = QStringLiteral("🔍 **") + metaOr(block, QStringLiteral("query"), QStringLiteral("Search")) +
                      QStringLiteral("**");
        const QString near = metaOr(block, QStringLiteral("near"), QString());
        if (!near.isEmpty()) out += QStringLiteral(" near ") + near;
        // A search without a stored count reads "0 results".
        return out + QStringLiteral(" — ") + metaOr(block, QStringLiteral("result_count"), QStringLiteral("0")) +
               QStringLiteral(" results");
    }
    case BlockType::Ansi:
        return block.data.isText() ? kFence + QStringLiteral("ansi\n") + text + u'\n' + kFence : QString();
    // These types have no Markdown form. Naming them instead of using a default lets a compiler
    // that checks enum switches report a type added later.
    case BlockType::ToolCall:
    case BlockType::YoutubeSearch:
    case BlockType::Parallel:
        return QString();
    }
    // Reached only when the type matches none of the cases above; such a block is left out like an
    // empty one.
    return QString();
}

// Each part is followed by an empty string, which the join turns into a blank line between parts
// and one newline at the end: a title and one block give "# T\n\nblock\n".
QString renderCardMarkdown(const CardRecord& card, const QList<Block>& blocks) {
    QStringList lines{QStringLiteral("# ") + titleOrUntitled(card.title), QString()};
    if (card.cardDate) lines << u'*' + *card.cardDate + u'*' << QString();
    for (const Block& block : blocks) {
        QString md = renderBlockMarkdown(block);
        // Skipping empty results here keeps omitted blocks from leaving extra blank lines.
        if (!md.isEmpty()) lines << std::move(md) << QString();
    }
    return lines.join(u'\n');
}

// Only the folder name and card count vary. The layout and prefix table describe what
// writeClaudeBundle and renderBlockMarkdown produce, so a changed file name or block prefix has to
// be changed here too.
QString claudeMD(const QString& folderName, qsizetype cardCount) {
    // The first column sits in backticks so that a prefix such as "---" is shown as written
    // instead of being rendered.
    const QString row = QStringLiteral("| `%1` | %2 |");
    return QStringList{
        QStringLiteral("# ") + folderName + QStringLiteral(" — Orvex Razi Export"),
        QString(),
        QStringLiteral("This bundle contains ") + plural(cardCount, QStringLiteral("card")) +
            QStringLiteral(" exported from [Orvex Razi](https://github.com/orvexnote/orvex-note), a local-first LLM "
                           "notebook for Linux."),
        QString(),
        QStringLiteral("## Layout"),
        QString(),
        kFence,
        QStringLiteral("CLAUDE.md        — this file"),
        QStringLiteral("manifest.json    — machine-readable index of every card (id, title, folder, timestamps)"),
        QStringLiteral("index.md         — table of contents with links to all card files"),
        QStringLiteral("<id>-<slug>.md   — one markdown file per card"),
        kFence,
        QString(),
        QStringLiteral("## Task: Build a Static Website"),
        QString(),
        QStringLiteral("Build a clean static website from the markdown files in this bundle. Requirements:"),
        QString(),
        QStringLiteral("- **Navigation sidebar** listing all cards (derive from `index.md` or `manifest.json`)"),
        QStringLiteral("- **Per-card pages** rendering each `.md` file with full markdown formatting"),
        QStringLiteral("- **Headings, lists, blockquotes, code blocks, and links** all styled cleanly"),
        QStringLiteral("- **Browsable offline** — no CDN dependencies if possible"),
        QStringLiteral("- **Clean readable design** — think personal wiki or digital garden"),
        QString(),
        QStringLiteral("## Content conventions in the markdown files"),
        QString(),
        QStringLiteral("| Prefix | Meaning |"),
        QStringLiteral("|--------|---------|"),
        row.arg(QStringLiteral("### 🔗 [title](url)"), QStringLiteral("Web page ingested from a URL")),
        row.arg(QStringLiteral("### 📺 title"), QStringLiteral("YouTube transcript")),
        row.arg(QStringLiteral("### 📄 \\`filename\\`"), QStringLiteral("Imported file")),
        row.arg(QStringLiteral("> **AI Reply:**"), QStringLiteral("LLM-generated response block")),
        row.arg(QStringLiteral("**Summary:**"), QStringLiteral("AI-generated summary")),
        row.arg(QStringLiteral("**Translation:**"), QStringLiteral("AI-generated translation")),
        row.arg(QStringLiteral("---"), QStringLiteral("Section divider")),
        QString(),
        QStringLiteral("## Suggested approach"),
        QString(),
        QStringLiteral("Pick whichever fits:"),
        QStringLiteral("- **11ty (Eleventy)** — `npx @11ty/eleventy` — markdown-first, minimal config"),
        QStringLiteral("- **Hugo** — fast, handles large sites, many themes at https://gohugo.io"),
        QStringLiteral("- **Plain HTML** — generate one `.html` per `.md` with a shared layout template"),
        QString(),
        QStringLiteral("Use `manifest.json` for structured metadata (sort by date, group by folder, etc.)."),
    }.join(u'\n');
}

// Lists the cards in the order given.
QByteArray manifestJSON(const QString& folderName, const QList<CardEntry>& cards, const QList<FolderRecord>& folders) {
    // QJsonObject keeps its keys sorted, so the text comes out in key order.
    QJsonArray list;
    for (const CardEntry& entry : cards) {
        // The folderName function is qualified because the parameter of the same name hides it
        // here. The block count covers all blocks, including those that render to nothing.
        list.append(QJsonObject{
            {QStringLiteral("id"), entry.card.id},
            {QStringLiteral("title"), titleOrUntitled(entry.card.title)},
            {QStringLiteral("folder"), exportdetail::folderName(entry.card.folderID, folders, folderName)},
            {QStringLiteral("block_count"), static_cast<qint64>(entry.blocks.size())},
            {QStringLiteral("created_at"), isoUTC(entry.card.createdAt)},
            {QStringLiteral("updated_at"), isoUTC(entry.card.updatedAt)},
        });
    }
    const QJsonObject manifest{
        {QStringLiteral("source"), folderName},
        {QStringLiteral("exported_at"), isoUTC(Clock::now())},
        {QStringLiteral("card_count"), static_cast<qint64>(cards.size())},
        {QStringLiteral("cards"), list},
    };
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented);
}

// Gathers all files in one set and commits it once at the end, so an early exit while rendering
// comes before the commit.
void writeClaudeBundle(const QString& folderName, const QList<CardEntry>& cards, const QList<FolderRecord>& folders,
                       const QString& directory) {
    AtomicFileSet files = exportFiles(directory);
    files.add(QStringLiteral("CLAUDE.md"), claudeMD(folderName, cards.size()).toUtf8());
    files.add(QStringLiteral("manifest.json"), manifestJSON(folderName, cards, folders));
    // Worked out once for all cards: slugs[i] belongs to cards[i], and both loops below use it, so
    // each index link names the file written for that card.
    const QStringList slugs = assignSlugs(cards);
    QStringList index{QStringLiteral("# ") + folderName, QString(), QStringLiteral("## Cards"), QString()};
    for (qsizetype i = 0; i < cards.size(); ++i) {
        index << QStringLiteral("- [") + titleOrUntitled(cards[i].card.title) + QStringLiteral("](") + slugs[i] +
                     QStringLiteral(".md)");
    }
    files.add(QStringLiteral("index.md"), index.join(u'\n').toUtf8());
    for (qsizetype i = 0; i < cards.size(); ++i) {
        files.add(slugs[i] + QStringLiteral(".md"),
                  renderCardMarkdown(cards[i].card, cards[i].blocks).toUtf8());
    }
    // Has to stay last, after the manifest, the index and every card have been added.
    files.commit();
}

}  // namespace qn::Exporter
