// The HTML half of the exporter: card pages, the folder index and slugs.

#include <QStringList>
#include <QTextBoundaryFinder>

#include "export/ExportShared.h"
#include "export/Exporter.h"

namespace qn::Exporter {

using namespace exportdetail;

namespace {

// The bare rules without style tags, which renderCardHTML() puts around them. The class names must
// match the kinds handed to labeled() and note(), since those become "block-" plus the kind.
const QString& cardStyle() {
    // Built on the first call and shared from then on; the language makes this initialization
    // happen once even when several threads arrive together.
    static const QString style = QStringList{
        QStringLiteral("*{box-sizing:border-box}"),
        QStringLiteral("body{font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif;max-width:760px;"
                       "margin:2em auto;padding:0 1.2em;line-height:1.65;color:#1a1a1a;background:#fff}"),
        QStringLiteral("h1.card-title{border-bottom:2px solid #1a7a3c;padding-bottom:.35em;margin-bottom:1.2em;"
                       "font-size:1.7em}"),
        QStringLiteral("h2,h3{color:#222;margin-top:1.4em}"),
        QStringLiteral("a{color:#1a7a3c}a:hover{text-decoration:underline}"),
        QStringLiteral("p{margin:.55em 0}"),
        QStringLiteral("hr{border:none;border-top:1px solid #ddd;margin:2em 0}"),
        QStringLiteral("code{background:#f3f3f3;padding:.1em .35em;border-radius:3px;font-size:.88em}"),
        QStringLiteral("pre{background:#f3f3f3;padding:.8em 1em;border-radius:4px;overflow-x:auto;"
                       "white-space:pre-wrap;word-break:break-all}"),
        QStringLiteral("blockquote.citation{border-left:3px solid #999;margin:1em 0;padding:.1em 1em;color:#555;"
                       "font-style:italic}"),
        QStringLiteral("section.block{border-left:3px solid #bbb;padding:.4em .9em;margin:1em 0;background:#fafafa;"
                       "border-radius:0 4px 4px 0}"),
        QStringLiteral("section.block>header.ribbon{font-size:.7em;letter-spacing:.1em;text-transform:uppercase;"
                       "color:#888;margin-bottom:.35em;font-weight:600}"),
        QStringLiteral("section.block-llm-reply{border-left-color:#4a6fa5;background:#f4f7fb}"),
        QStringLiteral("section.block-transcript{border-left-color:#2e7d32;background:#f4fbf5}"),
        QStringLiteral("section.block-translation{border-left-color:#6a1b9a;background:#f9f4fb}"),
        QStringLiteral("section.block-summary{border-left-color:#e65100;background:#fdf6f2}"),
        QStringLiteral("section.block-url-ingest{border-left-color:#0277bd;background:#f2f8fc}"),
        QStringLiteral("section.block-file-import{border-left-color:#558b2f;background:#f6faf2}"),
        QStringLiteral("section.block-ocr{border-left-color:#795548}"),
        QStringLiteral("section.block-audio,section.block-photo,section.block-video,section.block-drawing"
                       "{border-left-color:#ccc;background:#f8f8f8}"),
    }.join(u'\n');
    return style;
}

// Unlike cardStyle(), this text brings its own style tags, because indexHTML() inserts it as a
// finished line of the head.
const QString& indexStyle() {
    static const QString style =
        QStringLiteral("<style>") +
        QStringList{
            QStringLiteral("*{box-sizing:border-box}"),
            QStringLiteral("body{font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif;max-width:760px;"
                           "margin:2em auto;padding:0 1.2em;line-height:1.65;color:#1a1a1a}"),
            QStringLiteral("h1{border-bottom:2px solid #1a7a3c;padding-bottom:.35em}"),
            QStringLiteral("h2{color:#555;margin-top:1.5em;font-size:1.05em;letter-spacing:.05em;"
                           "text-transform:uppercase}"),
            QStringLiteral("ul{padding-left:1.2em}"),
            QStringLiteral("a{color:#1a7a3c;text-decoration:none}a:hover{text-decoration:underline}"),
        }.join(u'\n') +
        QStringLiteral("</style>");
    return style;
}

// Wraps a block's content in a section with a small heading. Only `ribbon` is escaped here: `kind`
// goes into the class attribute and `body` into the page as given, so a caller must escape stored
// values before building `body`.
QString labeled(const QString& kind, const QString& ribbon, const QString& body) {
    return QStringLiteral("<section class=\"block block-") + kind + QStringLiteral("\">\n<header class=\"ribbon\">") +
           esc(ribbon) + QStringLiteral("</header>\n<div class=\"body\">") + body + QStringLiteral("</div>\n</section>");
}

// A one-line note in place of a block; `content` is ready HTML.
QString note(const QString& kind, const QString& content) {
    return QStringLiteral("<section class=\"block block-") + kind + QStringLiteral("\"><p><em>") + content +
           QStringLiteral("</em></p></section>");
}

// Builds the inside of a map note, trying three forms in order: several stops when "stop_count"
// reads as a whole number, a linked route when both address keys are present, else a single place.
// note() inserts the result as it is, so each value taken from the block is escaped here.
QString mapContent(const Block& block) {
    if (const auto stops = multiStop(block)) {
        QStringList lines;
        for (qsizetype i = 0; i < stops->addresses.size(); ++i) {
            // Numbers follow the position in the list, not the stored index: with addresses only
            // for stops 0 and 2 the lines read 1 and 2, while the heading still gives the stored
            // count.
            lines << QString::number(i + 1) + QStringLiteral(". ") + esc(stops->addresses[i]);
        }
        return QStringLiteral("🗺️ Multi-stop route (") + QString::number(stops->count) + QStringLiteral(" stops, ") +
               esc(metaOr(block, QStringLiteral("total_distance_mi"), QStringLiteral("?"))) + QStringLiteral(" mi, ") +
               esc(metaOr(block, QStringLiteral("total_duration_min"), QStringLiteral("?"))) +
               QStringLiteral(" min)<br>") + lines.join(QStringLiteral("<br>"));
    }
    const auto origin = meta(block, QStringLiteral("origin_address"));
    const auto destination = meta(block, QStringLiteral("dest_address"));
    if (origin && destination) {
        // The coordinates land inside a quoted attribute, so they are passed through esc(), which
        // turns a double quote into an entity that can't end the attribute.
        return QStringLiteral("🗺️ Route: <a href=\"") + directionsAddress(block, &esc) + QStringLiteral("\">") +
               esc(*origin) + QStringLiteral(" → ") + esc(*destination) + QStringLiteral("</a>");
    }
    QString out = QStringLiteral("📍 ") + esc(metaOr(block, QStringLiteral("address"), QStringLiteral("Location")));
    const QString lat = metaOr(block, QStringLiteral("lat"), QString());
    // The latitude decides whether coordinates are shown at all; a longitude without one is left
    // out.
    if (!lat.isEmpty()) {
        out += QStringLiteral(" (") + esc(lat) + QStringLiteral(", ") + esc(metaOr(block, QStringLiteral("lon"), QString())) +
               u')';
    }
    return out;
}

QString renderBodyHTML(const QList<Block>& blocks) {
    QStringList parts;
    for (const Block& block : blocks) {
        QString html = renderBlockHTML(block);
        // Kinds that aren't exported and blocks without content render as the empty text; skipping
        // them avoids blank lines in the joined body.
        if (!html.isEmpty()) parts << std::move(html);
    }
    return parts.join(u'\n');
}

// The first `count` user-perceived characters of `text`.
QString leftGraphemes(const QString& text, int count) {
    // Counting graphemes instead of UTF-16 units keeps a surrogate pair, or a letter with its
    // combining accent, from being cut in two.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        // The finder returns -1 when there is no further boundary, which means the text has fewer
        // than `count` characters and is returned whole.
        if (next < 0) return text;
        end = next;
        ++taken;
    }
    return text.left(end);
}

// Takes a full code point, so letters outside the 16-bit range are recognized too. Marks count as
// part of a word; otherwise a combining accent would split the word it belongs to.
bool isWordCharacter(char32_t c) {
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// The id part of a slug, safe as a file name and inside an HTML attribute whatever the
// stored id holds: characters other than letters, digits, "-" and "_" become "_" (the
// ULIDs this program writes pass unchanged).
QString idPrefix(const QString& id) {
    QString out = leftGraphemes(id, 8);
    // The test sees one UTF-16 unit at a time: "a/b.c" becomes "a_b_c", and a letter stored as a
    // surrogate pair becomes two underscores.
    for (QChar& c : out) {
        if (!c.isLetterOrNumber() && !c.isMark() && c != u'-' && c != u'_') c = u'_';
    }
    return out;
}

}  // namespace

// Each input character is looked at once, so the "&" of an entity just added isn't escaped again.
// Calling this twice on the same text would do that, so values are escaped once, at the point
// where they enter the HTML.
QString esc(const QString& text) {
    QString out;
    // Leaves an eighth extra for entities; a text that needs more just makes the string grow.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

QString paragraphs(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QString();
    QString out;
    // Splitting takes exactly two line breaks at a time. Three in a row leave one at the start of
    // the next piece, which the loops below strip, and four leave an empty piece, which is
    // skipped.
    for (QString piece : trimmed.split(QStringLiteral("\n\n"))) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        while (start < end && piece[start] == u'\n') ++start;
        while (end > start && piece[end - 1] == u'\n') --end;
        if (start == end) continue;
        // Escaping comes before the break tags are put in; the other way round, the tags
        // themselves would be escaped and shown as text.
        piece = esc(piece.mid(start, end - start));
        piece.replace(u'\n', QStringLiteral("<br>"));
        out += QStringLiteral("<p>") + piece + QStringLiteral("</p>");
    }
    return out;
}

// Turns one block into HTML, with the empty text meaning that the block leaves no trace on the
// page. Kinds that consist of their text alone vanish when it is empty, whereas a transcript, web
// page, file import or log keeps its section, because its metadata still says something.
QString renderBlockHTML(const Block& block) {
    const QString text = block.data.textValue();
    switch (block.type) {
    case BlockType::Text:
        return text.isEmpty() ? QString() : paragraphs(text);
    case BlockType::Divider:
        return QStringLiteral("<hr>");
    case BlockType::LlmReply:
        return text.isEmpty() ? QString() : labeled(QStringLiteral("llm-reply"), QStringLiteral("AI Reply"), paragraphs(text));
    case BlockType::Citation: {
        if (text.isEmpty()) return QString();
        // Escaped before the breaks are replaced, as in paragraphs(). The quotation stays one
        // element, so a blank line inside it becomes two break tags instead of a new paragraph.
        QString body = esc(text);
        body.replace(u'\n', QStringLiteral("<br>"));
        return QStringLiteral("<blockquote class=\"citation\">") + body + QStringLiteral("</blockquote>");
    }
    case BlockType::Audio:
        return note(QStringLiteral("audio"), QStringLiteral("🔊 Audio block (not included in export)"));
    case BlockType::Photo:
        return note(QStringLiteral("photo"), QStringLiteral("🖼 Photo block (not included in export)"));
    case BlockType::Video:
        return note(QStringLiteral("video"), QStringLiteral("🎬 Video block (not included in export)"));
    case BlockType::Drawing:
        return note(QStringLiteral("drawing"), QStringLiteral("✏️ Drawing (not included in export)"));
    case BlockType::Transcript: {
        QString body = QStringLiteral("<p><strong>") + esc(metaOr(block, QStringLiteral("title"), QStringLiteral("Video")));
        const QString channel = metaOr(block, QStringLiteral("channel"), QString());
        if (!channel.isEmpty()) body += QStringLiteral(" — ") + esc(channel);
        body += QStringLiteral("</strong></p>");
        // The link appears only when videoID() finds a non-empty id; the title line and the text
        // don't depend on it.
        if (const auto id = videoID(block)) {
            body += QStringLiteral("<p><a href=\"") + QString::fromLatin1(kWatchPage) + QStringLiteral("?v=") + esc(*id) +
                    QStringLiteral("\">Watch on YouTube</a></p>");
        }
        return labeled(QStringLiteral("transcript"), QStringLiteral("Transcript"), body + paragraphs(text));
    }
    case BlockType::Translation:
        return text.isEmpty() ? QString()
                              : labeled(QStringLiteral("translation"), QStringLiteral("Translation"), paragraphs(text));
    case BlockType::Summary:
        return text.isEmpty() ? QString() : labeled(QStringLiteral("summary"), QStringLiteral("Summary"), paragraphs(text));
    case BlockType::Ocr:
        return text.isEmpty() ? QString() : labeled(QStringLiteral("ocr"), QStringLiteral("OCR"), paragraphs(text));
    case BlockType::UrlIngest: {
        QString body;
        const QString url = metaOr(block, QStringLiteral("url"), QString());
        if (!url.isEmpty()) {
            const QString title = metaOr(block, QStringLiteral("title"), QString());
            // metaOr() falls back only when the key is missing, so a title stored as empty is
            // caught here and the address serves as the link text.
            body = QStringLiteral("<p><a href=\"") + esc(url) + QStringLiteral("\">") + esc(title.isEmpty() ? url : title) +
                   QStringLiteral("</a></p>");
        }
        return labeled(QStringLiteral("url-ingest"), QStringLiteral("Web Page"), body + paragraphs(text));
    }
    case BlockType::FileImport:
        return labeled(QStringLiteral("file-import"), QStringLiteral("File Import"),
                       QStringLiteral("<p><code>") + esc(metaOr(block, QStringLiteral("filename"), QStringLiteral("File"))) +
                           QStringLiteral("</code></p>") + paragraphs(text));
    case BlockType::DraftLog:
        // The pre element keeps line breaks by itself, so the text is only escaped and doesn't go
        // through paragraphs().
        return text.isEmpty() ? QString()
                              : labeled(QStringLiteral("draft-log"), QStringLiteral("Log (draft)"),
                                        QStringLiteral("<pre>") + esc(text) + QStringLiteral("</pre>"));
    case BlockType::Log: {
        // The line count is inserted as stored (the writers put digits there).
        QString body = QStringLiteral("<p><code>") + esc(metaOr(block, QStringLiteral("filename"), QStringLiteral("Log"))) +
                       QStringLiteral("</code> — ") + metaOr(block, QStringLiteral("line_count"), QStringLiteral("?")) +
                       QStringLiteral(" lines</p>");
        if (!text.isEmpty()) body += QStringLiteral("<pre>") + esc(text) + QStringLiteral("</pre>");
        return labeled(QStringLiteral("log"), QStringLiteral("Log"), body);
    }
    case BlockType::Map:
        // Maps and map searches share the kind "map", and with it the same section class.
        return note(QStringLiteral("map"), mapContent(block));
    case BlockType::MapSearch: {
        QString content = QStringLiteral("🔍 ") + esc(metaOr(block, QStringLiteral("query"), QStringLiteral("Search")));
        const QString near = metaOr(block, QStringLiteral("near"), QString());
        if (!near.isEmpty()) content += QStringLiteral(" near ") + esc(near);
        content += QStringLiteral(" — ") + esc(metaOr(block, QStringLiteral("result_count"), QStringLiteral("0"))) +
                   QStringLiteral(" results");
        return note(QStringLiteral("map"), content);
    }
    case BlockType::Ansi:
        // Asks whether the data is text, not whether it is empty: an empty text still gives a
        // note, while other data gives nothing.
        return block.data.isText() ? note(QStringLiteral("ansi"), esc(text)) : QString();
    case BlockType::ToolCall:
    case BlockType::YoutubeSearch:
    case BlockType::Parallel:
        return QString();
    }
    // The switch has no default case, so a compiler that warns about unhandled enumerators can
    // point out a new kind; this return covers a value that no case names.
    return QString();
}

QString renderCardHTML(const QString& title, const QList<Block>& blocks) {
    // Escaped once and used twice, in the page's title and in its visible heading.
    const QString shown = esc(titleOrUntitled(title));
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>") +
           shown + QStringLiteral("</title>\n<style>") + cardStyle() +
           QStringLiteral("</style>\n</head>\n<body>\n<h1 class=\"card-title\">") + shown + QStringLiteral("</h1>\n") +
           renderBodyHTML(blocks) + QStringLiteral("\n</body>\n</html>");
}

// Lower-cases the title, keeps its runs of letters, digits and marks as words and joins them with
// hyphens. The id "01ABCDEFGH" with the title "Trip: Rome & Milan" gives
// "01ABCDEF-trip-rome-milan". Two cards can get the same slug, which is why assignSlugs() passes
// each one through uniqueSlug().
QString cardSlug(const CardRecord& card) {
    const QString title = card.title.isEmpty() ? QStringLiteral("untitled") : card.title.toLower();
    QStringList words;
    QString word;
    // Walks code points instead of UTF-16 units, so a letter stored as a surrogate pair reaches
    // isWordCharacter() whole.
    for (const char32_t c : title.toUcs4()) {
        if (isWordCharacter(c)) {
            word += QString::fromUcs4(&c, 1);
        } else if (!word.isEmpty()) {
            words << word;
            word.clear();
        }
    }
    // A word is stored when a separator follows it; one that runs to the end of the title has none
    // and is added here.
    if (!word.isEmpty()) words << word;
    // The limit of 40 covers the joined title part with its hyphens and may fall inside a word. A
    // title without any word characters leaves just the id part and the hyphen.
    return idPrefix(card.id) + u'-' + leftGraphemes(words.join(u'-'), 40);
}

QString uniqueSlug(const QString& base, QSet<QString>& used) {
    QString slug = base;
    // Three cards with the base "a" get "a", "a-2" and "a-3". Each candidate is checked against
    // the set, so a number already taken by another card's own slug is skipped.
    for (qint64 n = 2; used.contains(slug); ++n) slug = base + u'-' + QString::number(n);
    used.insert(slug);
    return slug;
}

// The result depends only on the cards and their order, so the same list gives the same slugs in
// each call. Reordering the list can move the numbered endings to other cards.
QStringList assignSlugs(const QList<CardEntry>& cards) {
    QSet<QString> used;
    QStringList slugs;
    for (const CardEntry& entry : cards) slugs << uniqueSlug(cardSlug(entry.card), used);
    return slugs;
}

namespace {

// Builds the index from slugs the caller has already assigned: slugs[i] belongs to cards[i], so
// both lists must have the same length and order, or the links lead to the wrong pages.
QString indexHTML(const QString& title, const QList<CardEntry>& cards, const QList<FolderRecord>& folders,
                  const QStringList& slugs) {
    // Groups in the order their names first appear; entries keep list order.
    QStringList groupNames;
    // groups[g] holds the positions of the cards listed under groupNames[g], so the two lists must
    // grow together. Cards in folders A, B, A give A the positions 0 and 2, and B the position 1.
    QList<QList<qsizetype>> groups;
    for (qsizetype i = 0; i < cards.size(); ++i) {
        // The page title stands in for the root folder and for folders not in the list. Grouping
        // goes by name, not id, so different folders with equal names share one heading.
        const QString name = folderName(cards[i].card.folderID, folders, title);
        qsizetype g = groupNames.indexOf(name);
        if (g < 0) {
            groupNames << name;
            groups.emplaceBack();
            g = groupNames.size() - 1;
        }
        groups[g] << i;
    }
    QStringList lines{
        QStringLiteral("<!DOCTYPE html>"),
        QStringLiteral("<html lang=\"en\">"),
        QStringLiteral("<head>"),
        QStringLiteral("<meta charset=\"utf-8\">"),
        QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
        QStringLiteral("<title>") + esc(title) + QStringLiteral("</title>"),
        indexStyle(),
        QStringLiteral("</head>"),
        QStringLiteral("<body>"),
        QStringLiteral("<h1>") + esc(title) + QStringLiteral("</h1>"),
        QStringLiteral("<p>") + QString::number(cards.size()) + QStringLiteral(" card") +
            (cards.size() == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(".</p>"),
    };
    for (qsizetype g = 0; g < groups.size(); ++g) {
        lines << QStringLiteral("<h2>") + esc(groupNames[g]) + QStringLiteral("</h2><ul>");
        for (const qsizetype i : groups[g]) {
            // The slug goes into the link unescaped, because cardSlug() lets through only letters,
            // digits, marks, "-" and "_"; loosening those rules would call for escaping here.
            lines << QStringLiteral("<li><a href=\"") + slugs[i] + QStringLiteral(".html\">") +
                         esc(titleOrUntitled(cards[i].card.title)) + QStringLiteral("</a></li>");
        }
        lines << QStringLiteral("</ul>");
    }
    // The empty last element makes the joined text end with a line break.
    lines << QStringLiteral("</body>") << QStringLiteral("</html>") << QString();
    return lines.join(u'\n');
}

}  // namespace

QString renderIndexHTML(const QString& title, const QList<CardEntry>& cards, const QList<FolderRecord>& folders) {
    return indexHTML(title, cards, folders, assignSlugs(cards));
}

void writeFolderHTMLBundle(const QString& folderName, const QList<CardEntry>& cards,
                           const QList<FolderRecord>& folders, const QString& directory) {
    AtomicFileSet files = exportFiles(directory);
    // Assigned once and used for both the links in the index and the file names below, so the two
    // can't drift apart.
    const QStringList slugs = assignSlugs(cards);
    // No card page can take this name, since a slug contains at least the hyphen that cardSlug()
    // puts after the id.
    files.add(QStringLiteral("index.html"), indexHTML(folderName, cards, folders, slugs).toUtf8());
    for (qsizetype i = 0; i < cards.size(); ++i) {
        files.add(slugs[i] + QStringLiteral(".html"),
                  renderCardHTML(cards[i].card.title, cards[i].blocks).toUtf8());
    }
    // The added files get their final names only here, so this has to come after the last add();
    // an exception before it leaves the earlier files in place.
    files.commit();
}

}  // namespace qn::Exporter
