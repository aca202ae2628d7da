#pragma once

// The settings tabs over a fresh notebook and a keychain service of their own in the
// test keyring (scripts/with-services.sh), with the "Saved" mark shortened.

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

#include "config/Config.h"
#include "config/ConfigTestSupport.h"
#include "ui/UiFixture.h"
#include "ui/settings/SettingsServices.h"

namespace qn::test {

class SettingsFixture : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        ui::timings().savedMarkMs = 150;
        service_ = uniqueService();
        configDir_ = dir_.filePath(QStringLiteral("config"));
        services_ = ui::SettingsServices::forKeychain(service_, configDir_);
        opened_.clear();
        services_.openURL = [this](const QUrl& url) { opened_ << url; };
    }

    // What the test keyring holds for one account of this test's service (secret-tool,
    // outside the program's own keychain code); none when there is no such item.
    std::optional<QString> keyringItem(const QString& account) const {
        QProcess p;
        p.start(QStringLiteral("secret-tool"),
                {QStringLiteral("lookup"), QStringLiteral("server"), service_, QStringLiteral("user"), account});
        p.waitForFinished(20000);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Types into a named line edit of `root` (replacing what it holds).
    static void typeInto(QWidget* root, const QString& name, const QString& text) {
        auto* field = childNamed<QLineEdit>(root, name);
        ASSERT_NE(field, nullptr);
        field->selectAll();
        field->del();
        QTest::keyClicks(field, text);
    }
    static void click(QWidget* root, const QString& name) {
        auto* button = childNamed<QPushButton>(root, name);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Clicks a check box or radio button on its indicator.
    static void toggle(QWidget* button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }

    QString service_;
    QString configDir_;
    ui::SettingsServices services_;
    QList<QUrl> opened_;
};

}  // namespace qn::test
