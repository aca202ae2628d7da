#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace qn::test {

// The bytes of the file at `path` as a test reads back what was written; a file that
// cannot be read gives "<unreadable>", which no expected content equals.
inline QByteArray readBack(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<unreadable>");
}

}  // namespace qn::test
