// Spell checking of text blocks over the system's Hunspell dictionary.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QFile>
#include <QTextCursor>
#include <QTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>

#include "ui/editor/QNTextView.h"
#include "ui/editor/SpellChecker.h"

namespace qn::ui {
namespace {

bool waitReady() {
    SpellChecker& s = SpellChecker::shared();
    s.prepare();
    QElapsedTimer t;
    t.start();
    while (!s.isReady() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return s.isReady();
}

QStringList words(const QString& text, const QList<std::pair<int, int>>& ranges) {
    QStringList out;
    for (const auto& [start, length] : ranges) out << text.mid(start, length);
    return out;
}

TEST(SpellChecker, MarksMisspeltProseButNotCodeAddressesOrNumbers) {
    ASSERT_TRUE(waitReady());
    const QString text = QStringLiteral(
        "Thsi sentence has a mistaek. `codde` stays, so does [a link](https://exmple.org/pathh) and x86 or 3rd.\n"
        "```\nnott checked\n```\nIt's fine, isn\u2019t it?");
    EXPECT_EQ(words(text, SpellChecker::shared().misspellings(text)), (QStringList{"Thsi", "mistaek"}));
}

TEST(SpellChecker, FindsTheDictionaryOfTheLocaleThenItsLanguageThenEnglish) {
    QTemporaryDir dir;
    for (const char* name : {"de_AT", "fr", "en_US"}) {
        for (const char* ext : {".aff", ".dic"}) {
            QFile f(dir.filePath(QString::fromLatin1(name) + QLatin1String(ext)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    const QStringList folders{dir.path() + "/missing", dir.path()};
    struct Case {
        const char* locale;
        const char* want;
    };
    for (const Case& c : {Case{"de_AT", "de_AT"}, Case{"fr_CA", "fr"}, Case{"it_IT", "en_US"}}) {
        const auto files = SpellChecker::dictionaryFor(QString::fromLatin1(c.locale), folders);
        ASSERT_TRUE(files) << c.locale;
        EXPECT_EQ(files->first, dir.filePath(QString::fromLatin1(c.want) + ".aff")) << c.locale;
    }
    QTemporaryDir empty;
    EXPECT_FALSE(SpellChecker::dictionaryFor("de_DE", {empty.path()}));
}

bool waitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(SpellChecker, TheTextViewUnderlinesMisspeltWordsWithoutTouchingTheText) {
    ASSERT_TRUE(waitReady());
    QNTextView view;
    view.resize(400, 200);
    view.setPlainText(QStringLiteral("A wrod here"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.checkSpelling();
    const auto marks = view.extraSelections();
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].cursor.selectedText(), "wrod");
    EXPECT_EQ(marks[0].format.underlineStyle(), QTextCharFormat::SpellCheckUnderline);
    EXPECT_EQ(view.document()->availableUndoSteps(), 0);
}

// A long part in view is checked on a worker: the view is marked when the check comes back.
TEST(SpellChecker, ALongPartInViewIsCheckedOnAWorkerAndMarkedWhenTheCheckComesBack) {
    ASSERT_TRUE(waitReady());
    QString text = QStringLiteral("A wrod at the start.\n");
    while (text.size() <= 4 * QNTextView::kSpellAsideChars) {
        text += QStringLiteral("Plain words in a sentence that runs on for a while and then some more.\n");
    }
    QNTextView view;
    view.resize(800, 1000);  // two screens with the one below: more than kSpellAsideChars
    view.replaceText(text);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_FALSE(view.isLoading());
    view.setExtraSelections({});
    view.checkSpelling();
    EXPECT_TRUE(view.extraSelections().isEmpty());  // not marked before the check came back
    ASSERT_TRUE(waitFor([&] { return !view.extraSelections().isEmpty(); }));
    ASSERT_EQ(view.extraSelections().size(), 1);
    EXPECT_EQ(view.extraSelections()[0].cursor.selectedText(), "wrod");
}

// Words no dictionary holds (a pasted log, another language), `chars` characters of them.
QString unknownWords(qsizetype chars) {
    QString text;
    for (int i = 0; text.size() < chars; ++i) {
        QString word = QStringLiteral("zq");
        for (int n = i; n > 0; n /= 26) word += QChar(u'a' + n % 26);
        text += word + (i % 10 == 9 ? QLatin1Char('\n') : QLatin1Char(' '));
    }
    return text;
}

// A text view as the card editor shows it: as high as its text, in a scroll area.
struct ScrolledView {
    QScrollArea area;
    QNTextView* view = new QNTextView;
    explicit ScrolledView(const QString& text) {
        area.setWidgetResizable(true);
        area.resize(600, 400);
        QObject::connect(view, &QNTextView::heightWanted, view, [v = view](int h) { v->setFixedHeight(h); });
        area.setWidget(view);
        view->replaceText(text);
        area.show();
    }
};

// Marks cost what is on screen: a view over 2 MB of misspelt words holds as many marks as
// one over a few screens of them, and the part scrolled to gets its own.
TEST(SpellChecker, MarksDoNotGrowWithTheTextOutOfView) {
    ASSERT_TRUE(waitReady());
    const auto marksOf = [](ScrolledView& shown) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&shown.area));
        EXPECT_TRUE(waitFor([&] { return !shown.view->isLoading(); }, 60000));
        shown.view->checkSpelling();
        EXPECT_TRUE(waitFor([&] { return !shown.view->extraSelections().isEmpty(); }));
        return shown.view->extraSelections().size();
    };
    ScrolledView small(unknownWords(40 * 1024));
    const qsizetype few = marksOf(small);
    ScrolledView large(unknownWords(2 * 1024 * 1024));
    const qsizetype many = marksOf(large);
    EXPECT_GT(large.view->height(), 20 * large.area.height());
    EXPECT_GT(few, 50);
    EXPECT_EQ(many, few);

    // Scrolled to the end: the marks are those of the end.
    ASSERT_TRUE(waitFor([&] { return large.view->isLaidOut(); }, 60000));
    QScrollBar* bar = large.area.verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() >= large.view->height() - large.area.viewport()->height(); }));
    bar->setValue(bar->maximum());
    const int end = large.view->document()->characterCount();
    ASSERT_TRUE(waitFor([&] {
        const auto marks = large.view->extraSelections();
        return !marks.isEmpty() && marks.first().cursor.position() > end - 20000;
    }));
    EXPECT_LE(large.view->extraSelections().size(), 2 * few);
}

}  // namespace
}  // namespace qn::ui
