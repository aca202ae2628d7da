#pragma once

#include <QList>
#include <QWidget>

#include "ui/Icons.h"

class QCheckBox;
class QLabel;

namespace qn::ui {

class SettingsSection;

// The "Privacy" tab: the switch "sanitize_before_send" (masking of personal data in
// what is sent to the model, default off, written at each toggle) and, while it is on,
// the list of what gets masked.
class PrivacySettingsTab : public QWidget {
    Q_OBJECT
public:
    struct RedactionRow {
        Symbol symbol;
        const char* text;
    };
    // The rows of "What gets redacted", in order.
    static QList<RedactionRow> redactionRows();
    // The switch's text: redaction applies to every provider a card's model may use.
    static QString toggleText();
    // Who the text goes to: "Applies to every model provider: Claude, GPT, … and your
    // custom endpoint."
    static QString providersLine();

    explicit PrivacySettingsTab(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    QCheckBox* toggle_ = nullptr;
    QLabel* notSaved_ = nullptr;  // a change the settings file could not take
    SettingsSection* redacted_ = nullptr;
};

}  // namespace qn::ui
