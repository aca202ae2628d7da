#pragma once

// A central state over a fresh notebook with one selected card whose model a replay
// server answers (StoreMediaFixture), widgets kept until the store goes, the views'
// timings shortened, and helpers to put blocks on the card.

#include <QAbstractButton>
#include <QLabel>
#include <QSettings>
#include <memory>
#include <vector>

#include "support/SaveCard.h"
#include "app/StoreMediaFixture.h"
#include "support/WidgetTestSupport.h"
#include "ui/Timings.h"

namespace qn::test {

class BlockViewFixture : public StoreMediaFixture {
protected:
    void SetUp() override {
        StoreMediaFixture::SetUp();
        ui::timings() = ui::Timings{};
        ui::timings().revealMs = 0;
        ui::timings().expandMs = 0;
    }
    void TearDown() override {
        widgets_.clear();
        ui::timings() = ui::Timings{};
        StoreMediaFixture::TearDown();
    }

    template <typename T>
    T* own(T* w) {
        widgets_.emplace_back(w);
        return w;
    }

    // Builds the view of `block` on the test's card and shows it at a card's width.
    template <typename View>
    View* show(const Block& block, int width = 560) {
        auto* view = own(new View(*store_, cardID_, block));
        view->resize(width, view->sizeHint().height());
        EXPECT_TRUE(showAndExpose(view));
        return view;
    }

    // Appends `block` to the card and returns it as stored.
    Block put(const Block& block) {
        auto b = store_->loadBlocks(cardID_);
        b.blocks.append(block);
        EXPECT_TRUE(saveCardNow(*store_, cardID_, b.title, b.blocks));
        return block;
    }

    static Block textBlock(BlockType type, const QString& id, const QString& text, BlockMetadata meta = {}) {
        return Block{id, type, BlockData::text(text),
                     std::nullopt, meta.isEmpty() ? std::nullopt : std::optional<BlockMetadata>(meta)};
    }

    QStringList storedTypes() const {
        QStringList out;
        for (const Block& b : stored()) out << rawValue(b.type);
        return out;
    }

    // The visible label's text.
    static QString labelText(const QObject* root, const QString& name) {
        auto* label = childNamed<QLabel>(root, name);
        return label ? label->text() : QString();
    }
    static bool visible(const QObject* root, const QString& name) {
        auto* w = root->findChild<QWidget*>(name);
        return w && w->isVisible();
    }
    static QString symbolOf(const QObject* root, const QString& name) {
        auto* w = root->findChild<QWidget*>(name);
        return w ? w->property("symbol").toString() : QString();
    }
    static void click(const QObject* root, const QString& name) {
        auto* b = childNamed<QAbstractButton>(root, name);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isVisible()) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }

    std::vector<std::unique_ptr<QWidget>> widgets_;
};

}  // namespace qn::test
