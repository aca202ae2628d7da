#include "OnboardingShots.h"
#include "ShotKit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <functional>
#include <memory>

#include "agent/services/ProviderVerifier.h"
#include "config/Creds.h"
#include "ui/DesktopApp.h"
#include "ui/Theme.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/ProviderKeyRow.h"

namespace {

using namespace qn;
using namespace qn::shots;

void spinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool waitUntil(const std::function<bool()>& done, int ms = 8000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Every provider's model list on 127.0.0.1: a key starting "good" is accepted, one
// starting "hold" gets no answer until release(), any other is refused as Anthropic
// refuses a wrong key.
class ModelListEndpoint : public QTcpServer {
public:
    ModelListEndpoint() {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray head = s->readAll();
                    if (!head.contains("\r\n\r\n")) return;
                    const QByteArray lower = head.toLower();
                    if (lower.contains("good")) {
                        answer(s, "200 OK", R"({"object":"list","data":[]})");
                    } else if (lower.contains("hold")) {
                        held_.append(s);
                    } else {
                        answer(s, "401 Unauthorized",
                               R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})");
                    }
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(serverPort())); }
    void release() {
        for (const QPointer<QTcpSocket>& s : held_) {
            if (s) answer(s, "200 OK", R"({"object":"list","data":[]})");
        }
        held_.clear();
    }

private:
    static void answer(QTcpSocket* s, const QByteArray& status, const QByteArray& body) {
        s->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
        s->disconnectFromHost();
    }
    QList<QPointer<QTcpSocket>> held_;
};

}  // namespace

bool shootOnboarding(QApplication& app, const QString& out) {
    ModelListEndpoint endpoint;
    const QUrl base = endpoint.base();
    const ProviderVerifier verifier({base, base, base, base, base}, 5000);
    // A port nothing listens on: every check fails as it does without a network.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    const ProviderVerifier offline({nowhere, nowhere, nowhere, nowhere, nowhere}, 5000);
    bool ok = true;
    for (const auto& [appearance, suffix] :
         {std::pair{ui::Appearance::light, "light"}, std::pair{ui::Appearance::dark, "dark"}}) {
        ui::applyAppearance(app, appearance);
        ui::DesktopApp::Options options;
        options.store.startBackgroundTasks = false;
        ui::DesktopApp shell(options);
        ui::OnboardingState::Options seams;
        seams.verifier = &verifier;
        seams.requestScreenCapture = [] {};
        seams.relaunch = [] {};
        // Each appearance starts from the same empty keyring.
        seams.loadCreds = [] { return Creds{}; };
        seams.saveCreds = [](const Creds&) {};
        ui::OnboardingView view(shell.store(), seams);
        ui::OnboardingState& state = view.state();
        view.show();
        waitUntil([&] { return state.keychainCallsInFlight() == 0; });
        auto shoot = [&](const char* name) {
            spinFor(80);
            ok = savePicture(view.grab().toImage(), QStringLiteral("%1/onboarding-%2-%3.png").arg(out, QLatin1String(name),
                                                                                          QLatin1String(suffix))) &&
                 ok;
        };
        shoot("welcome");

        state.continuePressed();
        state.toggleExpanded(QStringLiteral("anthropic"));
        state.toggleExpanded(QStringLiteral("openai"));
        state.setKey(QStringLiteral("anthropic"), QStringLiteral("good-sk-ant-api03-screenshots"));
        state.setKey(QStringLiteral("openai"), QStringLiteral("sk-proj-wrong"));
        state.setKey(QStringLiteral("xai"), QStringLiteral("hold-xai-screenshots"));
        shoot("keys");

        state.continuePressed();
        waitUntil([&] { return state.status(QStringLiteral("openai")).isFailed() && state.status(QStringLiteral("anthropic")).isVerified(); });
        shoot("verify");
        endpoint.release();
        waitUntil([&] { return !state.continueGate(); });

        state.continuePressed();
        state.setTicked(QStringLiteral("anthropic/claude-opus-4-7"), false);
        shoot("models");

        QSignalSpy asked(&state, &ui::OnboardingState::permissionsChanged);
        state.continuePressed();
        waitUntil([&] { return asked.count() >= 2; });
        shoot("permissions");

        state.continuePressed();
        shoot("done");
        view.close();
        spinFor(20);

        // Offline: no provider answers, so the models step has nothing to allow.
        ui::OnboardingState::Options offlineSeams = seams;
        offlineSeams.verifier = &offline;
        ui::OnboardingView offlineView(shell.store(), offlineSeams);
        ui::OnboardingState& offlineState = offlineView.state();
        offlineView.show();
        waitUntil([&] { return offlineState.keychainCallsInFlight() == 0; });
        offlineState.continuePressed();
        offlineState.toggleExpanded(QStringLiteral("anthropic"));
        offlineState.setKey(QStringLiteral("anthropic"), QStringLiteral("sk-ant-api03-offline"));
        offlineState.continuePressed();
        waitUntil([&] { return offlineState.status(QStringLiteral("anthropic")).isFailed(); });
        waitUntil([&] { return !offlineState.continueGate(); });
        offlineState.continuePressed();
        spinFor(80);
        ok = savePicture(offlineView.grab().toImage(),
                         QStringLiteral("%1/onboarding-models-offline-%2.png").arg(out, QLatin1String(suffix))) &&
             ok;
        offlineView.close();
        spinFor(20);
    }
    return ok;
}
