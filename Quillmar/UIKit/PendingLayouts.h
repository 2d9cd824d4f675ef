#pragma once

namespace quillmar::uikit {

// Carries every layout change still under way in the application through to the top at once.
//
// A widget whose size hint changes (a new text, a new language, a page just built) tells only
// its parent's layout; the parent's parent hears of it one pass of the event loop later, and so
// on up the tree. Until the change has arrived, every widget above it still answers with the
// size its old contents needed, and a frame drawn in between shows cards at heights meant for
// another width, their texts cut. A window calls this before it draws a frame.
void settlePendingLayouts();

}  // namespace quillmar::uikit
