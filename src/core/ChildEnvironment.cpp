#include "core/ChildEnvironment.h"

namespace qn {

QProcessEnvironment childEnvironment(const QStringList& passOn) {
    static const QStringList kBase{
        QStringLiteral("PATH"),     QStringLiteral("HOME"), QStringLiteral("LANG"),  QStringLiteral("LC_ALL"),
        QStringLiteral("LC_CTYPE"), QStringLiteral("TZ"),   QStringLiteral("TMPDIR")};
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment child;
    for (const QStringList& names : {kBase, passOn})
        for (const QString& name : names)
            if (own.contains(name)) child.insert(name, own.value(name));
    return child;
}

}  // namespace qn
