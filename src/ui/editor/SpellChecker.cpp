#include "ui/editor/SpellChecker.h"

#include <hunspell.hxx>

#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QStringEncoder>
#include <QThread>

namespace qn::ui {

namespace {

const QStringList& dictionaryFolders() {
    static const QStringList folders{QStringLiteral("/usr/share/hunspell"), QStringLiteral("/usr/share/myspell"),
                                     QStringLiteral("/usr/share/myspell/dicts")};
    return folders;
}

// Ranges where words are code or addresses, not prose.
QList<std::pair<qsizetype, qsizetype>> skippedRanges(const QString& text) {
    // One per thread: a long text is checked on a worker while the main thread checks short ones.
    thread_local const QRegularExpression skip(QStringLiteral("`[^`\\n]+`|```[\\s\\S]*?```|\\]\\([^)\\s]*\\)|\\bhttps?://\\S+"));
    QList<std::pair<qsizetype, qsizetype>> out;
    QRegularExpressionMatchIterator it = skip.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out.append({m.capturedStart(), m.capturedEnd()});
    }
    return out;
}

}  // namespace

SpellChecker& SpellChecker::shared() {
    static SpellChecker* checker = new SpellChecker;  // lives as long as the process
    return *checker;
}

SpellChecker::~SpellChecker() = default;

std::optional<std::pair<QString, QString>> SpellChecker::dictionaryFor(const QString& localeName,
                                                                      const QStringList& folders) {
    const QStringList names{localeName, localeName.section(QLatin1Char('_'), 0, 0), QStringLiteral("en_US")};
    for (const QString& name : names) {
        for (const QString& folder : folders) {
            const QString aff = folder + QLatin1Char('/') + name + QStringLiteral(".aff");
            const QString dic = folder + QLatin1Char('/') + name + QStringLiteral(".dic");
            if (QFileInfo(aff).isFile() && QFileInfo(dic).isFile()) return std::pair{aff, dic};
        }
    }
    return std::nullopt;
}

void SpellChecker::prepare() {
    if (loading_ || hunspell_) return;
    loading_ = true;
    const auto files = dictionaryFor(QLocale::system().name(), dictionaryFolders());
    if (!files) return;  // no dictionary: nothing is ever marked
    QPointer<SpellChecker> self(this);
    // Reading the dictionary takes a moment of disk work: never on the main thread.
    QThread* loader = QThread::create([self, files] {
        // Held by the call below, which frees it also when the program ends before the call
        // is made.
        auto loaded = std::make_shared<std::unique_ptr<Hunspell>>(std::make_unique<Hunspell>(
            QFile::encodeName(files->first).constData(), QFile::encodeName(files->second).constData()));
        QMetaObject::invokeMethod(
            &SpellChecker::shared(),
            [self, loaded] {
                std::unique_ptr<Hunspell> owned = std::move(*loaded);
                if (!self) return;
                {
                    // Released before ready(): its receivers check spelling at once.
                    const QMutexLocker lock(&self->mutex_);
                    self->encoding_ = QByteArray(owned->get_dict_encoding().c_str());
                    self->utf8_ = self->encoding_.compare("UTF-8", Qt::CaseInsensitive) == 0;
                    self->hunspell_ = std::move(owned);
                }
                self->loading_ = false;
                Q_EMIT self->ready();
            },
            Qt::QueuedConnection);
    });
    connect(loader, &QThread::finished, loader, &QObject::deleteLater);
    loader->start(QThread::LowPriority);
}

bool SpellChecker::hasDictionary() const {
    const QMutexLocker lock(&mutex_);
    return static_cast<bool>(hunspell_);
}

std::string SpellChecker::encode(const QString& word) const {
    if (utf8_) return word.toStdString();
    QStringEncoder encoder(encoding_.constData());
    const QByteArray bytes = encoder.isValid() ? QByteArray(encoder(word)) : word.toLatin1();
    return bytes.toStdString();
}

bool SpellChecker::isCorrect(const QString& word) {
    const QMutexLocker lock(&mutex_);
    if (!hunspell_) return true;
    const auto it = cache_.constFind(word);
    if (it != cache_.constEnd()) return *it;
    QString plain = word;
    plain.replace(QChar(0x2019), QLatin1Char('\''));  // typographic apostrophe as the dictionary writes it
    const bool ok = hunspell_->spell(encode(plain));
    if (cache_.size() > 50000) cache_.clear();
    cache_.insert(word, ok);
    return ok;
}

QList<std::pair<int, int>> SpellChecker::misspellings(const QString& text) {
    QList<std::pair<int, int>> out;
    if (!hasDictionary() || text.isEmpty()) return out;
    const auto skipped = skippedRanges(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    qsizetype start = 0;
    qsizetype nextSkip = 0;
    while (finder.toNextBoundary() >= 0) {
        const qsizetype end = finder.position();
        if (finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem) {
            const QStringView word = QStringView(text).mid(start, end - start);
            bool letters = word.size() > 1;
            for (QChar c : word) {
                if (!c.isLetter() && c != u'\'' && c != u'\u2019') {
                    letters = false;
                    break;
                }
            }
            // The skipped ranges come in order and apart, as the words do: the ones that
            // end before this word are behind for good.
            while (nextSkip < skipped.size() && skipped[nextSkip].second < end) ++nextSkip;
            const bool inSkip = nextSkip < skipped.size() && start >= skipped[nextSkip].first;
            if (letters && !inSkip && !isCorrect(word.toString())) {
                out.append({static_cast<int>(start), static_cast<int>(end - start)});
            }
        }
        start = end;
    }
    return out;
}

}  // namespace qn::ui
