// Feeds arbitrary bytes to the readers of spell files, spell tier files and the MCP
// server list. None of them may crash or throw; whatever they return must survive being
// written again by our own writers and read back unchanged.
#include "config/McpServerList.h"
#include "config/TomlText.h"
#include "spells/SpellFile.h"
#include "spells/SpellLoader.h"
#include "spells/SpellTierStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) f.write(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // Spell files: parse, then write back in both formats and compare.
    if (auto spell = qn::spellfile::parse(bytes, QStringLiteral("fuzz"))) {
        check(qn::spellfile::readsBackAs(qn::spellfile::namedSpellToml(*spell).toUtf8(), *spell));
        qn::Spell tierSpell = *spell;
        tierSpell.description.clear();
        check(qn::spellfile::readsBackAs(
            qn::spellfile::tierSpellToml(spell->name, spell->model, spell->systemPrompt, spell->toolAllowlist).toUtf8(),
            tierSpell));
    }

    // Server list: parse, write, parse again.
    const auto servers = qn::parseMCPServers(bytes);
    check(qn::parseMCPServers(qn::mcpServersToml(servers).toUtf8()) == servers);

    // The same bytes through the file readers. File work is slow next to parsing, so
    // it runs on a fixed sixteenth of the inputs (chosen by size, so runs reproduce).
    if (size % 16 != 0) return 0;
    const QString root = scratch().path();
    writeFile(root + QStringLiteral("/spells/fuzz.toml"), bytes);
    (void)qn::SpellLoader::loadAll(root + QStringLiteral("/spells"));
    (void)qn::SpellLoader::load(QStringLiteral("fuzz"), root + QStringLiteral("/spells"));
    const qn::SpellTierStore store(root);
    const auto tier = qn::SpellTier::card(QStringLiteral("fuzz"));
    writeFile(store.dir() + QStringLiteral("/card-fuzz.toml"), bytes);
    (void)store.readTOML(tier);
    (void)store.readSpell(tier);
    writeFile(root + QStringLiteral("/mcp.toml"), bytes);
    check(qn::loadMCPServers(root) == servers);
    return 0;
}
