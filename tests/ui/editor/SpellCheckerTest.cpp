// Spell checking of text blocks over the system's Hunspell dictionary.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QFile>
#include <QTextCursor>
#include <QTextEdit>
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

TEST(SpellChecker, TheTextViewUnderlinesMisspeltWordsWithoutTouchingTheText) {
    ASSERT_TRUE(waitReady());
    QNTextView view;
    view.setPlainText(QStringLiteral("A wrod here"));
    view.checkSpelling();
    const auto marks = view.extraSelections();
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].cursor.selectedText(), "wrod");
    EXPECT_EQ(marks[0].format.underlineStyle(), QTextCharFormat::SpellCheckUnderline);
    EXPECT_EQ(view.document()->availableUndoSteps(), 0);
}

// A long text is checked on a worker: the view is marked when the check comes back.
TEST(SpellChecker, ALongTextIsCheckedOnAWorkerAndMarkedWhenTheCheckComesBack) {
    ASSERT_TRUE(waitReady());
    QString text;
    while (text.size() <= QNTextView::kSpellAsideChars) text += QStringLiteral("Plain words in a sentence.\n");
    text += QStringLiteral("A wrod at the end.");
    QNTextView view;
    view.replaceText(text);
    ASSERT_FALSE(view.isLoading());
    const auto wait = [&](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    view.setExtraSelections({});
    view.checkSpelling();
    EXPECT_TRUE(view.extraSelections().isEmpty());  // not marked before the check came back
    ASSERT_TRUE(wait([&] { return !view.extraSelections().isEmpty(); }));
    ASSERT_EQ(view.extraSelections().size(), 1);
    EXPECT_EQ(view.extraSelections()[0].cursor.selectedText(), "wrod");
}

}  // namespace
}  // namespace qn::ui
