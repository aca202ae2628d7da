#include "core/Secrets.h"

#include <algorithm>

namespace qn {

QString maskSecretRuns(const QString& text, const QString& secret, const QString& mask, qsizetype minRun) {
    // Servers echo keys trimmed or not; the trimmed form is inside both.
    const QString key = secret.trimmed();
    if (key.isEmpty()) return text;
    if (key.size() < minRun) return QString(text).replace(key, mask);
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    const qsizetype m = key.size();
    qsizetype i = 0;
    while (i < n) {
        // The longest stretch of the text from here that stands somewhere in the key.
        qsizetype longest = 0;
        if (n - i >= minRun) {
            for (qsizetype j = 0; j + minRun <= m && longest < m - j; ++j) {
                qsizetype k = 0;
                while (i + k < n && j + k < m && text.at(i + k) == key.at(j + k)) ++k;
                longest = std::max(longest, k);
            }
        }
        if (longest >= minRun) {
            out += mask;
            i += longest;
        } else {
            out += text.at(i);
            ++i;
        }
    }
    return out;
}

QString maskSecretRuns(QString text, const QStringList& secrets, const QString& mask, qsizetype minRun) {
    for (const QString& secret : secrets) text = maskSecretRuns(text, secret, mask, minRun);
    return text;
}

}  // namespace qn
