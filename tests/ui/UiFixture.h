#pragma once

// A central state over a fresh notebook (AppStoreFixture) with the shell's seams
// reset, an update checker that asks nothing, and view slots that record what the
// shell asks of them.

#include <QLabel>
#include <QStringList>
#include <memory>

#include "app/AppStoreFixture.h"
#include "app/update/UpdateChecker.h"
#include "support/AwaitTask.h"
#include "support/WidgetTestSupport.h"
#include "ui/Timings.h"
#include "ui/ViewSlots.h"

namespace qn::test {

class UiFixture : public AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        ui::timings() = ui::Timings{};
        updater_ = std::make_unique<UpdateChecker>(UpdateChecker::Options{});
    }
    void TearDown() override {
        widgets_.clear();
        updater_.reset();
        ui::timings() = ui::Timings{};
        AppStoreFixture::TearDown();
    }

    // Keeps `w` until the end of the test (deleted before the store).
    template <typename T>
    T* own(T* w) {
        widgets_.emplace_back(w);
        return w;
    }

    // Slots whose views are labelled placeholders; editor builds are recorded.
    ui::ViewSlots recordingSlots() {
        ui::ViewSlots v;
        v.cardEditor = [this](AppStore&, const QString& id, QWidget* parent) {
            editorsBuilt_.append(id);
            auto* editor = new QLabel(QStringLiteral("editor ") + id, parent);
            editor->setObjectName(QStringLiteral("editor"));
            return editor;
        };
        v.dialogPane = [](AppStore&, QWidget* parent) {
            auto* pane = new QLabel(QStringLiteral("dialog pane"), parent);
            pane->setObjectName(QStringLiteral("dialogPane"));
            return pane;
        };
        v.sidebar = [](AppStore&, QWidget* parent) {
            auto* side = new QLabel(QStringLiteral("sidebar"), parent);
            side->setObjectName(QStringLiteral("sidebar"));
            side->setMinimumWidth(240);
            return side;
        };
        v.spellList = [](AppStore&, QWidget* parent) {
            auto* list = new QLabel(QStringLiteral("spells"), parent);
            list->setObjectName(QStringLiteral("spellList"));
            return list;
        };
        return v;
    }

    static void awaitCheck(UpdateChecker& updater) { awaitTask(updater.check()); }

    std::unique_ptr<UpdateChecker> updater_;
    QStringList editorsBuilt_;
    std::vector<std::unique_ptr<QWidget>> widgets_;
};

}  // namespace qn::test
