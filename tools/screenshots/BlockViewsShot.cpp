/*
 * Builds a sample card and lays its block views out in one column, ready to be pictured. The
 * seeding step makes its media in code, a tone, a painted landscape and a pen sketch, and writes
 * them with fixed texts into the store. The column step then reads the card back from the store
 * and makes one view per block it knows how to show. The two meet only through the store and the
 * card id, so seeding has to come first.
 */
#include "BlockViewsShot.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "app/store/AppStore.h"
#include "app/store/MediaService.h"
#include "blocks/Ulid.h"
#include "ui/Theme.h"
#include "ui/blocks/AnsiBlockView.h"
#include "ui/blocks/AudioBlockRow.h"
#include "ui/blocks/DrawingBlockView.h"
#include "ui/blocks/FileImportBlockRow.h"
#include "ui/blocks/LLMReplyBlockView.h"
#include "ui/blocks/PhotoBlockView.h"
#include "ui/blocks/TranscriptBlockRow.h"
#include "ui/blocks/TranslationBlockRow.h"
#include "ui/blocks/URLIngestBlockView.h"
#include "ui/blocks/YouTubeSearchBlockView.h"

namespace qn::shots {

namespace {

// Gives the block a fresh id. An empty map is stored as no metadata at all, so a plain reply
// carries nullopt rather than an empty object.
Block text(BlockType type, const QString& body, BlockMetadata meta = {}) {
    return Block{ULID::generate(), type, BlockData::text(body), std::nullopt,
                 meta.isEmpty() ? std::nullopt : std::optional<BlockMetadata>(meta)};
}

// Encodes in memory, because the drawing is handed to the store as bytes while the photo goes in
// by file path.
QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The image starts with undefined pixels; the gradient fill over the whole rectangle is what
// initialises them, so it has to come before the other shapes.
QImage landscape() {
    QImage image(960, 540, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 540);
    sky.setColorAt(0, QColor(255, 183, 120));
    sky.setColorAt(0.6, QColor(120, 160, 220));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 236, 170));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(700, 250), 70, 70);
    QPainterPath hills;
    hills.moveTo(0, 540);
    // The outline starts at the bottom left, rises over two curves that meet at (600, 360) and
    // drops down the right edge. Filling closes it along the bottom, so no last line is needed.
    hills.cubicTo(200, 300, 400, 420, 600, 360);
    hills.cubicTo(760, 320, 880, 400, 960, 380);
    hills.lineTo(960, 540);
    p.setBrush(QColor(60, 110, 80));
    p.drawPath(hills);
    return image;
}

// No brush is set, so the wave and the circle are drawn as outlines only.
QImage sketch() {
    QImage image(600, 260, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 30, 30), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(40, 200);
    // The wave stays between y = 70 and y = 190, inside the 260 pixel height. The first point is x
    // = 40, y ≈ 177, so the line from (40, 200) shows as a short upright stroke.
    for (int x = 40; x <= 560; x += 8) path.lineTo(x, 130 + 60 * std::sin(x / 45.0));
    p.drawPath(path);
    p.setPen(QPen(QColor(0, 122, 255), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(QPointF(300, 120), 50, 50);
    return image;
}

// 16000 * 4 samples at 16000 per second make four seconds of a 330 Hz sine at a fifth of full
// scale. The caller passes 4.0 as the duration, so a change to the sample count has to be made
// there too.
QByteArray tone() {
    QList<float> samples;
    for (int i = 0; i < 16000 * 4; ++i) samples << float(0.2 * std::sin(i * 2 * M_PI * 330 / 16000));
    return makeWAVData(samples, 16000, 1);
}

}  // namespace

void seedBlockViewsCard(AppStore& store, const QString& cardID, const QString& workDir) {
    const auto audio = store.media().appendAudioBlock(cardID, tone(), 4.0);
    // Read after the audio block is appended, so the list already holds it and the write further
    // down keeps it.
    QList<Block> blocks = store.loadBlocks(cardID).blocks;
    if (audio) {
        // The transcript and the translation both point at the audio block by its id. Without an
        // audio block there is no id to name, so both are left out and the rest of the card is
        // still filled.
        blocks.append(text(BlockType::Transcript,
                           QStringLiteral("So the plan is to leave Lisbon on Friday morning and take the train to Porto."),
                           {{"source", "live"}, {"source_block_id", audio->id}}));
        blocks.append(text(BlockType::Translation,
                           QStringLiteral("Der Plan ist, Lissabon am Freitagmorgen zu verlassen und mit dem Zug nach Porto zu fahren."),
                           {{"language", "German"}, {"source_block_id", audio->id}}));
    }
    // A second transcript, this time with a video as its source. It carries both the raw text and
    // a formatted Markdown version, marked as done.
    blocks.append(text(BlockType::Transcript, QStringLiteral("Welcome back to the channel."),
                       {{"source", "youtube"},
                        {"title", "Walking the old town of Porto"},
                        {"channel", "Slow Travel"},
                        {"url", "https://www.youtube.com/watch?v=abc123"},
                        {"format_status", "done"},
                        {"formatted_md", QStringLiteral("## Intro\nWelcome back! Today we walk from **Ribeira** to the "
                                                        "*Clérigos* tower — see [the map](https://example.org/map).")}}));
    QStringList words;
    // Every ninth word is the long one: 10 times "itinerary" and 80 times "day". With the two
    // words of "Trip notes:" in front that makes the 92 given as word_count below.
    for (int i = 0; i < 90; ++i) words << (i % 9 == 0 ? QStringLiteral("itinerary") : QStringLiteral("day"));
    blocks.append(text(BlockType::FileImport, QStringLiteral("Trip notes: ") + words.join(' '),
                       {{"filename", "trip-notes.pdf"}, {"extension", "pdf"}, {"word_count", "92"}, {"format_status", "done"},
                        {"formatted_md", QStringLiteral("**Trip notes** for the `Porto` leg: ") + words.join(' ')}}));
    blocks.append(text(BlockType::UrlIngest,
                       QStringLiteral("# Porto\nPorto is a coastal city in northwest Portugal.\nIt is known for its "
                                      "bridges and port wine production."),
                       {{"url", "https://en.wikipedia.org/wiki/Porto"}, {"domain", "en.wikipedia.org"}}));
    // The body is a JSON array split over two raw strings that join into one. It holds two
    // entries, which result_count repeats as text, so both change together.
    blocks.append(text(BlockType::YoutubeSearch,
                       QStringLiteral(R"([{"title":"Porto in 4K","channel":"City Walks","url":"https://www.youtube.com/watch?v=1"},)"
                                      R"({"title":"What to eat in Porto","channel":"Food Trails","url":"https://www.youtube.com/watch?v=2"}])"),
                       {{"query", "porto walking tour"}, {"result_count", "2"}}));
    blocks.append(text(BlockType::LlmReply,
                       QStringLiteral("The **train** from Lisbon takes about 3 hours. Timetables: https://www.cp.pt — "
                                      "or ask me@example.org.")));
    // Covers bold, underline, italic, basic and bright colours and one 24-bit colour. Each styled
    // run ends with a reset, so no style leaks into the words after it.
    blocks.append(text(BlockType::Ansi,
                       QStringLiteral("\x1b[1;32m✔ build\x1b[0m finished in \x1b[33m2.4s\x1b[0m\n"
                                      "\x1b[31merror:\x1b[0m \x1b[4mtests/ui\x1b[0m 1 failing\n"
                                      "\x1b[38;2;120;160;255mtruecolour\x1b[0m \x1b[3mitalic\x1b[0m \x1b[90mdim\x1b[0m")));
    // Replaces the card's whole stored list. A block added between the load above and this write
    // would be lost, which is why the photo and the drawing are appended afterwards.
    store.cardWriter().edit(cardID, [&](CardRecord&, QList<Block>& stored) { stored = blocks; });

    const QString photo = workDir + QStringLiteral("/porto.png");
    landscape().save(photo, "PNG");
    // addPhoto takes no card id, so the card is selected first and the earlier selection is put
    // back afterwards. The drawing call names its card and needs no such step.
    const auto selected = store.selection();
    store.setSelection(SidebarSelection::card(cardID));
    store.media().addPhoto(photo);
    store.setSelection(selected);
    store.media().appendDrawingBlock(cardID, pngOf(sketch()));
}

// The column has no parent, so the caller owns it; the views are its children and go with it.
QWidget* blockViewsColumn(AppStore& store, const QString& cardID) {
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("blockViewsColumn"));
    ui::setBackground(column, ui::color(ui::ColorRole::textBackground));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(ui::px(16), ui::px(16), ui::px(16), ui::px(16));
    layout->setSpacing(ui::px(10));
    // Photo and drawing views are also kept here under their shared base type, because the wait
    // below has to ask each one whether its picture has been read.
    QList<ui::ArtifactPictureView*> pictures;
    for (const Block& b : store.loadBlocks(cardID).blocks) {
        QWidget* view = nullptr;
        switch (b.type) {
        case BlockType::Audio: view = new ui::AudioBlockRow(store, cardID, b, column); break;
        case BlockType::Transcript: view = new ui::TranscriptBlockRow(store, cardID, b, column); break;
        case BlockType::Translation: view = new ui::TranslationBlockRow(store, cardID, b, column); break;
        case BlockType::FileImport: view = new ui::FileImportBlockRow(store, cardID, b, column); break;
        case BlockType::UrlIngest: view = new ui::URLIngestBlockView(store, cardID, b, column); break;
        case BlockType::YoutubeSearch: view = new ui::YouTubeSearchBlockView(store, cardID, b, column); break;
        case BlockType::LlmReply: view = new ui::LLMReplyBlockView(store, cardID, b, column); break;
        case BlockType::Ansi: view = new ui::AnsiBlockView(store, cardID, b, column); break;
        case BlockType::Photo: pictures << new ui::PhotoBlockView(store, cardID, b, column); view = pictures.last(); break;
        case BlockType::Drawing: pictures << new ui::DrawingBlockView(store, cardID, b, column); view = pictures.last(); break;
        // Kinds without a case leave `view` null and get no row.
        default: break;
        }
        if (view) layout->addWidget(view);
    }
    // Takes up spare height, so the rows stay together at the top.
    layout->addStretch(1);
    column->resize(ui::px(640), 100);
    column->show();
    QElapsedTimer t;
    t.start();
    // True once each picture view has finished at least one load, and at once when there are none.
    // The wait gives up after five seconds, so a picture that never loads delays the column but
    // doesn't block it.
    auto loaded = [&] {
        for (auto* p : pictures) {
            if (p->loadsFinished() == 0) return false;
        }
        return true;
    };
    while (!loaded() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    column->adjustSize();
    // The height is worked out again at the final width, now that the pictures are in.
    // heightForWidth gives -1 when nothing in the layout depends on width, and then the size
    // hint's height is used.
    column->resize(ui::px(640), column->heightForWidth(ui::px(640)) > 0 ? column->heightForWidth(ui::px(640))
                                                                         : column->sizeHint().height());
    return column;
}

}  // namespace qn::shots
