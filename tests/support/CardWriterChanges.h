#pragma once

#include <functional>

#include "app/store/CardWriter.h"
#include "store/AppDatabase.h"

namespace qn::test {

// CardWriter::change for tests, which drive the writer on its own: the program's views
// cannot reach it (it hands the database to the write), and this friend exists in
// developer builds only.
struct CardWriterChanges {
    static CardWriter::Change change(CardWriter& writer, const QString& cardID, const QString& what,
                                     std::function<void(AppDatabase&)> write, std::function<void()> done = {}) {
        return writer.change(cardID, what, std::move(write), std::move(done));
    }
};

}  // namespace qn::test
