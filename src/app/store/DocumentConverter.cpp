#include "app/store/DocumentConverter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QStringDecoder>
#include <memory>

#include <plist/plist.h>

#include "core/ChildEnvironment.h"
#include "core/LiveChildren.h"

namespace qn {

namespace {

const QString kPandoc = QStringLiteral("pandoc");

QString firstLine(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes).trimmed();
    const QString line = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    return line.left(300);
}

QByteArray pandoc(const QString& format, const QString& path, int timeoutMs, const QByteArray& input = {}) {
    // --sandbox: the converter reads nothing but its input and writes nothing.
    QStringList args{QStringLiteral("--sandbox"), QStringLiteral("--from=") + format, QStringLiteral("--to=plain"),
                     QStringLiteral("--wrap=none")};
    if (!path.isEmpty()) args << path;  // absolute, so never taken for an option
    return DocumentConverter::run(kPandoc, args, timeoutMs, input);
}

struct PlistDeleter {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw DocumentConverter::Error(QStringLiteral("can't read %1").arg(QFileInfo(path).fileName()));
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw DocumentConverter::Error(QStringLiteral("can't read %1").arg(QFileInfo(path).fileName()));
    }
    return bytes;
}

}  // namespace

bool DocumentConverter::handles(const QString& extension) {
    static const QStringList kinds{QStringLiteral("docx"), QStringLiteral("doc"),  QStringLiteral("rtf"),
                                   QStringLiteral("rtfd"), QStringLiteral("odt"),  QStringLiteral("html"),
                                   QStringLiteral("htm"),  QStringLiteral("webarchive")};
    return kinds.contains(extension);
}

QByteArray DocumentConverter::run(const QString& program, const QStringList& arguments, int timeoutMs,
                                  const QByteArray& input) {
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty()) throw Error(QStringLiteral("%1 is not installed").arg(program));
    // A folder of its own to work in, and only the environment it needs.
    const QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("qn-convert-XXXXXX")));
    if (!folder.isValid()) throw Error(QStringLiteral("%1 could not be started: no working folder").arg(program));
    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder.path());
    process.setProcessEnvironment(childEnvironment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(timeoutMs)) {
        throw Error(QStringLiteral("%1 could not be started: %2").arg(program, process.errorString()));
    }
    const LiveChildren::Entry listed(process.processId(), false);
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    // waitForFinished keeps reading both pipes into the process's buffers while it waits,
    // so a converter that writes much to either one never stalls.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        throw Error(QStringLiteral("%1 took too long and was stopped").arg(program));
    }
    const QByteArray err = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit) throw Error(QStringLiteral("%1 stopped unexpectedly").arg(program));
    if (process.exitCode() != 0) {
        const QString detail = firstLine(err);
        throw Error(detail.isEmpty() ? QStringLiteral("%1 failed (exit status %2)").arg(program).arg(process.exitCode())
                                     : QStringLiteral("%1 failed: %2").arg(program, detail));
    }
    return process.readAllStandardOutput();
}

QByteArray DocumentConverter::webArchiveHTML(const QByteArray& archive) {
    const Error unreadable(QStringLiteral("the web archive can't be read"));
    if (archive.isEmpty() || archive.size() > qsizetype(UINT32_MAX)) throw unreadable;
    plist_t raw = nullptr;
    plist_from_memory(archive.constData(), uint32_t(archive.size()), &raw);
    if (!raw) throw unreadable;
    const std::unique_ptr<void, PlistDeleter> root(raw);
    if (plist_get_node_type(raw) != PLIST_DICT) throw unreadable;
    plist_t main = plist_dict_get_item(raw, "WebMainResource");
    if (!main || plist_get_node_type(main) != PLIST_DICT) throw unreadable;
    plist_t data = plist_dict_get_item(main, "WebResourceData");
    if (!data || plist_get_node_type(data) != PLIST_DATA) throw unreadable;
    char* bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(data, &bytes, &length);
    const QByteArray html(bytes, qsizetype(length));
    std::free(bytes);

    QString encoding;
    plist_t name = plist_dict_get_item(main, "WebResourceTextEncodingName");
    if (name && plist_get_node_type(name) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(name, &text);
        encoding = QString::fromUtf8(text);
        std::free(text);
    }
    if (encoding.isEmpty() || encoding.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0) return html;
    QStringDecoder decoder(encoding.toLatin1().constData());
    if (!decoder.isValid()) return html;
    const QString decoded = decoder.decode(html);
    return decoded.toUtf8();
}

QString DocumentConverter::convert(const QString& path, const QString& extension, int timeoutMs) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QByteArray out;
    if (extension == QLatin1String("doc")) {
        try {
            out = run(QStringLiteral("antiword"), {QStringLiteral("-m"), QStringLiteral("UTF-8.txt"),
                                                   QStringLiteral("-w"), QStringLiteral("0"), absolute},
                      timeoutMs);
        } catch (const Error& first) {
            try {
                out = run(QStringLiteral("catdoc"), {QStringLiteral("-w"), QStringLiteral("-d"), QStringLiteral("utf-8"),
                                                     absolute},
                          timeoutMs);
            } catch (const Error&) {
                throw first;
            }
        }
    } else if (extension == QLatin1String("rtfd")) {
        out = pandoc(QStringLiteral("rtf"), QDir(absolute).filePath(QStringLiteral("TXT.rtf")), timeoutMs);
    } else if (extension == QLatin1String("webarchive")) {
        out = pandoc(QStringLiteral("html"), QString(), timeoutMs, webArchiveHTML(readAll(absolute)));
    } else if (extension == QLatin1String("htm") || extension == QLatin1String("html")) {
        out = pandoc(QStringLiteral("html"), absolute, timeoutMs);
    } else if (handles(extension)) {
        out = pandoc(extension, absolute, timeoutMs);
    } else {
        throw Error(QStringLiteral("%1 files can't be converted").arg(extension));
    }
    return QString::fromUtf8(out);
}

}  // namespace qn
