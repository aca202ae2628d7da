/*
 * Resolves a spell's model text, falling back to defaultModel, which always parses.
 */
#include "spells/Spell.h"

namespace qn {

ModelID Spell::modelID() const {
    if (auto parsed = ModelID::fromQualified(model)) return *parsed;
    return *ModelID::fromQualified(defaultModel);
}

}  // namespace qn
