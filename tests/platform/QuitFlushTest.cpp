#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>
#include <memory>
#include <stdexcept>

#include "platform/QuitFlush.h"

namespace qn::test {
namespace {

TEST(QuitFlush, RunsEveryLiveFlushInOrderAndForgetsGoneOwners) {
    QStringList ran;
    auto a = std::make_unique<QObject>();
    auto b = std::make_unique<QObject>();
    auto c = std::make_unique<QObject>();
    const int before = QuitFlush::count();
    QuitFlush::add(a.get(), [&] { ran << "a"; });
    QuitFlush::add(b.get(), [&] {
        ran << "b";
        throw std::runtime_error("disk full");
    });
    QuitFlush::add(c.get(), [&] { ran << "c"; });
    QuitFlush::add(nullptr, [&] { ran << "no owner"; });
    EXPECT_EQ(QuitFlush::count(), before + 3);

    QuitFlush::flushAll();
    EXPECT_EQ(ran, QStringList({"a", "b", "c"})) << "one failing flush does not stop the others";

    ran.clear();
    a.reset();
    QuitFlush::flushAll();
    EXPECT_EQ(ran, QStringList({"b", "c"}));
    b.reset();
    c.reset();
    EXPECT_EQ(QuitFlush::count(), before);
}

TEST(QuitFlush, AFlushMayRegisterAnotherWhileRunning) {
    QStringList ran;
    QObject owner;
    QuitFlush::add(&owner, [&] {
        ran << "first";
        QuitFlush::add(&owner, [&] { ran << "added"; });
    });
    QuitFlush::flushAll();
    EXPECT_EQ(ran, QStringList({"first"}));
    QuitFlush::flushAll();
    EXPECT_EQ(ran, QStringList({"first", "first", "added"}));
}

}  // namespace
}  // namespace qn::test
