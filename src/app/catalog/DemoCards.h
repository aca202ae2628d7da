#pragma once

#include <QList>
#include <QString>

namespace qn {

// The "Try These" card of example prompts made when a server of one of six known names
// is added.
struct DemoCard {
    QString serverName;
    QString title;
    QString body;  // Markdown, the card's one text block

    static const QList<DemoCard>& all();
};

}  // namespace qn
