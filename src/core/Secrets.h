#pragma once

#include <QString>
#include <QStringList>

namespace qn {

// `text` with every run of `minRun` or more characters that also stands in `secret`
// replaced by `mask`, one mask per run: a whole key, and also the prefix or suffix of
// it that a provider echoes around "****". A secret shorter than `minRun` is masked
// where it stands whole. A secret that is empty after trimming changes nothing.
QString maskSecretRuns(const QString& text, const QString& secret, const QString& mask, qsizetype minRun = 8);

// The same for several secrets, one after another.
QString maskSecretRuns(QString text, const QStringList& secrets, const QString& mask, qsizetype minRun = 8);

}  // namespace qn
