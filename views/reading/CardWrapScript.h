#pragma once

namespace Folionix {

// True once the "CardWrap" script class is registered; also what a test
// references to link the registration in.
bool CardWrapScriptRegistered();

}  // namespace Folionix
