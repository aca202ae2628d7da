// The transcript, translation and imported-document rows over a real store; summaries
// and translations are answered by the replay server.

#include <QMenu>
#include <QSet>
#include <QToolButton>

#include "BlockViewFixture.h"
#include "ui/blocks/FileImportBlockRow.h"
#include "ui/blocks/TranscriptBlockRow.h"
#include "ui/blocks/TranslationBlockRow.h"

namespace qn {
namespace {

using test::ReplayResponse;
using test::waitUntil;

// Fixture for rows whose buttons call a model. A test first sets the reply with answerWith, then
// works the row, waits for its busy flag to clear, and reads the result from the store or the
// request from server_.
class TextBlockRowsTest : public test::BlockViewFixture {
protected:
    void answerWith(const QString& text) {
        // The text is captured by value because the handler runs long after this call has
        // returned. It ignores the request, so a summary and a translation get the same reply and
        // differ only in the type of block they create.
        server_.setHandler([text](const test::RecordedRequest&) {
            return ReplayResponse::eventStream(test::anthropicReply(text));
        });
    }
    // Numbered words, so a test can see exactly where a preview was cut: words(3) gives "w0 w1
    // w2", and the last is numbered n - 1.
    static QString words(int n) {
        QStringList w;
        for (int i = 0; i < n; ++i) w << QStringLiteral("w%1").arg(i);
        return w.join(' ');
    }
};

TEST_F(TextBlockRowsTest, TranscriptShowsSixHundredCharactersUntilExpanded) {
    startWithCard();
    // 601 characters, one over the limit, with the surplus one recognisable by its letter.
    const QString text = QString(600, 'a') + "b";
    auto* row = show<ui::TranscriptBlockRow>(textBlock(BlockType::Transcript, "t", text, {{"source", "batch"}}));
    EXPECT_EQ(symbolOf(row, "transcriptIcon"), "text.quote");
    auto* label = test::childNamed<QLabel>(row, "transcriptText");
    EXPECT_TRUE(label->text().contains(QString(600, 'a')));
    // This searches the label's whole string, markup included, so a tag containing a "b" would
    // fail it as well.
    EXPECT_FALSE(label->text().contains("b"));
    auto* toggle = test::childNamed<QToolButton>(row, "toggleButton");
    EXPECT_EQ(toggle->text(), "Show more…");
    click(row, "toggleButton");
    EXPECT_TRUE(label->text().contains(QString(600, 'a') + "b"));
    EXPECT_EQ(toggle->text(), "Show less");

    // Exactly 600: no toggle. Live source: the live icon.
    auto* short600 = show<ui::TranscriptBlockRow>(
        textBlock(BlockType::Transcript, "u", QString(600, 'a'), {{"source", "live"}}));
    // The limit is inclusive: 600 characters are shown whole and there is nothing to expand.
    EXPECT_FALSE(visible(short600, "toggleButton"));
    EXPECT_EQ(symbolOf(short600, "transcriptIcon"), "waveform.and.mic");
}

TEST_F(TextBlockRowsTest, TranscriptHeaderFollowsFormattingAndVideoMetadata) {
    startWithCard();
    // A Markdown version is already present, but the pending status outweighs it: neither that
    // version nor the raw text is shown yet.
    auto* pending = show<ui::TranscriptBlockRow>(textBlock(
        BlockType::Transcript, "p", "words", {{"format_status", "pending"}, {"formatted_md", "# Title"}}));
    EXPECT_TRUE(visible(pending, "formatting"));
    EXPECT_FALSE(visible(pending, "formattedMark"));
    EXPECT_FALSE(visible(pending, "transcriptText"));
    EXPECT_TRUE(visible(pending, "summarizeButton")) << "actions stay while formatting";

    // The Markdown version arrives: headings stay literal, emphasis renders.
    pending->setBlock(textBlock(BlockType::Transcript, "p", "words",
                                {{"format_status", "done"}, {"formatted_md", "## Title\nsome **bold** text"}}));
    EXPECT_FALSE(visible(pending, "formatting"));
    EXPECT_TRUE(visible(pending, "formattedMark"));
    const QString html = labelText(pending, "transcriptText");
    EXPECT_TRUE(html.contains("## Title")) << html.toStdString();
    EXPECT_TRUE(html.contains("<b>bold</b>")) << html.toStdString();

    auto* video = show<ui::TranscriptBlockRow>(textBlock(
        BlockType::Transcript, "v", "spoken",
        {{"source", "youtube"}, {"title", "A Talk"}, {"channel", "Chan"}, {"url", "https://youtu.be/x"}}));
    EXPECT_EQ(labelText(video, "transcriptTitle"), "A Talk");
    EXPECT_EQ(labelText(video, "channelLabel"), "Chan");
    EXPECT_TRUE(visible(video, "watchLink"));
    EXPECT_TRUE(labelText(video, "watchLink").contains("Watch on YouTube"));
    // No title, no channel, an address that is not a web page: none of them.
    auto* bare = show<ui::TranscriptBlockRow>(
        textBlock(BlockType::Transcript, "w", "spoken", {{"channel", ""}, {"url", "javascript:alert(1)"}}));
    // An empty channel is treated like a missing one, and the link depends on the scheme of the
    // address, not just on there being one.
    EXPECT_FALSE(visible(bare, "transcriptTitle"));
    EXPECT_FALSE(visible(bare, "channelLabel"));
    EXPECT_FALSE(visible(bare, "watchLink"));
}

TEST_F(TextBlockRowsTest, TranscriptSummariseAndTranslateAddBlocksAfterIt) {
    startWithCard();
    answerWith("Short version");
    // The raw text and the Markdown version differ, so the request bodies below reveal which one
    // was sent.
    const Block t = put(textBlock(BlockType::Transcript, "t", "the raw text", {{"formatted_md", "**formatted**"}}));
    // A block after the transcript, so that inserting right behind it can be told from appending
    // to the end.
    put(textBlock(BlockType::Text, "z", "last"));
    auto* row = show<ui::TranscriptBlockRow>(t);
    click(row, "summarizeButton");
    // The action is found by its text and triggered directly, without opening the menu. The
    // translation thus starts without waiting for the summary.
    for (QAction* a : test::childNamed<QMenu>(row, "translateMenu")->actions()) {
        if (a->text() == "Spanish") a->trigger();
    }
    // Both flags are up at once: the two actions run side by side and neither blocks the other.
    EXPECT_TRUE(row->isSummarizing());
    EXPECT_TRUE(row->isTranslating());
    EXPECT_TRUE(visible(row, "summarizing"));
    EXPECT_TRUE(visible(row, "translating"));
    ASSERT_TRUE(waitUntil([&] { return !row->isSummarizing() && !row->isTranslating(); }));
    // Each lands right after the transcript, so their order is that of the replies: the
    // later one ends up nearer.
    const QStringList types = storedTypes();
    // Two blocks from startWithCard, the transcript, the two new ones and the closing text make
    // six.
    ASSERT_EQ(types.size(), 6);
    EXPECT_EQ(types.mid(0, 3), (QStringList{"text", "text", "transcript"}));
    // Positions 3 and 4 are compared as a set, since either reply may come first.
    EXPECT_EQ(QSet<QString>(types.begin() + 3, types.begin() + 5), (QSet<QString>{"text", "translation"}));
    EXPECT_EQ(stored().last().data.textValue(), "last");
    // Both were made from the raw text, never from the Markdown version.
    for (const auto& r : server_.requests()) EXPECT_FALSE(r.body.contains("**formatted**")) << r.body.toStdString();
    // The loop above would also pass if no request had been made; this shows that the raw text
    // really was sent.
    EXPECT_TRUE(server_.requests().last().body.contains("the raw text"));
    // The chosen language is remembered in the application settings, outside the card.
    EXPECT_EQ(QSettings().value("translate_target_language").toString(), "Spanish");
    EXPECT_FALSE(visible(row, "summarizeError"));
}

TEST_F(TextBlockRowsTest, TranscriptFailuresShowAsRedLinesUntilTheActionRunsAgain) {
    // Emptied before the card is started, so that the translation below ends with the missing-key
    // message.
    creds_ = Creds::empty();
    startWithCard();
    // Nothing but line breaks: enough for the buttons to appear, yet blank to the summariser.
    const Block t = put(textBlock(BlockType::Transcript, "t", "\n\n"));
    auto* row = show<ui::TranscriptBlockRow>(t);
    EXPECT_TRUE(visible(row, "summarizeButton")) << "line breaks count as text for the actions";
    click(row, "summarizeButton");
    ASSERT_TRUE(waitUntil([&] { return !row->isSummarizing(); }));
    // The key is missing too, but for a summary the blank text is what gets reported. The
    // translation of the same block reports the key.
    EXPECT_EQ(labelText(row, "summarizeError"), "No text to summarize");
    row->translate("German");
    ASSERT_TRUE(waitUntil([&] { return !row->isTranslating(); }));
    EXPECT_EQ(labelText(row, "translateError"), "The card's model isn't configured — add its API key in Settings.");
    // Neither failure left a block behind: these are the two from startWithCard and the
    // transcript.
    EXPECT_EQ(storedTypes(), (QStringList{"text", "text", "transcript"}));

    // Spaces and tabs, unlike line breaks, do not count as text here, so no action is offered.
    auto* spaces = show<ui::TranscriptBlockRow>(textBlock(BlockType::Transcript, "s", " \t "));
    EXPECT_FALSE(visible(spaces, "summarizeButton"));
    EXPECT_FALSE(visible(spaces, "translateButton"));
}

TEST_F(TextBlockRowsTest, TranslationOpensClosesAndSummarises) {
    startWithCard();
    answerWith("Summary of it");
    const Block tr = put(textBlock(BlockType::Translation, "tr", "**Hola** mundo", {{"language", "Spanish"}}));
    put(textBlock(BlockType::Text, "z", "last"));
    auto* row = show<ui::TranslationBlockRow>(tr);
    EXPECT_EQ(labelText(row, "languageLabel"), "Spanish");
    // A translation starts closed; the chevron points to what a click on the header would do.
    EXPECT_FALSE(visible(row, "translationText"));
    EXPECT_EQ(symbolOf(row, "chevron"), "chevron.down");
    click(row, "headerToggle");
    EXPECT_TRUE(visible(row, "translationText"));
    EXPECT_EQ(labelText(row, "translationText"), "**Hola** mundo") << "shown verbatim";
    EXPECT_EQ(symbolOf(row, "chevron"), "chevron.up");
    click(row, "headerToggle");
    EXPECT_FALSE(visible(row, "translationText"));

    click(row, "summarizeButton");
    EXPECT_TRUE(visible(row, "summarizing"));
    ASSERT_TRUE(waitUntil([&] { return !row->isSummarizing(); }));
    const QList<Block> blocks = stored();
    // Two starting blocks, the translation at index 2, its summary at 3 and the closing text at 4.
    ASSERT_EQ(blocks.size(), 5);
    EXPECT_EQ(blocks.at(3).data.textValue(), "Summary of it");
    EXPECT_EQ(blocks.at(3).metadata->value("source"), "summary");
    // The summary records the id of the block it was made from, here the translation itself.
    EXPECT_EQ(blocks.at(3).metadata->value("source_block_id"), "tr");

    auto* noLanguage = show<ui::TranslationBlockRow>(textBlock(BlockType::Translation, "n", "   "));
    EXPECT_EQ(labelText(noLanguage, "languageLabel"), "Translation");
    EXPECT_FALSE(visible(noLanguage, "summarizeButton"));
    auto* blankLanguage = show<ui::TranslationBlockRow>(textBlock(BlockType::Translation, "e", "\n", {{"language", ""}}));
    // A missing language gives the fallback "Translation", but an empty one is shown as it is: the
    // presence of the key decides, not its content.
    EXPECT_EQ(labelText(blankLanguage, "languageLabel"), "");
    // A lone line break again passes the button's test and is then refused by the summary.
    click(blankLanguage, "summarizeButton");
    ASSERT_TRUE(waitUntil([&] { return !blankLanguage->isSummarizing(); }));
    EXPECT_EQ(labelText(blankLanguage, "summarizeError"), "No text to summarize");
}

TEST_F(TextBlockRowsTest, TranslationRevealAnimatesWithinItsTime) {
    startWithCard();
    // Long enough for the reveal to take visible time. It must be set before the header is
    // clicked.
    ui::timings().revealMs = 60;
    auto* row = show<ui::TranslationBlockRow>(textBlock(BlockType::Translation, "tr", "Bonjour", {{"language", "French"}}));
    click(row, "headerToggle");
    EXPECT_TRUE(visible(row, "translationText"));
    // Once open, the label's height must no longer be capped, or text that grew later would be cut
    // off.
    EXPECT_TRUE(waitUntil([&] { return test::childNamed<QLabel>(row, "translationText")->maximumHeight() == QWIDGETSIZE_MAX; }, 2000));
    click(row, "headerToggle");
    // The text may stay visible while it closes, so this waits, where the test above can check
    // straight after the click.
    EXPECT_TRUE(waitUntil([&] { return !visible(row, "translationText"); }, 2000));
}

TEST_F(TextBlockRowsTest, ImportedDocumentPreviewsEightyWordsAndExpands) {
    startWithCard();
    const QString long82 = "# Heading\n" + words(80);  // "#" and "Heading" are words: 82
    auto* row = show<ui::FileImportBlockRow>(textBlock(
        BlockType::FileImport, "f", long82, {{"filename", "notes.pdf"}, {"extension", "pdf"}, {"word_count", "1"}}));
    EXPECT_EQ(symbolOf(row, "fileIcon"), "doc.richtext");
    EXPECT_EQ(labelText(row, "filenameLabel"), "notes.pdf");
    // The metadata says 1 although the text has 82 words, which proves that the stored count is
    // used when there is one.
    EXPECT_EQ(labelText(row, "wordCountLabel"), "1 words");
    auto* toggle = test::childNamed<QToolButton>(row, "toggleButton");
    EXPECT_EQ(toggle->text(), "Expand all");
    // The preview joins words with single spaces, so the line break after the heading is gone. The
    // expanded text has it back.
    EXPECT_TRUE(labelText(row, "documentText").contains("# Heading w0"));
    // Eighty words are "#", "Heading" and w0 to w77; the ellipsis follows the last one directly.
    EXPECT_TRUE(labelText(row, "documentText").contains("w77…"));
    click(row, "toggleButton");
    EXPECT_EQ(toggle->text(), "Show less");
    EXPECT_TRUE(labelText(row, "documentText").contains("# Heading\nw0"));
    EXPECT_TRUE(labelText(row, "documentText").contains("w79"));

    // A shorter Markdown version arrives while expanded: the button stays until collapsed.
    row->setBlock(textBlock(BlockType::FileImport, "f", long82,
                            {{"formatted_md", "*short*"}, {"format_status", "done"}, {"extension", "PDF"}}));
    EXPECT_TRUE(visible(row, "toggleButton"));
    EXPECT_TRUE(visible(row, "formattedMark"));
    // The extension is compared with its case: "pdf" got its own icon above, "PDF" gets the
    // general one.
    EXPECT_EQ(symbolOf(row, "fileIcon"), "doc");
    // This block has no stored count, so the words of the raw text are counted: 2 + 80.
    EXPECT_EQ(labelText(row, "wordCountLabel"), "82 words") << "the raw text is counted, never the Markdown";
    EXPECT_FALSE(visible(row, "filenameLabel"));
    click(row, "toggleButton");
    // Once collapsed, the one-word Markdown version fits the preview and there is nothing left to
    // expand.
    EXPECT_FALSE(visible(row, "toggleButton"));
    EXPECT_TRUE(labelText(row, "documentText").contains("<i>short</i>"));

    auto* pending = show<ui::FileImportBlockRow>(
        textBlock(BlockType::FileImport, "g", "text", {{"format_status", "pending"}, {"formatted_md", "x"}}));
    // Same rule as for transcripts: while the status is pending, an existing Markdown version is
    // not shown.
    EXPECT_TRUE(visible(pending, "formatting"));
    EXPECT_FALSE(visible(pending, "formattedMark"));
    EXPECT_FALSE(visible(pending, "documentText"));
}

}  // namespace
}  // namespace qn
