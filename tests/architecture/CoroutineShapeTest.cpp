// The shape of coroutine code that GCC 12 compiles wrongly stays out of the source tree.

#include <gtest/gtest.h>

#include <QFileInfo>

#include "CoroutineShape.h"
#include "support/TestEnv.h"

namespace qn::test {
namespace {

// The program, its tests and its benchmarks: all are compiled by the same compiler.
TEST(CoroutineShape, NoConditionalNorLambdaInsideAnAwait) {
    // The folders must have been found, or the check would pass on nothing.
    ASSERT_TRUE(QFileInfo::exists(sourcePath(QStringLiteral("src/mcp/MCPClient.cpp"))));
    for (const char* folder : {"src", "tests", "bench"}) {
        const QStringList found = doubleDestroyedInAwaitsUnder(sourcePath(QString::fromLatin1(folder)));
        EXPECT_TRUE(found.isEmpty()) << "name the value before the co_await, in " << folder << ":\n"
                                     << found.join(u'\n').toStdString();
    }
}

// The checker on made-up code.
TEST(CoroutineShape, CheckerFindsTheShape) {
    struct Case {
        const char* name;
        const char* code;
        QList<int> lines;
    };
    const Case cases[] = {
        {"a conditional argument of an awaited call",
         "Task<int> f() {\n  co_return co_await g(ok ? a() : B());\n}\n", {2}},
        {"a statement spread over lines, found at its start",
         "Task<int> f() {\n  const int x =\n      co_await g(name,\n                 ok ? a() : B());\n}\n", {2}},
        {"co_yield too", "Gen f() {\n  co_yield ok ? a() : b();\n}\n", {2}},
        {"the value named first", "Task<int> f() {\n  const B b = ok ? a() : B();\n  co_return co_await g(b);\n}\n",
         {}},
        {"a conditional in a comment, a string, a character or a raw string",
         "Task<int> f() {\n  co_await g(\"a ? b : c\"); // ok ? a : b\n  co_await g('?');\n"
         "  co_await g(R\"x(?)x\"); /* ? */\n}\n",
         {}},
        {"a conditional in a plain statement after an await", "co_await g();\nint x = ok ? 1 : 2;\n", {}},
        {"digit separators are not quotes", "int n = 1'000;\nco_await g(ok ? a : b);\n", {2}},
        {"a lambda handed to an awaited call", "co_await g([text] { return text; });\n", {1}},
        {"a lambda with parameters, specifiers or a return type",
         "co_await g(1, [=](int x) { return x; });\nco_await g([p] mutable { });\nco_await g(x = []() -> int { return 1; });\n",
         {1, 2, 3}},
        {"the lambda named first", "const auto f = [text] { return text; };\nco_await g(f);\n", {}},
        {"subscripts and attributes are no lambdas", "co_await g(list[0], map[key]);\n[[maybe_unused]] co_await g();\n",
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doubleDestroyedInAwaits(QString::fromUtf8(c.code)), c.lines) << c.name;
    }
}

}  // namespace
}  // namespace qn::test
