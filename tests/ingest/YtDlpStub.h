#pragma once

// A stand-in for yt-dlp written by a test: records its arguments (each run after a "---"
// line, one argument per line), what it reads from standard input, and runs one
// scripted shell action per kind of run (metadata print, captions, audio). In the
// actions, "$out" is the value after "-o".

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace qn::test {

struct YtDlpScript {
    QString print = QStringLiteral("printf 'abc123def45\\tA talk\\t\\tNA\\n'");
    QString subs;
    QString audio;
};

class YtDlpStub {
public:
    // Writes the program into `folder`.
    YtDlpStub(const QString& folder, const YtDlpScript& s) : folder_(folder) { write(s); }

    QString path() const { return QDir(folder_).filePath(QStringLiteral("yt-dlp")); }
    QString file(const QString& name) const { return QDir(folder_).filePath(name); }

    void write(const YtDlpScript& s) const {
        QFile f(path());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        auto action = [](const QString& a) { return a.isEmpty() ? QStringLiteral(":") : a; };
        const QString script = QStringLiteral(
                                   "#!/bin/bash\n"
                                   "log='%1'\n"
                                   "{ echo ---; printf '%s\\n' \"$@\"; } >> \"$log\"\n"
                                   "if read -t 2 line; then echo \"stdin:$line\" >> '%2'; else echo \"stdin:eof\" >> '%2'; fi\n"
                                   "out=''; mode=''; prev=''\n"
                                   "for a in \"$@\"; do\n"
                                   "  [ \"$prev\" = -o ] && out=\"$a\"\n"
                                   "  case \"$a\" in --print) mode=print;; --write-auto-sub) mode=subs;; -x) mode=audio;; esac\n"
                                   "  prev=\"$a\"\n"
                                   "done\n"
                                   "case \"$mode\" in\n"
                                   "  print) %3 ;;\n"
                                   "  subs) %4 ;;\n"
                                   "  audio) %5 ;;\n"
                                   "esac\n")
                                   .arg(file(QStringLiteral("calls.log")), file(QStringLiteral("stdin.log")),
                                        action(s.print), action(s.subs), action(s.audio));
        f.write(script.toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The runs so far, each its argument list.
    QList<QStringList> runs() const {
        QFile f(file(QStringLiteral("calls.log")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        QList<QStringList> out;
        for (const QString& chunk : QString::fromUtf8(f.readAll()).split(QStringLiteral("---\n"), Qt::SkipEmptyParts)) {
            QStringList lines = chunk.split(u'\n');
            if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
            out << lines;
        }
        return out;
    }

private:
    QString folder_;
};

}  // namespace qn::test
