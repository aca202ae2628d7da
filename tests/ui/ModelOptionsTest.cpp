#include <gtest/gtest.h>

#include "config/Creds.h"
#include "store/FolderRecord.h"
#include "ui/ModelOptions.h"

namespace qn::ui {
namespace {

FolderRecord folderRec(const QString& id, const QString& name, bool root = false) {
    FolderRecord f;
    f.id = id;
    f.name = name;
    f.isRoot = root;
    return f;
}

TEST(ModelOptions, VisibleOptionsFollowKeysAllowedListAndCustomEndpoint) {
    Creds none = Creds::empty();
    const auto allowAll = [](const QString&) { return true; };
    EXPECT_TRUE(visibleModelOptions(allModelOptions(none, false, std::nullopt), none, false, allowAll).isEmpty());

    Creds keys = Creds::empty();
    keys.anthropicAPIKey = "sk-ant-0123456789";
    keys.openrouterAPIKey = "sk-or-0123456789";
    QStringList shown;
    for (const ModelOption& o : visibleModelOptions(allModelOptions(keys, false, std::nullopt), keys, false, allowAll))
        shown << o.qualified;
    EXPECT_EQ(shown, QStringList({"anthropic/claude-opus-4-7", "anthropic/claude-sonnet-4-6",
                                  "anthropic/claude-haiku-4-5-20251001", "openrouter/openrouter/auto"}));
    const auto allowNone = [](const QString&) { return false; };
    EXPECT_TRUE(visibleModelOptions(allModelOptions(keys, false, std::nullopt), keys, false, allowNone).isEmpty());
}

TEST(ModelOptions, CustomEndpointShowsItsHostOnly) {
    struct Case {
        std::optional<QString> url;
        QString host;
    };
    const Case cases[] = {{"http://10.0.0.5:8080/v1/chat", "10.0.0.5"},
                          {"https://llm.example.test/api", "llm.example.test"},
                          {"not a url", "endpoint"},
                          {"/just/a/path", "endpoint"},
                          {std::nullopt, "endpoint"}};
    for (const Case& c : cases) EXPECT_EQ(customEndpointHost(c.url), c.host) << c.url.value_or("-").toStdString();
}

TEST(ModelOptions, PickTargetAndHeader) {
    const QList<FolderRecord> folders{folderRec("root", "Notebook", true), folderRec("w", "Work")};
    EXPECT_EQ(modelPickTarget("c1", "w", folders), SpellTier::card("c1"));
    EXPECT_EQ(modelPickTarget(std::nullopt, "w", folders), SpellTier::folder("w"));
    EXPECT_EQ(modelPickTarget(std::nullopt, "root", folders), std::nullopt);
    EXPECT_EQ(modelPickTarget(std::nullopt, "missing", folders), std::nullopt);
    EXPECT_EQ(modelPickTarget(std::nullopt, std::nullopt, folders), std::nullopt);
    EXPECT_EQ(modelPickerHeader(SpellTier::card("c")), "Switch model for this card");
    EXPECT_EQ(modelPickerHeader(SpellTier::folder("f")), "Switch model for this folder");
    EXPECT_EQ(modelPickerHeader(std::nullopt), "Switch model (use Settings → Model to change the notebook default)");
}

}  // namespace
}  // namespace qn::ui
