#pragma once

// A stand-in for the Google Workspace command-line tool: a "gws" script first on PATH
// and a fresh HOME, both restored when the fake goes. The script logs its arguments,
// prints the version and status texts the test sets, and can hang (exec sleep) to test
// time limits and cancellation.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/TestEnv.h"

namespace qn::test {

class FakeGws {
public:
    FakeGws() : oldPath_(qgetenv("PATH")), oldHome_(qgetenv("HOME")), hadPath_(qEnvironmentVariableIsSet("PATH")) {
        QDir(dir_.path()).mkpath(QStringLiteral("bin"));
        QDir(dir_.path()).mkpath(QStringLiteral("home dir"));
        write(QStringLiteral("bin/gws"),
              "#!/bin/sh\n"
              "d=\"$(dirname \"$0\")/..\"\n"
              "echo \"$*\" >> \"$d/calls\"\n"
              "case \"$1\" in\n"
              "  --version) cat \"$d/version\"; exit 0 ;;\n"
              "  auth) if [ -f \"$d/hang\" ]; then echo $$ > \"$d/hang.pid\"; exec sleep 60; fi\n"
              "        cat \"$d/status\"; exit 0 ;;\n"
              "esac\n"
              "exit 2\n",
              true);
        write(QStringLiteral("which-none"), "#!/bin/sh\nexit 1\n", true);
        write(QStringLiteral("which-found"), "#!/bin/sh\necho /usr/bin/npx\n", true);
        setVersion("gws 0.4.1\n");
        setStatus("{\"auth_method\": \"oauth\", \"user\": \"ada@example.org\"}\n");
        qputenv("PATH", (dir_.path() + QStringLiteral("/bin:")).toUtf8() + oldPath_);
        qputenv("HOME", home().toUtf8());
    }
    ~FakeGws() {
        if (hadPath_)
            qputenv("PATH", oldPath_);
        else
            qunsetenv("PATH");
        qputenv("HOME", oldHome_);
    }

    QString home() const { return dir_.path() + QStringLiteral("/home dir"); }
    QString clientSecret() const { return home() + QStringLiteral("/.config/gws/client_secret.json"); }
    QString whichNone() const { return dir_.path() + QStringLiteral("/which-none"); }
    QString whichFound() const { return dir_.path() + QStringLiteral("/which-found"); }

    // Installs or removes the tool.
    void setInstalled(bool installed) {
        const QString on = dir_.path() + QStringLiteral("/bin/gws"), off = dir_.path() + QStringLiteral("/gws.off");
        if (installed && QFile::exists(off)) QFile::rename(off, on);
        if (!installed && QFile::exists(on)) QFile::rename(on, off);
    }
    void setVersion(const QByteArray& text) { write(QStringLiteral("version"), text); }
    void setStatus(const QByteArray& text) { write(QStringLiteral("status"), text); }
    void setHang(bool hang) {
        if (hang)
            write(QStringLiteral("hang"), "");
        else
            QFile::remove(dir_.path() + QStringLiteral("/hang"));
    }
    void putClientSecret(bool present) {
        if (present) {
            QDir().mkpath(home() + QStringLiteral("/.config/gws"));
            QFile f(clientSecret());
            (void)f.open(QIODevice::WriteOnly);
            f.write("{\"installed\":{}}");
        } else {
            QFile::remove(clientSecret());
        }
    }

    // Every argument line the script was run with, in order.
    QStringList calls() const {
        QFile f(dir_.path() + QStringLiteral("/calls"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void forgetHangPid() { QFile::remove(dir_.path() + QStringLiteral("/hang.pid")); }
    // The pid of the hanging status command (0 before it started).
    qint64 hangPid() const {
        QFile f(dir_.path() + QStringLiteral("/hang.pid"));
        if (!f.open(QIODevice::ReadOnly)) return 0;
        return f.readAll().trimmed().toLongLong();
    }

private:
    void write(const QString& name, const QByteArray& bytes, bool executable = false) {
        QFile f(dir_.path() + QLatin1Char('/') + name);
        (void)f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        f.close();
        if (executable) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QTemporaryDir dir_;
    QByteArray oldPath_;
    QByteArray oldHome_;
    bool hadPath_;
};

// True once process `pid` has ended (gone, or a zombie waiting to be reaped).
inline bool processEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) == 'Z';
}

}  // namespace qn::test
