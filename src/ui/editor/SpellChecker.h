#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QByteArray>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class Hunspell;

namespace qn::ui {

// The spell checker of text blocks, over a Hunspell dictionary of the system's language
// (en_US when the system has none for it). The dictionary loads on a worker thread the
// first time it is asked for; until then nothing counts as misspelt. Loading and readiness
// belong to the main thread; misspellings() and isCorrect() may also run on a worker (a
// long text is checked there).
class SpellChecker : public QObject {
    Q_OBJECT
public:
    static SpellChecker& shared();
    ~SpellChecker() override;

    // Starts loading (once); ready() follows when the dictionary is usable.
    void prepare();
    bool isReady() const { return static_cast<bool>(hunspell_); }

    // The misspelt words of `text` as (start, length) in UTF-16 units. Words with digits,
    // and words inside inline code or links' addresses, are left alone.
    QList<std::pair<int, int>> misspellings(const QString& text);
    bool isCorrect(const QString& word);

    // The dictionary files (.aff, .dic) for a locale name such as "de_DE", or none.
    static std::optional<std::pair<QString, QString>> dictionaryFor(const QString& localeName,
                                                                     const QStringList& folders);

Q_SIGNALS:
    void ready();

private:
    SpellChecker() = default;

    std::string encode(const QString& word) const;
    bool hasDictionary() const;

    // Guards the dictionary and the cache of answers (a long text is checked on a worker).
    mutable QMutex mutex_;

    std::unique_ptr<Hunspell> hunspell_;
    QByteArray encoding_;
    bool utf8_ = true;
    QHash<QString, bool> cache_;
    bool loading_ = false;
};

}  // namespace qn::ui
