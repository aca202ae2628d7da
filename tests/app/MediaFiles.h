#pragma once

// Test inputs made with the converters and audio tools a user would have (pandoc, abiword,
// sox, ffmpeg), and the blocks they became on the fixture's card. `Fixture` is the test
// fixture (CRTP): it gives `stored()`, the blocks of its card.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

#include "blocks/Block.h"
#include "support/TestEnv.h"

namespace qn::test {

template <class Fixture>
class MediaFiles {
protected:
    // Runs a program to make a test input; fails the test when it does not succeed.
    static void run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        p.start(program, args);
        ASSERT_TRUE(p.waitForStarted(10000)) << program.toStdString() << " is not installed";
        p.write(input);
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    }

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = files_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    static QByteArray read(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }

    // The block with that id on the card.
    std::optional<Block> blockWithID(const QString& id) const {
        for (const Block& b : static_cast<const Fixture*>(this)->stored()) {
            if (b.id == id) return b;
        }
        return std::nullopt;
    }

    // Waits until the block's "format_status" is no longer "pending" (or the time runs out).
    QString settledFormatStatus(const QString& id, int timeoutMs = 10000) {
        QString status;
        waitUntil(
            [&] {
                const auto b = blockWithID(id);
                status = b && b->metadata ? b->metadata->value("format_status") : QString();
                return status != "pending";
            },
            timeoutMs);
        return status;
    }

    QTemporaryDir files_;
};

}  // namespace qn::test
