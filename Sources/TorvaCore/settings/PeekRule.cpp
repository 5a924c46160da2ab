/*
 * Both time limits are inclusive: 0.25 held and 0.25 since a key is a peek.
 */
#include <TorvaCore/settings/PeekRule.hpp>

namespace torva {

namespace PeekRule {

bool active(bool optionOnly, double heldFor, double sinceKeyDown) {
    return optionOnly && heldFor >= hold && heldFor <= sinceKeyDown;
}

}  // namespace PeekRule

}  // namespace torva
